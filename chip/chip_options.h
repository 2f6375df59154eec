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
    // A USB adapter on the line (adapter_model.h): its latency timer in ms (0: none,
    // the pseudo-terminal hands every byte over at once), and the file that says the
    // timer in force (the driver stand-in's latency_timer).
    int adapterLatencyMs = 0;
    std::string adapterLatencyFile;
    // The adapter pulled out after this many bytes from the host (0: never): the
    // line hangs up, the port and --link go away; plugged in again after
    // replugAfterMs (-1: never) on a new pseudo-terminal, --link pointing to it.
    unsigned long long hangupAfter = 0;
    long replugAfterMs = -1;
    bool instantNvm = false; // EEPROM and flash written in no time
    bool stats = false;      // counts on standard error at exit
    bool help = false;
    bool version = false;
};

// False with a message for a bad command line.
bool ParseChipOptions(int argc, char** argv, ChipOptions& options, std::string& error);

extern const char kChipUsage[];

} // namespace kzbchip
