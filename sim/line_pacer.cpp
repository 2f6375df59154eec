#include "line_pacer.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sys/prctl.h>

namespace kzbsim {
namespace {

constexpr uint64_t kBitsPerByte = 10;       // start bit, 8 data bits, stop bit
constexpr uint64_t kSpinNs = 20000;         // the last 20 us of a wait are spun
constexpr uint64_t kSliceNs = 8000000;      // an answer leaves in slices of up to 8 ms
constexpr unsigned long kTimerSlackNs = 1000; // the kernel's default 50 us would blur the byte times

} // namespace

uint64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void SleepUntilNs(uint64_t deadline) {
    if (deadline > kSpinNs && MonotonicNs() + kSpinNs < deadline) {
        const uint64_t wake = deadline - kSpinNs;
        timespec ts{static_cast<time_t>(wake / 1000000000u), static_cast<long>(wake % 1000000000u)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }
    while (MonotonicNs() < deadline) {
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
    outputFreeNs_ = std::max({outputFreeNs_, askedNs, MonotonicNs()});
    const size_t perSlice = std::max<size_t>(1, kSliceNs / byteNs_);
    for (size_t first = 0; first < bytes.size(); first += perSlice) {
        const size_t count = std::min(perSlice, bytes.size() - first);
        outputFreeNs_ += count * byteNs_;
        SleepUntilNs(outputFreeNs_); // the slice is complete at the far end now
        port.WriteAll(bytes.data() + first, count);
    }
}

} // namespace kzbsim
