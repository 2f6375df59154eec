// The ATmega128's serial programming instructions (four bytes each), as the
// STK500 universal command passes them to the chip.
#pragma once
#include <array>
#include <cstdint>

#include "board_memory.h"

namespace kzbsim {

// The chip's flash page buffer, filled by the load-page instructions.
using IspPageBuffer = std::array<uint8_t, kFlashPageSize>;

// Runs one instruction on the memories and gives the byte the chip shifts out
// during the fourth byte. Unknown instructions change nothing and give 0.
uint8_t RunIspInstruction(const uint8_t instruction[4], BoardMemory& memory, IspPageBuffer& page);

} // namespace kzbsim
