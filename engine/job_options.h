// The settings' options of a job checked for every run it makes: the flash and
// EEPROM writes with their key's words as a write may use them, and the reads and
// comparisons as a run that writes nothing may.
#pragma once
#include <string>

#include "option_model.h"
#include "write_job.h"

struct RunOptions {
    CheckedOptions flashWrite, eepromWrite, flashRead, eepromRead;
};

// The options of each run the job makes, checked; else the first problem, naming its
// key ("EEPROM_OP: -e erases the whole chip ...").
Result<RunOptions> CheckJobOptions(const WriteJob& job);
