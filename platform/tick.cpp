/*
 * Takes ticks from the monotonic clock, which setting the system time does not move.
 */
#include "tick.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace {
std::atomic<uint32_t> tickOffset{0};
}

uint32_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms) + tickOffset.load(std::memory_order_relaxed);
}

void SleepMs(uint32_t ms) {
    timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the unslept time back into req, so a signal only interrupts the wait and
    // the loop finishes it.
    while (nanosleep(&req, &req) == -1 && errno == EINTR) {
    }
}

void SetTickOffsetForTest(uint32_t offset) { tickOffset.store(offset, std::memory_order_relaxed); }
