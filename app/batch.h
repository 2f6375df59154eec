// The batch mode: the window's write sequence on the command line.
#pragma once

#include "exit_status.h"

struct CommandLine;
// A batch write of one board, or with several (Mode::Station) the station; argv is
// kept for the records.
int RunBatch(const CommandLine& options, int argc, char** argv);
