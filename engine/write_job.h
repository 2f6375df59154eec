// What one run of the write engine is asked to do, and what it reports back.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "avrdude_options.h"
#include "image_file.h"
#include "pass_evidence.h"
#include "runner.h"

// The passes of a run: a complete write (flash, then EEPROM), one of its passes
// alone, or reads and comparisons without a write.
enum class Passes { Complete, FlashOnly, EepromOnly, CheckOnly };

// Whether the passes write the memory.
inline bool WritesMemory(Passes passes, Memory memory) {
    return passes == Passes::Complete ||
           passes == (memory == Memory::Flash ? Passes::FlashOnly : Passes::EepromOnly);
}

struct WriteOutcome;

struct WriteJob {
    int port = 1;       // the COM number, as the user chose it and sees it
    std::string device; // its serial device, resolved where the port was chosen; empty: none
    Passes passes = Passes::Complete;
    // The images as the settings name them.
    std::string flashFile, eepromFile;
    // The images read and checked by the caller; when not given, the engine reads
    // each once, as the run begins. Either way avrdude is given the program's own
    // copy of these bytes, never the user's file.
    std::optional<FirmwareImage> flashImage, eepromImage;
    // The words of FLASH_OP and EEPROM_OP; checked for each run before anything is
    // touched (option_model.h).
    OptionWords flashOptions, eepromOptions;
    // Saved before anything else (Intel HEX; a name ending in ".bin": raw bytes);
    // empty: not read.
    std::string readFlash, readEeprom;
    bool verifyOnly = false;                      // compare with the images instead of writing
    // --changed-only: the flash pass reads the board's flash first and writes only
    // the pages that differ, without a chip erase (the EEPROM pass always does so).
    bool changedOnly = false;
    bool verifyFlash = true, verifyEeprom = true; // the memories a verify-only compares
    ProgrammerLimits limits;
    // Where the board's boot section begins (BOOT_START): no image byte may lie there.
    int64_t bootStart = kLargestBootSectionStart;
    // The overall bar's position that a single pass continues from (a complete
    // write starts at 1).
    int32_t startProgress = 1;
    // Called once the board has answered and its reads are done, just before
    // anything is written: may change the bytes the EEPROM pass writes (the board's
    // serial number). Its text, if any, goes to the log; when it fails, the write
    // stops with the reason as its error, nothing written.
    std::function<Result<std::string>(FirmwareImage& eeprom)> beforeWrite;
    // Called with the outcome as it stands, once it cannot change any more, just
    // before the success message (the window keeps its record there: a window closed
    // while the message waits has kept it).
    std::function<void(const WriteOutcome& outcome)> beforeSuccess;
};

// What stopped a run; None when it ended cleanly.
enum class PassError { None, Settings, File, PortOpen, Connect, Programmer, Differs, SerialNumber };

// How the board compared with the images in a verify-only run.
enum class CheckResult { None, Equal, Differs };

struct WriteOutcome {
    PassError error = PassError::None; // the first error of the run
    CheckResult check = CheckResult::None;
    WriteEvidence evidence;  // per pass: what was sent, what avrdude's output proved
    std::string caption, message; // the last message shown
    bool programmerMissing = false; // avrdude could not be started
    bool programmerStopped = false; // one of the programmer's time limits stopped avrdude
    bool lineLost = false;          // the board's line went away (adapter unplugged) during the run
    // A file of the program's for avrdude could not be written after a run had begun
    // to write the board: a write failure of its own.
    bool privateFilesFailed = false;
    int32_t progress = 1;           // the overall bar's last position
    // The SHA-256 of each image as the run read it (the bytes its passes write);
    // empty when it read none.
    std::string flashSha256, eepromSha256;

    bool Ok() const { return error == PassError::None; }
    // Every pass that ran found the board holding its image and wrote nothing.
    bool Unchanged() const {
        const bool flash = evidence.flash.ran, eeprom = evidence.eeprom.ran;
        return Ok() && (flash || eeprom) && (!flash || !evidence.flash.writeExpected) &&
               (!eeprom || !evidence.eeprom.writeExpected);
    }
};

// The one mapping from how a run ended to the program's exit status.
int ExitStatusOf(PassError error);

// Whether the settings' options can serve the runs of the job; why not ("FLASH_OP:
// -n makes avrdude write nothing ..."). The engine refuses such a job before it
// touches anything; callers may ask first, to say it once.
Result<void> CheckRunOptions(const WriteJob& job);
