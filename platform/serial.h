// Serial devices through termios: exclusive open, line settings, and the byte-level
// steps (queued count, read, write, wait for input) that the link layer's timed
// operations are made of. Failures are never printed; an open's come back as the
// kind the user is told (OpenFailure), errno stays here.
#pragma once
#include <cstdint>
#include <string>

#include "adapter_facts.h"

// An open, locked device together with the settings it had before we opened it.
struct SerialLine;

// Values match the parity codes of the line settings (SerialLine).
enum class SerialParity : uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };

// Why a device could not be opened or held, as the user is told it.
enum class OpenFailure {
    NoDevice,    // no path: a COM number with no device behind it
    Missing,     // nothing there, or no device behind the node
    NotSerial,   // no serial line: a regular file, a socket, /dev/null, /dev/tty
    Busy,        // another program, or another writer's hold, has it
    Denied,      // this user may not open it
    OutOfMemory,
    Other,       // systemText says what
};

struct PortOpenError {
    OpenFailure kind = OpenFailure::Other;
    std::string device;     // the path tried; empty for NoDevice
    std::string systemText; // the system's words for it ("No such device or address")
};

// For an opener that has no memory left for its own state of the port.
PortOpenError PortOutOfMemory(const std::string& device);

// An open or a hold: the handle, or null and why.
template <typename Handle> struct Opening {
    Handle* handle = nullptr;
    PortOpenError error; // only when handle is null
};

// Opens path for exclusive use. Null (and why) when it cannot be opened or is no
// serial line; Busy when another holder has it.
Opening<SerialLine> SerialOpen(const char* path);

// An advisory lock (flock) on a serial device that outlives the opens inside it:
// taken before the first SerialOpen of a write and released after its last
// SerialClose, it covers the gaps in which the port is closed for another program
// (avrdude takes no such lock, so its open is not stopped). Meanwhile SerialOpen
// and SerialHold of any other process, and of this one for another hold, are Busy;
// SerialOpen of this process on the held device goes ahead. Null on failure, with
// why as SerialOpen gives it.
//
// For the write the hold also makes the line fit to program through: a USB
// adapter that holds short replies until its latency timer runs out (FTDI: 16 ms
// by default) makes each of a write's thousands of round trips wait for it, so the
// hold asks the driver for low latency; and flow control left on by another
// program would hold every byte on an adapter whose CTS is idle, so the hold turns
// it off. Both are put back as they were found at release.
struct SerialHold;
Opening<SerialHold> SerialHoldDevice(const char* path);
void SerialRelease(SerialHold* hold);

// What the hold's request for low latency (TIOCSSERIAL with ASYNC_LOW_LATENCY,
// which any user who may open the port may ask for) came to.
enum class LatencyRequest {
    NoDriver,   // no serial driver to ask: a pseudo-terminal (ENOTTY)
    AlreadyLow, // the driver had it already; left as it is
    Lowered,    // asked for and read back set; cleared again at release
    Ignored,    // the driver took the request but keeps no such flag (ch341, cp210x, ...)
    Refused,    // the driver refused it (latencyRefusal says why)
    Left,       // not asked: KZB_KEEP_LATENCY is set (benchmarks compare with it)
};

struct HoldFacts {
    LatencyRequest latency = LatencyRequest::NoDriver;
    std::string latencyRefusal; // the system's words for a refusal ("Operation not permitted")
    bool flowControlOff = false; // hardware or software flow control was on: off for the write
    // The device as sysfs tells it before the request and after it (an FTDI
    // adapter's latency_timer follows the flag).
    AdapterFacts before, during;
};
HoldFacts SerialHoldFacts(const SerialHold* hold);

// Whether the held device is still there. A USB adapter pulled out hangs its tty
// up at once (the held descriptor reports POLLHUP, reads end, writes fail) and its
// node goes away, or comes back as another device.
enum class HeldLine { Up, HungUp, Gone };
HeldLine SerialHoldState(const SerialHold* hold);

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
// nothing more can arrive: it returns at once and SerialHungUp says so from then on.
void SerialWaitInput(SerialLine* line, int32_t ms);

// The line hung up: a wait saw the hang-up, or a write failed with EIO.
bool SerialHungUp(const SerialLine* line);
