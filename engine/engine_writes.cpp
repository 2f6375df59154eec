// The writes of a run: the flash pass's avrdude run and the EEPROM pass's, each
// after its own connection check. The EEPROM pass (and the flash pass with
// --changed-only) writes only the pages the board lacks, as a read of the board
// shows, and lets avrdude compare the whole image afterwards, with the written
// pages whole: the read decides what to write, the comparison proves the result.
#include <algorithm>

#include "avrdude_command.h"
#include "changed_pages.h"
#include "engine.h"
#include "files.h"
#include "ihex.h"
#include "string_table.h"

namespace engine_detail {
namespace {
std::string Count(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}
} // namespace

// The options with word added, unless they say it already.
OptionWords Engine::WordsWith(OptionWords words, const char* word) const {
    if (std::find(words.begin(), words.end(), word) == words.end())
        words.push_back(word);
    return words;
}

// The memory as a read of this run saved it at path, when avrdude's output shows
// the read whole and the file holds the whole memory.
RunJudgement Engine::TakeBoardRead(Memory memory, const std::string& path, int result) {
    std::string bytes;
    const bool saved = result == 0 && ReadRegularFile(path, bytes, MemoryBytes(memory)).Ok();
    RunJudgement judged = JudgeRun({RunAim::ReadForPages, memory},
                                   {result, log_.output,
                                    saved ? std::optional(bytes.size()) : std::nullopt});
    if (!judged.Proven())
        return judged;
    (memory == Memory::Flash ? boardFlash_ : boardEeprom_).assign(bytes.begin(), bytes.end());
    if (memory == Memory::Eeprom)
        boardEepromFresh_ = true; // until a check finds the firmware running
    return judged;
}

// The read that finds what the board lacks failed: what to write is not known, and
// nothing of that memory is written.
void Engine::FailRead(const RunJudgement& read) {
    Note("the board's " + NameOf(read.memory) + " could not be read (" + read.Why() +
         "), so what it lacks is not known; nothing was written to it.");
    ShowError(PassError::Programmer, kWriteError, kWriteErrorCaption);
}

// The end of a run that writes: its pass as the judge finds it, kept in the outcome
// unless avrdude did not start. An exit status of 0 alone proves nothing: avrdude
// may have done less than asked, or said that something went wrong on the way.
// False after the write's message.
bool Engine::JudgeWrite(Memory memory, int result, const PassExpectation& expected, size_t heldBytes) {
    const RunJudgement judged = JudgeRun({RunAim::Write, memory, &ImageOf(memory), expected},
                                          {result, log_.output});
    if (judged.verdict != Verdict::NotStarted) {
        PassEvidence& pass = memory == Memory::Flash ? out_.evidence.flash : out_.evidence.eeprom;
        pass = judged.pass;
        pass.heldBytes = static_cast<long long>(heldBytes);
    }
    if (judged.Proven())
        return true;
    if (judged.verdict == Verdict::Unproven) {
        Note(judged.Why());
        o_.Log(log_.Text(), LogChange::Replaced);
    }
    ShowError(PassError::Programmer, kWriteError, kWriteErrorCaption);
    return false;
}

// The comparison after changed's pages are written: the image, and the written
// pages whole with the board's own bytes (as read) where the image gives none. The
// image's copy serves when the pages hold no such byte. Its data bytes in compared.
std::string Engine::ComparisonFile(Memory memory, const ChangedPages& changed, size_t& compared) {
    const bool flash = memory == Memory::Flash;
    const FirmwareImage& image = ImageOf(memory);
    const FirmwareImage whole = ComparedAfterWrite(image, flash ? boardFlash_ : boardEeprom_, changed);
    compared = whole.dataBytes;
    if (whole.dataBytes == image.dataBytes)
        return CopyOf(memory);
    const Result<std::string> path = scratch_.Write(flash ? "flash-compared.hex" : "eeprom-compared.hex",
                                                    intelhex::FormatIntelHex(whole.bytes, whole.given));
    if (!path) {
        ShowScratchError(image.path, path.Reason());
        return {};
    }
    return *path;
}

// The pages to write as avrdude reads them; empty after its message.
std::string Engine::PagesFile(Memory memory, const ChangedPages& changed) {
    const bool flash = memory == Memory::Flash;
    const Result<std::string> path = scratch_.Write(flash ? "flash-changes.hex" : "eeprom-changes.hex",
                                                    intelhex::FormatIntelHex(changed.pages.bytes, changed.pages.given));
    if (!path) {
        ShowScratchError(ImageOf(memory).path, path.Reason());
        return {};
    }
    return *path;
}

// The whole image; in a complete write the same run reads the board's EEPROM
// first, for the EEPROM pass to write only what differs (a failed read stops
// avrdude before it writes the flash). That read comes with FLASH_OP's options.
void Engine::WriteFlash(bool readEepromToo) {
    if (job_.changedOnly) {
        WriteChangedFlash(readEepromToo);
        return;
    }
    const CheckedOptions& options = options_.flashWrite;
    if (!Ready())
        return;
    const std::string copy = CopyOf(Memory::Flash);
    const std::string board = readEepromToo ? scratch_.PathOf("board-eeprom.bin") : std::string();
    NoteOptions(options, "FLASH_OP");
    std::vector<std::string> operations;
    if (!board.empty())
        operations.push_back(MemoryOperation(Memory::Eeprom, 'r', board, 'r'));
    operations.push_back(MemoryOperation(Memory::Flash, 'w', copy, 'i'));
    o_.Stage(LoadUiText(UiText::StageFlash));
    const int result = RunAvrdude(AvrdudeCommand(options.words, operations, line_.Device()), {copy, board});
    if (JudgeWrite(Memory::Flash, result, ExpectationOf(flash_, options.flags), 0) && !board.empty())
        TakeBoardRead(Memory::Eeprom, board, result); // else the EEPROM pass reads it itself
}

// --changed-only: the board's flash is read first, and only the pages where it
// differs from the image are written, without a chip erase; then avrdude compares
// the whole image, with the written pages whole, also under -V: nothing else
// proves the pages the read found equal. A board that holds the image gets only
// the comparison.
void Engine::WriteChangedFlash(bool readEepromToo) {
    if (!Ready())
        return;
    const std::string flash = scratch_.PathOf("board-flash.bin");
    const std::string eeprom = readEepromToo ? scratch_.PathOf("board-eeprom.bin") : std::string();
    std::vector<std::string> operations{MemoryOperation(Memory::Flash, 'r', flash, 'r')};
    if (readEepromToo)
        operations.push_back(MemoryOperation(Memory::Eeprom, 'r', eeprom, 'r'));
    NoteOptions(options_.flashRead, "FLASH_OP");
    o_.Stage(LoadUiText(UiText::StageReadFlash));
    // -A: the read gives every byte, the erased ones at the end too.
    const int read =
        RunAvrdude(AvrdudeCommand(WordsWith(options_.flashRead.words, "-A"), operations, line_.Device()), {flash, eeprom});
    if (const RunJudgement judged = TakeBoardRead(Memory::Flash, flash, read); !judged.Proven()) {
        FailRead(judged);
        return;
    }
    if (readEepromToo)
        TakeBoardRead(Memory::Eeprom, eeprom, read);

    const ChangedPages changed = ChangedPagesOf(flash_, boardFlash_, kFlashPageBytes);
    const CheckedOptions& options = options_.flashWrite;
    size_t compared = 0;
    const std::string against = ComparisonFile(Memory::Flash, changed, compared);
    if (against.empty())
        return;
    std::vector<std::string> named{against};
    OptionWords words = WordsWith(options.words, "-V"); // the comparison below reads it back
    PassExpectation expected;
    expected.verified = compared;
    expected.rowExpected = options.flags.quiet == 0;
    expected.verifyExpected = true;
    UiText stage = UiText::StageFlash;
    if (changed.count == 0) {
        Note("the board's flash holds " + flash_.path + " already, as read (all " + std::to_string(flash_.dataBytes) +
             " data bytes): nothing is written to it; avrdude compares the whole image with it.");
        operations = {MemoryOperation(Memory::Flash, 'v', against, 'i')};
        expected.writeExpected = false;
        stage = UiText::StageVerifyFlash;
    } else {
        const std::string copy = PagesFile(Memory::Flash, changed);
        if (copy.empty())
            return;
        Note("the board's flash differs from " + flash_.path + " in " + Count(changed.count, "page", "pages") +
             " of " + std::to_string(kFlashPageBytes) + " bytes: only " + (changed.count == 1 ? "it is" : "they are") +
             " written (-D: no chip erase), from " + copy + "; then avrdude compares the whole image with the board (" +
             std::to_string(compared) + " bytes, the written pages whole).");
        words = WordsWith(words, "-D");
        operations = {MemoryOperation(Memory::Flash, 'w', copy, 'i'), MemoryOperation(Memory::Flash, 'v', against, 'i')};
        named.push_back(copy);
        expected.written = changed.pages.dataBytes; // -D writes every byte given
    }
    if (!Ready())
        return;
    NoteOptions(options, "FLASH_OP");
    o_.Stage(LoadUiText(stage));
    const int result = RunAvrdude(AvrdudeCommand(words, operations, line_.Device()), named);
    JudgeWrite(Memory::Flash, result, expected, changed.heldBytes);
}

// The board's EEPROM is read first (unless a read of this run still tells what it
// holds), and only its pages that differ from the image are written; then avrdude
// compares the whole image with the board, with the written pages whole. A board
// that holds the image gets no write at all, only the comparison. The comparison is
// made whenever a byte was left unwritten, also under -V: nothing else proves those
// bytes. A read counts only while the board stayed in its loader since: a firmware
// may write its EEPROM as it starts.
void Engine::WriteEeprom() {
    const CheckedOptions& options = options_.eepromWrite;
    if (!boardEeprom_.empty() && !boardEepromFresh_) {
        Note("the board ran its firmware since its EEPROM was read: it is read again.");
        boardEeprom_.clear();
    }
    if (boardEeprom_.empty()) {
        if (!Ready())
            return;
        const std::string board = scratch_.PathOf("board-eeprom.bin");
        NoteOptions(options_.eepromRead, "EEPROM_OP");
        o_.Stage(LoadUiText(UiText::StageReadEeprom));
        // -A: every byte of the memory, also erased ones at its end.
        const int read = RunAvrdude(AvrdudeCommand(WordsWith(options_.eepromRead.words, "-A"),
                                                   {MemoryOperation(Memory::Eeprom, 'r', board, 'r')}, line_.Device()),
                                    {board});
        if (const RunJudgement judged = TakeBoardRead(Memory::Eeprom, board, read); !judged.Proven()) {
            FailRead(judged);
            return;
        }
    }
    const std::string copy = CopyOf(Memory::Eeprom);
    // The check before the write: the read must still stand when the write begins.
    if (!Ready())
        return;
    std::vector<std::string> operations;
    std::vector<std::string> named{copy};
    OptionWords words = options.words;
    PassExpectation expected = ExpectationOf(eeprom_, options.flags);
    UiText stage = UiText::StageEeprom;
    ChangedPages changed;
    if (!boardEepromFresh_) {
        // A board whose loader starts the firmware after every run: no read of it
        // can decide. avrdude writes the image whole, filling its pages from the
        // board in the same run.
        Note("the board ran its firmware again since its EEPROM was read, so no read tells what it holds: the "
             "whole image is written.");
        operations.push_back(MemoryOperation(Memory::Eeprom, 'w', copy, 'i'));
    } else {
        changed = ChangedPagesOf(eeprom_, boardEeprom_, kEepromPageBytes);
        const size_t pages = kEepromBytes / kEepromPageBytes;
        size_t compared = 0;
        const std::string against = ComparisonFile(Memory::Eeprom, changed, compared);
        if (against.empty())
            return;
        if (against != copy)
            named.push_back(against);
        if (changed.count == 0) {
            Note("the board's EEPROM holds " + eeprom_.path + " already: nothing is written to it; avrdude compares " +
                 "the whole image with it.");
            operations.push_back(MemoryOperation(Memory::Eeprom, 'v', against, 'i'));
            expected.writeExpected = false;
            expected.verifyExpected = true;
            stage = UiText::StageVerifyEeprom;
        } else if (changed.heldBytes > 0 || against != copy) {
            const std::string changes = PagesFile(Memory::Eeprom, changed);
            if (changes.empty())
                return;
            Note("the board's EEPROM differs from " + eeprom_.path + " in " + Count(changed.count, "page", "pages") +
                 " of its " + std::to_string(pages) + ": " + std::to_string(changed.pages.dataBytes) +
                 " bytes are written, from " + changes + "; then avrdude compares the whole image with the board (" +
                 std::to_string(compared) + " bytes, the written pages whole).");
            // The comparison of the whole image reads the written pages back too.
            words = WordsWith(options.words, "-V");
            operations = {MemoryOperation(Memory::Eeprom, 'w', changes, 'i'),
                          MemoryOperation(Memory::Eeprom, 'v', against, 'i')};
            named.push_back(changes);
            expected.written = changed.pages.dataBytes;
            expected.verified = compared;
            expected.verifyExpected = true;
        } else {
            operations.push_back(MemoryOperation(Memory::Eeprom, 'w', copy, 'i')); // every page differs, whole
        }
    }
    NoteOptions(options, "EEPROM_OP");
    o_.Stage(LoadUiText(stage));
    const int result = RunAvrdude(AvrdudeCommand(words, operations, line_.Device()), named);
    JudgeWrite(Memory::Eeprom, result, expected, changed.heldBytes);
}
} // namespace engine_detail
