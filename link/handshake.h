// The boot-mode handshake with the board: is the application firmware or the
// STK500 boot loader listening, and the commands that switch between them.
#pragma once
#include <cstdint>

#include "serial_port.h"

// 1: firmware answered 0x07; 0: no answer or another byte; -1: null handle or short write.
int32_t ProbeFirmware(PortHandle port);
// 1: sign-on reply with "AVR" at bytes 1..3; 0: no or wrong reply; -1: null handle or short write.
int32_t CheckBootLoader(PortHandle port);
// Send "#" (firmware → boot loader); bytes written, 0 for a null handle.
int32_t EnterBootLoader(PortHandle port);
// Send "!" (boot loader → firmware); bytes written, 0 for a null handle.
int32_t LeaveBootLoader(PortHandle port);
