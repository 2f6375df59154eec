// The writes of a run: the flash pass's avrdude run and the EEPROM pass's, each
// after its own connection check. The EEPROM pass writes only the pages the board
// lacks, as a read of the board shows, and lets avrdude compare the whole image
// afterwards: the read decides what to write, the comparison proves the result.
#include <algorithm>
#include <cstring>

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
OptionWords Engine::WordsWith(const CheckedOptions& options, const char* word) const {
    OptionWords words = options.words;
    if (std::find(words.begin(), words.end(), word) == words.end())
        words.push_back(word);
    return words;
}

// The memory as a read of this run saved it at path, when avrdude's output shows
// the read whole and the file holds the whole memory.
bool Engine::TakeBoardRead(Memory memory, const std::string& path) {
    std::string bytes;
    if (!log_.output.Of(memory).read || !log_.output.Alarms().empty() || !ReadRegularFile(path, bytes).Ok() ||
        bytes.size() != MemoryBytes(memory))
        return false;
    (memory == Memory::Flash ? boardFlash_ : boardEeprom_).assign(bytes.begin(), bytes.end());
    return true;
}

// The read that finds what the board lacks failed: what to write is not known, and
// nothing of that memory is written.
void Engine::FailRead(Memory memory, int result) {
    Note("the board's " + NameOf(memory) + " could not be read (" +
         (result == -1  ? "avrdude could not be started"
          : result != 0 ? "avrdude failed"
                        : "avrdude's output does not show it read whole") +
         "), so what it lacks is not known; nothing was written to it.");
    ShowError(PassError::Programmer, kWriteError, kWriteErrorCaption);
}

// An exit status of 0 alone proves nothing: avrdude may have done less than asked,
// or said that something went wrong on the way.
void Engine::FailPass(Memory memory, int result, const PassEvidence& pass) {
    if (result == 0 && !pass.Written()) {
        Note(pass.Missing(memory));
        o_.LogText(log_.Text());
    }
    ShowError(PassError::Programmer, kWriteError, kWriteErrorCaption);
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
    if (copy.empty())
        return;
    int error = 0;
    const std::string board = readEepromToo ? scratch_.PathOf("board-eeprom.bin", error) : std::string();
    NoteOptions(options, "FLASH_OP");
    std::vector<std::string> operations;
    if (!board.empty())
        operations.push_back(MemoryOperation(Memory::Eeprom, 'r', board, 'r'));
    operations.push_back(MemoryOperation(Memory::Flash, 'w', copy, 'i'));
    o_.Stage(LoadUiText(UiText::StageFlash));
    const int result = RunAvrdude(AvrdudeCommand(options.words, operations, line_.Device()), {copy, board});
    if (result == -1) {
        ShowError(PassError::Programmer, kWriteError, kWriteErrorCaption);
        return;
    }
    PassEvidence& pass = out_.evidence.flash;
    pass = JudgePass(Memory::Flash, result, log_.output, flash_, options.flags);
    if (!pass.Written()) {
        FailPass(Memory::Flash, result, pass);
        return;
    }
    if (!board.empty())
        TakeBoardRead(Memory::Eeprom, board); // else the EEPROM pass reads it itself
}

// --changed-only: the board's flash is read first, and only the pages where it
// differs from the image are written, without a chip erase; each page written is
// read back, the rest is proven by the first read.
void Engine::WriteChangedFlash(bool readEepromToo) {
    if (!Ready())
        return;
    int error = 0;
    const std::string flash = scratch_.PathOf("board-flash.bin", error);
    const std::string eeprom = readEepromToo ? scratch_.PathOf("board-eeprom.bin", error) : std::string();
    if (flash.empty() || (readEepromToo && eeprom.empty())) {
        ShowScratchError(flash_, error);
        return;
    }
    std::vector<std::string> operations{MemoryOperation(Memory::Flash, 'r', flash, 'r')};
    if (readEepromToo)
        operations.push_back(MemoryOperation(Memory::Eeprom, 'r', eeprom, 'r'));
    NoteOptions(options_.flashRead, "FLASH_OP");
    o_.Stage(LoadUiText(UiText::StageReadFlash));
    // -A: the read gives every byte, the erased ones at the end too.
    const int read =
        RunAvrdude(AvrdudeCommand(WordsWith(options_.flashRead, "-A"), operations, line_.Device()), {flash, eeprom});
    if (read != 0 || !TakeBoardRead(Memory::Flash, flash)) {
        FailRead(Memory::Flash, read);
        return;
    }
    if (readEepromToo)
        TakeBoardRead(Memory::Eeprom, eeprom);

    const ChangedPages changed = ChangedPagesOf(flash_, boardFlash_, kFlashPageBytes);
    PassEvidence& pass = out_.evidence.flash;
    pass = PassEvidence{};
    pass.ran = true;
    pass.exitCode = 0;
    pass.imageBytes = flash_.dataBytes;
    pass.image = flash_.path;
    pass.heldBytes = static_cast<long long>(changed.heldBytes);
    if (changed.count == 0) {
        pass.writeExpected = pass.verifyExpected = false;
        Note("the board's flash holds the image already (all " + std::to_string(flash_.dataBytes) +
             " data bytes, as read): nothing is written to it.");
        return;
    }
    const std::string copy = scratch_.Write("flash-changes.hex",
                                            intelhex::FormatIntelHex(changed.pages.bytes, changed.pages.given), error);
    if (copy.empty()) {
        ShowScratchError(flash_, error);
        return;
    }
    Note("the board's flash differs from " + flash_.path + " in " + Count(changed.count, "page", "pages") + " of " +
         std::to_string(kFlashPageBytes) + " bytes: only " + (changed.count == 1 ? "it is" : "they are") +
         " written (-D: no chip erase), from " + copy + "; the board holds the other " +
         std::to_string(changed.heldBytes) + " bytes of the image, as read.");
    if (!Ready())
        return;
    const CheckedOptions& options = options_.flashWrite;
    NoteOptions(options, "FLASH_OP");
    o_.Stage(LoadUiText(UiText::StageFlash));
    const int result = RunAvrdude(
        AvrdudeCommand(WordsWith(options, "-D"), {MemoryOperation(Memory::Flash, 'w', copy, 'i')}, line_.Device()),
        {copy});
    if (result == -1) {
        ShowError(PassError::Programmer, kWriteError, kWriteErrorCaption);
        return;
    }
    PassExpectation expected;
    expected.written = expected.verified = changed.pages.dataBytes; // -D writes every byte given
    expected.rowExpected = options.flags.quiet == 0;
    expected.verifyExpected = !options.flags.skipsVerify;
    pass = JudgeAgainst(Memory::Flash, result, log_.output, flash_, expected);
    pass.heldBytes = static_cast<long long>(changed.heldBytes);
    if (!pass.Written())
        FailPass(Memory::Flash, result, pass);
}

