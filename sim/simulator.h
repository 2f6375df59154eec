// The simulator's main loop: the port, the board, the signals, the dumps.
#pragma once
#include "sim_options.h"

namespace kzbsim {

// Runs until SIGINT or SIGTERM (or the planned hang-up); the process exit status.
int RunSimulator(const SimOptions& options);

// Writes the dumps that the options ask for; false with a message on the first failure.
bool WriteDumps(const SimOptions& options, const BoardMemory& memory, std::string& error);

} // namespace kzbsim
