// The batch mode: the window's write sequence on the command line.
#pragma once

#include <cstdio>

#include "exit_status.h"

int RunBatch(int argc, char** argv);
void PrintBatchHelp();
// The short usage lines, for a command line that is wrong.
void PrintUsage(FILE* to);
