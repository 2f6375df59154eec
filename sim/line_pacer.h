// Line timing: with pacing on, received bytes are taken no faster than the line
// brings them and answers leave at the line's rate (10 bit times a byte, 8N1).
// Every wake-up costs CPU (tens of microseconds on a virtual machine), so an
// exchange wakes the simulator twice: when the request comes (its arrival on the
// line is worked out, not waited for) and when the answer, written whole, would
// be complete at the far end.
#pragma once
#include <cstdint>
#include <vector>

#include "pty_port.h"

namespace kzbsim {

uint64_t MonotonicNs();
// Sleeps until the moment (CLOCK_MONOTONIC); the kernel wakes it then or a little
// later, never before. No spinning: the wake-up comes tens of microseconds late on
// a virtual machine anyway, and a spin costs CPU on every exchange.
void SleepUntilNs(uint64_t deadline);

class LinePacer {
public:
    // baud 0: no pacing, everything moves at once.
    explicit LinePacer(uint32_t baud);

    uint64_t ByteTimeNs() const { return byteNs_; }

    // The moment the next byte of input, queued by readNs, has fully arrived on the
    // simulated line (bytes behind it follow back to back). Does not wait.
    uint64_t InputArrival(uint64_t readNs);
    // Waits until every byte given to InputArrival has arrived.
    void AwaitInput() const;

    // Sends the answer to a byte that arrived at askedNs at the line's rate: each
    // byte is on the far end once its 10 bit times have passed. The answer is
    // written whole when its last byte is complete (a page read: 258 bytes, 22 ms).
    void Send(PtyPort& port, const std::vector<uint8_t>& bytes, uint64_t askedNs);

private:
    uint64_t byteNs_;
    uint64_t inputFreeNs_ = 0;  // when the last received byte finished arriving
    uint64_t outputFreeNs_ = 0; // when the last sent byte finished leaving
};

} // namespace kzbsim
