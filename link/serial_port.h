// Blocking operations on one serial port: open, write, read with a time limit,
// drain for a time span, close. Results are plain integers: byte counts, 1 for
// done, 0 for a null handle.
#pragma once
#include <cstdint>
#include <string>

#include "serial.h"

// Parity codes of the line settings: 0 none, 1 odd, 2 even.
constexpr uint8_t NOPARITY = 0;
constexpr uint8_t ODDPARITY = 1;
constexpr uint8_t EVENPARITY = 2;

struct ComPort;
using PortHandle = ComPort*; // null stands for no port

// device is the serial device's path (a COM number's as PortMap gives it); empty
// for a COM number that has none. The port is taken for exclusive use and drained
// for 500 ms before it is handed out. Null when the device cannot be opened.
PortHandle OpenComPort(const char* device, uint32_t baudRate, uint8_t byteSize, uint8_t parity);
// The same open, with why when it gives null (for the message that says so).
Opening<ComPort> TryOpenComPort(const char* device, uint32_t baudRate, uint8_t byteSize, uint8_t parity);
int CloseComPort(PortHandle port);

// Keeps the port of device ours across the opens and
// closes of one write, also while avrdude has it: another program that asks for it
// meanwhile is turned away as Busy. Null, and why as TryOpenComPort says it, when
// it cannot be held.
// The hold also asks the driver for low latency and turns flow control off for
// the write (serial.h); HeldComPortFacts says what came of it, and HeldComPortState
// whether the device is still there.
Opening<SerialHold> HoldComPort(const char* device);
void ReleaseComPort(SerialHold* hold);
HoldFacts HeldComPortFacts(const SerialHold* hold);
HeldLine HeldComPortState(const SerialHold* hold);

int32_t ComWrite(PortHandle port, const void* bytes, uint32_t count);
// On a line that hung up they keep their length (ComHungUp says it hung up).
int32_t ComRead(PortHandle port, void* buffer, uint32_t count, int32_t limitMs);
int ComDrain(PortHandle port, int32_t spanMs);
bool ComHungUp(PortHandle port);
// Milliseconds from the start of the last ComRead on the port to its first byte;
// -1 when it got none. Taken right after a request, it is the line's round trip.
int32_t ComLastReplyMs(PortHandle port);

// The steps the timed operations are made of, for waits that need their own loop
// (the firmware probe takes exactly one byte). A null handle gives 0 / returns at once.
uint32_t ComQueued(PortHandle port);                                   // bytes waiting
uint32_t ComReadQueued(PortHandle port, void* buffer, uint32_t count); // one read, no wait
void ComWaitInput(PortHandle port, int32_t ms); // until input arrives or ms pass; at once on a hung-up line
