// avrdude's options read as avrdude 7.1 reads them (getopt: combined short options
// such as "-qV", an option's value in the same word or the next one, "--" ends the
// options), for the flags that decide what its output must show.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// The words of a settings file's FLASH_OP or EEPROM_OP, split once
// (SplitCommandLine) and handed to avrdude as they are.
using OptionWords = std::vector<std::string>;

// A settings text split into words: up to its first NUL, as the zero-terminated text
// it is (a NUL read from a settings file ends the value).
OptionWords SplitOptions(const std::string& text);

struct AvrdudeFlags {
    bool skipsVerify = false;      // -V: no read-back after writing
    bool keepsTrailingFill = false; // -A, or -D which implies it: trailing 0xFF bytes are written
    int quiet = 0;                  // each -q: no progress rows; two: not even the byte counts
};

AvrdudeFlags ReadAvrdudeFlags(const OptionWords& options);

// The options with every -V taken out, also from combined short options ("-qV"
// becomes "-q"); unchanged when there is none.
OptionWords WithVerify(const OptionWords& options);
// The options with "-V" put in front, unless they already skip the read-back.
OptionWords WithoutVerify(const OptionWords& options);