// The board's EEPROM is read first (unless the flash pass's run read it), and only
// its pages that differ from the image are written; then avrdude compares the whole
// image with the board. A board that holds the image gets no write at all, only
// the comparison. The comparison is made whenever a byte was left unwritten, also
// under -V: nothing else proves those bytes.
void Engine::WriteEeprom() {
    const CheckedOptions& options = options_.eepromWrite;
    int error = 0;
    if (boardEeprom_.empty()) {
        if (!Ready())
            return;
        const std::string board = scratch_.PathOf("board-eeprom.bin", error);
        if (board.empty()) {
            ShowScratchError(eeprom_, error);
            return;
        }
        NoteOptions(options_.eepromRead, "EEPROM_OP");
        o_.Stage(LoadUiText(UiText::StageReadEeprom));
        // -A: every byte of the memory, also erased ones at its end.
        const int read = RunAvrdude(AvrdudeCommand(WordsWith(options_.eepromRead, "-A"),
                                                   {MemoryOperation(Memory::Eeprom, 'r', board, 'r')}, line_.Device()),
                                    {board});
        if (read != 0 || !TakeBoardRead(Memory::Eeprom, board)) {
            FailRead(Memory::Eeprom, read);
            return;
        }
    }
    const std::string copy = CopyOf(Memory::Eeprom);
    if (copy.empty())
        return;
    const ChangedPages changed = ChangedPagesOf(eeprom_, boardEeprom_, kEepromPageBytes);
    const size_t pages = kEepromBytes / kEepromPageBytes;
    std::vector<std::string> operations;
    std::vector<std::string> named{copy};
    OptionWords words = options.words;
    PassExpectation expected = ExpectationOf(Memory::Eeprom, eeprom_, options.flags);
    UiText stage = UiText::StageEeprom;
    if (changed.count == 0) {
        Note("the board's EEPROM holds " + eeprom_.path + " already: nothing is written to it; avrdude compares " +
             "the whole image with it.");
        operations.push_back(MemoryOperation(Memory::Eeprom, 'v', copy, 'i'));
        expected.writeExpected = false;
        expected.verifyExpected = true;
        stage = UiText::StageVerifyEeprom;
    } else if (changed.heldBytes > 0) {
        const std::string changes = scratch_.Write(
            "eeprom-changes.hex", intelhex::FormatIntelHex(changed.pages.bytes, changed.pages.given), error);
        if (changes.empty()) {
            ShowScratchError(eeprom_, error);
            return;
        }
        Note("the board's EEPROM differs from " + eeprom_.path + " in " + Count(changed.count, "page", "pages") +
             " of its " + std::to_string(pages) + ": " + std::to_string(changed.pages.dataBytes) +
             " bytes are written, from " + changes + "; then avrdude compares the whole image with the board.");
        // The comparison of the whole image reads the written pages back too.
        words = WordsWith(options, "-V");
        operations = {MemoryOperation(Memory::Eeprom, 'w', changes, 'i'), MemoryOperation(Memory::Eeprom, 'v', copy, 'i')};
        named.push_back(changes);
        expected.written = changed.pages.dataBytes;
        expected.verifyExpected = true;
    } else {
        operations.push_back(MemoryOperation(Memory::Eeprom, 'w', copy, 'i')); // every page differs
    }
    if (!Ready())
        return;
    NoteOptions(options, "EEPROM_OP");
    o_.Stage(LoadUiText(stage));
    const int result = RunAvrdude(AvrdudeCommand(words, operations, line_.Device()), named);
    if (result == -1) {
        ShowError(PassError::Programmer, kWriteError, kWriteErrorCaption);
        return;
    }
    PassEvidence& pass = out_.evidence.eeprom;
    pass = JudgeAgainst(Memory::Eeprom, result, log_.output, eeprom_, expected);
    pass.heldBytes = static_cast<long long>(changed.heldBytes);
    if (!pass.Written())
        FailPass(Memory::Eeprom, result, pass);
}
} // namespace engine_detail
