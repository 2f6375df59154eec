// The program's exit statuses, for the batch mode, the station and the window alike.
#pragma once

enum ExitStatus {
    kExitOk = 0,
    kExitRecordsUnreachable = 1, // --records-sync, --records-export: the records cannot be reached or read;
                                 // --serial-at: no serial number could be had for a board
    kExitUsage = 2,      // bad options or PATH; a --log file that cannot be opened
    kExitFile = 3,       // an image file cannot be read
    kExitPort = 4,       // the port cannot be opened
    kExitConnect = 5,    // neither the firmware nor the boot loader answered
    kExitProgrammer = 6, // avrdude failed or could not be started
    kExitNoDisplay = 7,  // the window was asked for without a display
    kExitRecord = 8,     // station: a record could not be written to the --log file
    kExitDiffers = 9,    // --verify-only: the board differs from the images
    kExitRecordNotKept = 10, // the board was written (or read); its record was not kept
    kExitRecordsSetAside = 11, // --records-sync: the server refused some records, which were set aside
};
