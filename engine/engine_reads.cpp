// The runs that only read the board: its memories saved into the files the user
// named, and a verify-only's comparisons with the images.
#include <optional>
#include <string>
#include <utility>

#include "avrdude_command.h"
#include "engine.h"
#include "files.h"
#include "string_table.h"

namespace engine_detail {
// avrdude writes the memory into the program's private folder; the program then
// puts it in place as the target, only when avrdude exited with 0 and said it read
// the memory and wrote the file: a failed read leaves the target as it was. The
// target is never followed through a symbolic link, and another user's file there
// is never replaced.
bool Engine::ReadMemory(Memory memory, const std::string& target) {
    const bool eeprom = memory == Memory::Eeprom;
    const CheckedOptions& options = eeprom ? options_.eepromRead : options_.flashRead;
    if (!Ready())
        return false;
    NoteOptions(options, eeprom ? "EEPROM_OP" : "FLASH_OP");
    const std::string name = NameOf(memory);
    const std::string temp = scratch_.PathOf(ReadFileName(memory, target));
    o_.Stage(LoadUiText(eeprom ? UiText::StageReadEeprom : UiText::StageReadFlash));
    const int result =
        RunAvrdude(AvrdudeCommand(options.words,
                                  {MemoryOperation(memory, 'r', temp, EndsWith(target, ".bin") ? 'r' : 'i')},
                                  line_.Device()),
                   {temp});
    std::string bytes;
    const bool saved =
        result == 0 && ReadRegularFile(temp, bytes, LargestHexBytes(memory) + MemoryBytes(memory)).Ok();
    const RunJudgement judged =
        JudgeRun({RunAim::ReadIntoFile, memory},
                 {result, log_.output, saved ? std::optional(bytes.size()) : std::nullopt});
    const Result<void> placed = judged.Proven() ? PlaceFile(target, bytes) : Done();
    if (judged.Proven() && placed) {
        Note("the " + name + " was saved in " + target + ".");
        return true;
    }
    const std::string why =
        judged.Proven() ? "its file cannot be put in place: " + placed.Reason() : judged.Why();
    ShowError(PassError::Programmer,
              "the board's " + name + " could not be read (" + why + "); " + target + " was not written",
              kReadErrorCaption);
    return false;
}

bool Engine::RunReads() {
    readsDone_ = true;
    for (const auto& [memory, target] :
         {std::pair{Memory::Flash, &job_.readFlash}, std::pair{Memory::Eeprom, &job_.readEeprom}})
        if (!target->empty() && !ReadMemory(memory, *target))
            return false;
    return true;
}

// avrdude compares each memory with the program's copy of its image; nothing is
// written or erased. Both memories are compared, so that the message names every
// one that differs.
void Engine::RunVerify() {
    std::string differs;
    for (const auto& [memory, on] :
         {std::pair{Memory::Flash, job_.verifyFlash}, std::pair{Memory::Eeprom, job_.verifyEeprom}}) {
        if (!on)
            continue;
        const bool eeprom = memory == Memory::Eeprom;
        const CheckedOptions& options = eeprom ? options_.eepromRead : options_.flashRead;
        const std::string name = NameOf(memory);
        const FirmwareImage& image = ImageOf(memory);
        if (!Ready())
            return;
        const std::string copy = CopyOf(memory);
        NoteOptions(options, eeprom ? "EEPROM_OP" : "FLASH_OP");
        o_.Stage(LoadUiText(eeprom ? UiText::StageVerifyEeprom : UiText::StageVerifyFlash));
        const int result = RunAvrdude(
            AvrdudeCommand(options.words, {MemoryOperation(memory, 'v', copy, 'i')}, line_.Device()), {copy});
        const RunJudgement judged = JudgeRun({RunAim::Compare, memory, &image}, {result, log_.output});
        if (judged.Proven())
            continue;
        if (judged.verdict == Verdict::Differs) {
            differs += (differs.empty() ? "" : "; ") + judged.Why();
            continue;
        }
        ShowError(PassError::Programmer,
                  "the board's " + name + " could not be compared with " + image.path + " (" + judged.Why() +
                      ")",
                  kVerifyErrorCaption);
        return;
    }
    if (differs.empty()) {
        out_.check = CheckResult::Equal;
    } else {
        out_.check = CheckResult::Differs;
        ShowError(PassError::Differs, std::string(kDiffers) + ": " + differs, kDiffersCaption);
    }
}
} // namespace engine_detail
