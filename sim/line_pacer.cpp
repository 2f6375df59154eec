#include "line_pacer.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sys/prctl.h>

namespace kzbsim {
namespace {

constexpr uint64_t kBitsPerByte = 10;         // start bit, 8 data bits, stop bit
constexpr unsigned long kTimerSlackNs = 1000; // the kernel's default 50 us would blur the byte times

} // namespace

uint64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void SleepUntilNs(uint64_t deadline) {
    if (MonotonicNs() >= deadline)
        return;
    timespec ts{static_cast<time_t>(deadline / 1000000000u), static_cast<long>(deadline % 1000000000u)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

LinePacer::LinePacer(uint32_t baud) : byteNs_(baud == 0 ? 0 : kBitsPerByte * 1000000000u / baud) {
    if (byteNs_ != 0)
        prctl(PR_SET_TIMERSLACK, kTimerSlackNs);
}

uint64_t LinePacer::InputArrival(uint64_t readNs) {
    if (byteNs_ == 0)
        return readNs;
    // A byte queued at readNs was sent no earlier than one byte time before it.
    inputFreeNs_ = std::max(inputFreeNs_, readNs - std::min(readNs, byteNs_)) + byteNs_;
    return inputFreeNs_;
}

void LinePacer::AwaitInput() const {
    if (byteNs_ != 0)
        SleepUntilNs(inputFreeNs_);
}

void LinePacer::Send(PtyPort& port, const std::vector<uint8_t>& bytes, uint64_t askedNs) {
    if (byteNs_ == 0) {
        port.WriteAll(bytes.data(), bytes.size());
        return;
    }
    outputFreeNs_ = std::max({outputFreeNs_, askedNs, MonotonicNs()}) + bytes.size() * byteNs_;
    SleepUntilNs(outputFreeNs_); // the whole answer is at the far end now
    port.WriteAll(bytes.data(), bytes.size());
}

} // namespace kzbsim
