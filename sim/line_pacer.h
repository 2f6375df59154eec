// Line timing: with pacing on, received bytes are taken no faster than the line
// brings them and answers leave at the line's rate (10 bit times a byte, 8N1).
#pragma once
#include <cstdint>
#include <vector>

#include "pty_port.h"

namespace kzbsim {

uint64_t MonotonicNs();

class LinePacer {
public:
    // baud 0: no pacing, everything moves at once.
    explicit LinePacer(uint32_t baud);

    uint64_t ByteTimeNs() const { return byteNs_; }

    // Waits until the next byte of input, queued by readNs, has fully arrived on
    // the simulated line; gives that moment.
    uint64_t AwaitInputByte(uint64_t readNs);

    // Sends the answer byte by byte at the line's rate.
    void Send(PtyPort& port, const std::vector<uint8_t>& bytes);

private:
    uint64_t byteNs_;
    uint64_t inputFreeNs_ = 0;  // when the last received byte finished arriving
    uint64_t outputFreeNs_ = 0; // when the last sent byte finished leaving
};

} // namespace kzbsim
