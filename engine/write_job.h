// What one run of the write engine is asked to do, and what it reports back.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "avrdude_options.h"
#include "pass_evidence.h"
#include "runner.h"

// The passes of a run: a complete write (flash, then EEPROM), one of its passes
// alone, or reads and comparisons without a write.
enum class Passes { Complete, FlashOnly, EepromOnly, CheckOnly };

struct WriteJob {
    int port = 1; // COM number; the port map gives its device
    Passes passes = Passes::Complete;
    // The images as the settings name them; each pass reads and checks them again
    // just before it runs.
    std::string flashFile, eepromFile;
    // FLASH_OP and EEPROM_OP, split into words once.
    OptionWords flashOptions, eepromOptions;
    // Saved before anything else (Intel HEX; a name ending in ".bin": raw bytes);
    // empty: not read.
    std::string readFlash, readEeprom;
    bool verifyOnly = false;                      // compare with the images instead of writing
    bool verifyFlash = true, verifyEeprom = true; // the memories a verify-only compares
    ProgrammerLimits limits;
    // The overall bar's position that a single pass continues from (a complete
    // write starts at 1).
    int32_t startProgress = 1;
    // Called once the board has answered and its reads are done, just before
    // anything is written: may give the EEPROM pass another image file (the board's
    // own numbered copy). True: text, if any, goes to the log; false: the write stops
    // with text as its error, nothing written.
    std::function<bool(std::string& eepromFile, std::string& text)> beforeWrite;
};

// What stopped a run; None when it ended cleanly.
enum class PassError { None, File, PortOpen, Connect, Programmer, Differs, SerialNumber };

// How the board compared with the images in a verify-only run.
enum class CheckResult { None, Equal, Differs };

struct WriteOutcome {
    PassError error = PassError::None; // the first error of the run
    CheckResult check = CheckResult::None;
    WriteEvidence evidence;  // per pass: what was sent, what avrdude's output proved
    std::string caption, message; // the last message shown
    bool programmerMissing = false; // avrdude could not be started
    bool programmerStopped = false; // one of the programmer's time limits stopped avrdude
    int32_t progress = 1;           // the overall bar's last position
    std::string eepromFile;         // the EEPROM image the run wrote (the numbered copy, if any)

    bool Ok() const { return error == PassError::None; }
};

// The one mapping from how a run ended to the program's exit status.
int ExitStatusOf(PassError error);
