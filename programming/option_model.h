// FLASH_OP and EEPROM_OP read as avrdude 7.1 reads its command line (getopt:
// combined flags such as "-qV", a value in the same word or the next one), checked
// against what one run of a write may let avrdude do, and the option words avrdude
// is given composed from what was checked. A settings value never makes avrdude
// write nothing, write or erase what the run does not, read another configuration,
// or hide the lines that prove the run.
#pragma once
#include <string>
#include <vector>

#include "avrdude_options.h"
#include "result.h"

// What a run of avrdude is for.
enum class RunKind {
    WriteFlash,    // the flash pass: its image written (a chip erase is allowed)
    WriteEeprom,   // the EEPROM pass: its image written, nothing erased
    ReadOrCompare, // a read into a file or a comparison with an image: nothing written
};

struct CheckedOptions {
    // The settings' options as avrdude gets them, in their order: without the
    // final bare -U (the program's operation follows it), without -P (the program
    // names the port), "-c stk500" passed as stk500v1, and for a flash write -A
    // after them (unless -A or -D is there): every byte of the image is written.
    OptionWords words;
    AvrdudeFlags flags;
    bool stk500Replaced = false;        // "-c stk500" became stk500v1
    std::vector<std::string> leftOut;   // options avrdude 7.1 no longer takes ("-u"), left out
};

// Reads the words of one settings key (FLASH_OP or EEPROM_OP) for a run of kind.
// Fails, naming the option and why it cannot serve, when avrdude could do with them
// what the run must not, or when they are no options avrdude takes. A run that
// writes needs the final bare -U; a read or comparison takes it or not.
Result<CheckedOptions> CheckOptions(const OptionWords& words, RunKind kind);

// Whether avrdude 7.1 takes a value after the option letter (getopt's "b:"); false
// for letters that are no option of it.
bool OptionTakesValue(char letter);
