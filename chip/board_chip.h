// kzb-board-chip's session: the emulated chip on its own pseudo-terminal, its
// clock paced to the wall clock.
#pragma once
#include <string>

#include "chip_options.h"

namespace kzbchip {

// Runs until SIGINT or SIGTERM: 0, or 1 when it could not start (the reason on
// standard error). bootLoader: the boot loader's raw bytes for 0x1F000.
int RunBoardChip(const ChipOptions& options, const std::string& bootLoaderPath);

} // namespace kzbchip
