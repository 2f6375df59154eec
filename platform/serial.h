// Serial devices through termios: exclusive open, line settings, and the byte-level
// steps (queued count, read, write, wait for input) that the link layer's timed
// operations are made of. Failures come back as errno values, never printed.
#pragma once
#include <cstdint>

// An open, locked device together with the settings it had before we opened it.
struct SerialLine;

// Values match the parity codes of the line settings (SerialLine).
enum class SerialParity : uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };

// Opens path for exclusive use. Null on failure with *error set to the errno of the
// failing step: ENOENT, EACCES, EBUSY (another holder), ENOTTY (no serial device:
// a regular file, a socket, /dev/null, the controlling terminal /dev/tty), ...
SerialLine* SerialOpen(const char* path, int* error);

// An advisory lock (flock) on a serial device that outlives the opens inside it:
// taken before the first SerialOpen of a write and released after its last
// SerialClose, it covers the gaps in which the port is closed for another program
// (avrdude takes no such lock, so its open is not stopped). Meanwhile SerialOpen
// and SerialHold of any other process, and of this one for another hold, get EBUSY;
// SerialOpen of this process on the held device goes ahead. Null on failure with
// *error set as SerialOpen sets it.
struct SerialHold;
SerialHold* SerialHoldDevice(const char* path, int* error);
void SerialRelease(SerialHold* hold);

// Raw mode, receiver on, modem-status lines ignored, the given speed, byte size and
// parity, one stop bit. 0 when applied; otherwise the errno (EINVAL for a speed, size
// or parity we have no setting for) and the device keeps the settings it had.
int SerialConfigure(SerialLine* line, uint32_t baudRate, uint8_t byteSize, SerialParity parity);

// Puts back the settings found at open, lifts the exclusive use and closes.
void SerialClose(SerialLine* line);

// Lifts the exclusive use of every line we hold open, so that a process ending
// on a signal leaves no pseudo-terminal refusing opens. Safe in a signal handler.
void SerialReleaseExclusiveUse() noexcept;

// Bytes waiting in the input queue; 0 when the count cannot be had.
uint32_t SerialQueued(SerialLine* line);

// One read of up to count bytes; never waits. Bytes read, 0 after a failure.
uint32_t SerialRead(SerialLine* line, void* buffer, uint32_t count);

// Writes count bytes, waiting until the driver has taken them. Bytes written: the
// full count, the part written before a failure, or 0.
uint32_t SerialWrite(SerialLine* line, const void* bytes, uint32_t count);

// Returns as soon as input is queued, or after ms milliseconds, or early on a signal.
// On a line that has hung up (cable pulled, far end of a pseudo-terminal closed)
// nothing more can arrive, so it simply waits out the ms.
void SerialWaitInput(SerialLine* line, int32_t ms);
