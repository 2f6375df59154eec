#include "line_pacer.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace kzbsim {
namespace {

constexpr uint64_t kBitsPerByte = 10; // start bit, 8 data bits, stop bit

void SleepUntilNs(uint64_t deadline) {
    timespec ts{static_cast<time_t>(deadline / 1000000000u), static_cast<long>(deadline % 1000000000u)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

} // namespace

uint64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

LinePacer::LinePacer(uint32_t baud) : byteNs_(baud == 0 ? 0 : kBitsPerByte * 1000000000u / baud) {}

uint64_t LinePacer::AwaitInputByte(uint64_t readNs) {
    if (byteNs_ == 0)
        return MonotonicNs();
    // A byte queued at readNs was sent no earlier than one byte time before it;
    // bytes behind it follow back to back.
    inputFreeNs_ = std::max(inputFreeNs_, readNs - std::min(readNs, byteNs_)) + byteNs_;
    SleepUntilNs(inputFreeNs_);
    return inputFreeNs_;
}

void LinePacer::Send(PtyPort& port, const std::vector<uint8_t>& bytes) {
    if (byteNs_ == 0) {
        port.WriteAll(bytes.data(), bytes.size());
        return;
    }
    outputFreeNs_ = std::max(outputFreeNs_, MonotonicNs());
    for (uint8_t b : bytes) {
        outputFreeNs_ += byteNs_;
        SleepUntilNs(outputFreeNs_); // the byte is complete at the far end now
        port.WriteAll(&b, 1);
    }
}

} // namespace kzbsim
