// Line timing: with pacing on, received bytes are taken no faster than the line
// brings them and answers leave at the line's rate (10 bit times a byte, 8N1).
// Waits are few and long: the arrival of a byte is worked out rather than waited
// for, and the simulator waits only before it answers (an answer cannot leave
// before the byte that asked for it has arrived) and at the end of what it read.
#pragma once
#include <cstdint>
#include <vector>

#include "pty_port.h"

namespace kzbsim {

uint64_t MonotonicNs();
// Sleeps until the moment (CLOCK_MONOTONIC), spinning only for its last fraction
// of a millisecond so that the wake-up is on time without costing CPU.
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
    // byte is on the far end once its 10 bit times have passed. Bytes leave in
    // slices of up to 8 ms, each written when its last byte is complete.
    void Send(PtyPort& port, const std::vector<uint8_t>& bytes, uint64_t askedNs);

private:
    uint64_t byteNs_;
    uint64_t inputFreeNs_ = 0;  // when the last received byte finished arriving
    uint64_t outputFreeNs_ = 0; // when the last sent byte finished leaving
};

} // namespace kzbsim
