// avrdude's options read as avrdude 7.1 reads them (getopt: combined short options
// such as "-qV", an option's value in the same word or the next one, "--" ends the
// options), for the flags that decide what its output must show.
#pragma once
#include <string>
#include <string_view>

struct AvrdudeFlags {
    bool skipsVerify = false;      // -V: no read-back after writing
    bool keepsTrailingFill = false; // -A, or -D which implies it: trailing 0xFF bytes are written
    int quiet = 0;                  // each -q: no progress rows; two: not even the byte counts
};

// The options of a settings file (FLASH_OP, EEPROM_OP), split as the command line
// is split (SplitCommandLine).
AvrdudeFlags ReadAvrdudeFlags(std::string_view options);

// The options with every -V taken out, also from combined short options ("-qV"
// becomes "-q") and quoted words; unchanged when there is none. A changed text is
// joined again with QuoteArgument.
std::string WithVerify(std::string_view options);
// The options with "-V " put in front, unless they already skip the read-back.
std::string WithoutVerify(std::string_view options);

// The options of a settings file made fit for a run that only reads the board
// (reading a memory into a file, comparing it with an image): the trailing bare -U
// that the memory operation would follow is taken out, and so is -D. Empty, with
// the reason in refusal, when the options could write or erase by themselves: -e
// (chip erase), -t (terminal mode), a -U that names an operation of its own.
std::string ReadOnlyOptions(std::string_view options, std::string& refusal);
