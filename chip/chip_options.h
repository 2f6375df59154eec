// Command line of kzb-board-chip.
#pragma once
#include <string>

namespace kzbchip {

struct ChipOptions {
    std::string link;      // symlink to the port's device, made at start, removed at exit
    std::string stateDir;  // memories kept as they are written, across runs and kills
    std::string dumpFlash; // written at exit and on SIGUSR1; ".hex" Intel HEX, else raw
    std::string dumpEeprom;
    std::string flashImage, eepromImage; // loaded at start (after --state)
    bool instantNvm = false; // EEPROM and flash written in no time
    bool stats = false;      // counts on standard error at exit
    bool help = false;
    bool version = false;
};

// False with a message for a bad command line.
bool ParseChipOptions(int argc, char** argv, ChipOptions& options, std::string& error);

extern const char kChipUsage[];

} // namespace kzbchip
