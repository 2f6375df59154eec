// The session's only wait: for input on the port, for a signal, or for the
// moment the chip's clock is due again, without spinning.
#pragma once
#include <cstdint>
#include <vector>

namespace kzbchip {

uint64_t MonotonicNs();

class LineWait {
public:
    LineWait() = default;
    LineWait(const LineWait&) = delete;
    LineWait& operator=(const LineWait&) = delete;
    ~LineWait();

    // Takes SIGINT, SIGTERM, SIGHUP, SIGUSR1 and SIGUSR2 as events from now on.
    bool Open();

    struct Woken {
        bool input = false;       // the port has bytes (or changed state)
        std::vector<int> signals; // in the order they came
    };
    // Waits up to timeoutNs (0: only looks) for input on fd (-1: no port to
    // watch) or a signal.
    Woken Wait(int fd, uint64_t timeoutNs);

private:
    int signals_ = -1;
};

} // namespace kzbchip
