#include "serial_port.h"

#include <algorithm>
#include <new>

#include "serial.h"
#include "tick.h"

struct ComPort {
    SerialLine* line;
    int32_t lastReplyMs = -1;
};

namespace {

constexpr int32_t kOpenDrainMs = 500;   // ms of input discarded before the port is handed out
constexpr uint32_t kDrainChunk = 4095;  // bytes per read while draining
constexpr uint32_t kDrainBuffer = 4096; // bytes

// How long to wait before the next poll so that a limit counts as over only once
// more than limit ms have passed: the wait ends at limit + 1 at the latest, or at
// once when a byte arrives.
int32_t WaitBeyond(int32_t limitMs, int32_t elapsedMs) {
    const int64_t rest = static_cast<int64_t>(limitMs) - elapsedMs + 1;
    return static_cast<int32_t>(std::clamp<int64_t>(rest, 0, INT32_MAX));
}

// Until input arrives or ms pass. Nothing can arrive on a line that hung up: the
// time is slept there, not polled, and the wait keeps its length.
void WaitOn(SerialLine* line, int32_t ms) {
    if (SerialHungUp(line))
        SleepMs(static_cast<uint32_t>(ms));
    else
        SerialWaitInput(line, ms);
}

} // namespace

// The waits below look at the input queue, check the time after every look and end
// at the first check at which more than the limit has passed. Between looks they
// sleep in poll() on the device until input arrives or the limit is reached: a byte
// is taken the moment it is queued, and a several-second handshake keeps no CPU
// core busy.

PortHandle OpenComPort(const char* device, uint32_t baudRate, uint8_t byteSize, uint8_t parity) {
    return TryOpenComPort(device, baudRate, byteSize, parity).handle;
}

Opening<ComPort> TryOpenComPort(const char* device, uint32_t baudRate, uint8_t byteSize, uint8_t parity) {
    const Opening<SerialLine> opened = SerialOpen(device);
    if (!opened.handle)
        return {nullptr, opened.error};
    // Settings that cannot be applied are not an open failure: the port keeps what
    // it had.
    SerialConfigure(opened.handle, baudRate, byteSize, static_cast<SerialParity>(parity));

    auto* port = new (std::nothrow) ComPort{opened.handle};
    if (!port) {
        SerialClose(opened.handle);
        return {nullptr, PortOutOfMemory(device)};
    }
    ComDrain(port, kOpenDrainMs);
    return {port, {}};
}

Opening<SerialHold> HoldComPort(const char* device) {
    return SerialHoldDevice(device);
}

void ReleaseComPort(SerialHold* hold) {
    SerialRelease(hold);
}

HoldFacts HeldComPortFacts(const SerialHold* hold) {
    return SerialHoldFacts(hold);
}

HeldLine HeldComPortState(const SerialHold* hold) {
    return SerialHoldState(hold);
}

int CloseComPort(PortHandle port) {
    if (port) {
        SerialClose(port->line);
        delete port;
    }
    return 1;
}

int32_t ComWrite(PortHandle port, const void* bytes, uint32_t count) {
    if (!port)
        return 0;
    return static_cast<int32_t>(SerialWrite(port->line, bytes, count));
}

int32_t ComRead(PortHandle port, void* buffer, uint32_t count, int32_t limitMs) {
    if (!port)
        return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t remaining = count;
    const uint32_t start = TickCount();
    port->lastReplyMs = -1;
    for (;;) {
        const uint32_t queued = SerialQueued(port->line);
        if (queued > 0) {
            if (remaining == count)
                port->lastReplyMs = TicksSince(start);
            remaining -= SerialRead(port->line, out + (count - remaining), std::min(queued, remaining));
            if (remaining == 0)
                return static_cast<int32_t>(count);
        }
        const int32_t elapsed = TicksSince(start);
        if (elapsed > limitMs)
            return static_cast<int32_t>(count - remaining);
        WaitOn(port->line, WaitBeyond(limitMs, elapsed));
    }
}

int ComDrain(PortHandle port, int32_t spanMs) {
    if (!port)
        return 0;
    uint8_t sink[kDrainBuffer];
    const uint32_t start = TickCount();
    for (;;) {
        const uint32_t queued = SerialQueued(port->line);
        if (queued > 0)
            SerialRead(port->line, sink, std::min(queued, kDrainChunk));
        const int32_t elapsed = TicksSince(start);
        if (elapsed > spanMs)
            return 1;
        WaitOn(port->line, WaitBeyond(spanMs, elapsed));
    }
}

bool ComHungUp(PortHandle port) {
    return port != nullptr && SerialHungUp(port->line);
}

int32_t ComLastReplyMs(PortHandle port) {
    return port != nullptr ? port->lastReplyMs : -1;
}

uint32_t ComQueued(PortHandle port) {
    return port ? SerialQueued(port->line) : 0;
}

uint32_t ComReadQueued(PortHandle port, void* buffer, uint32_t count) {
    return port ? SerialRead(port->line, buffer, count) : 0;
}

void ComWaitInput(PortHandle port, int32_t ms) {
    if (port)
        SerialWaitInput(port->line, ms);
}
