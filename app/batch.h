// The batch mode: the window's write sequence on the command line.
#pragma once

// Exit statuses of the batch mode.
enum BatchExit {
    kExitOk = 0,
    kExitUsage = 2,
    kExitFile = 3,       // an image file cannot be read
    kExitPort = 4,       // the port cannot be opened
    kExitConnect = 5,    // neither the firmware nor the boot loader answered
    kExitProgrammer = 6, // avrdude failed or could not be started
};

int RunBatch(int argc, char** argv);
void PrintBatchHelp();
