// The batch mode: the window's write sequence on the command line.
#pragma once

// Exit statuses of the program (the window's own: 0, and 255 for a missing image).
enum BatchExit {
    kExitOk = 0,
    kExitUsage = 2,
    kExitFile = 3,       // an image file cannot be read
    kExitPort = 4,       // the port cannot be opened
    kExitConnect = 5,    // neither the firmware nor the boot loader answered
    kExitProgrammer = 6, // avrdude failed or could not be started
    kExitNoDisplay = 7,  // the window was asked for without a display
};

struct CommandLine;
// A batch write of one board, or with several (Mode::Station) the station; argv is
// kept for the records.
int RunBatch(const CommandLine& options, int argc, char** argv);
