// Command line of kzb-board-sim.
#pragma once
#include <cstdint>
#include <string>

#include "board.h"

namespace kzbsim {

struct SimOptions {
    Mode mode = Mode::Normal;
    std::string link;      // symlink to the port's device, made at start, removed at exit
    std::string stateDir;  // memories kept across restarts
    std::string dumpFlash; // written at exit and on SIGUSR1; ".hex" Intel HEX, else raw
    std::string dumpEeprom;
    std::string flashImage, eepromImage; // loaded into the memories at start (after --state)
    bool dumpOnly = false;  // write the dumps from the state folder and exit
    bool baudDelay = false; // pace bytes at the line's rate
    uint32_t baud = 115200;
    BoardSettings board;
    uint64_t hangupAfter = 0; // received bytes before the line hangs up; 0: never
    uint64_t silentAfter = 0; // received bytes before the board stops answering; 0: never
    uint64_t flipByte = 0;    // the received byte whose bit 0 the line flips; 0: none
    bool verbose = false;
    bool stats = false; // byte counts on standard error at exit
    bool help = false;
    bool version = false;
};

// False with a message for a bad command line.
bool ParseSimOptions(int argc, char** argv, SimOptions& options, std::string& error);

extern const char kSimUsage[];

} // namespace kzbsim
