/*
 * Lets the session sleep on the port, on signals and on a timeout at once, by turning the signals
 * into a file descriptor that ppoll can watch. Open has to succeed before Wait can report signals.
 */
#include "line_wait.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace kzbchip {

uint64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

LineWait::~LineWait() {
    if (signals_ >= 0)
        close(signals_);
}

bool LineWait::Open() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2})
        sigaddset(&set, sig);
    // Blocking comes first: an unblocked signal would take its default action, which ends the
    // process, instead of waiting to be read from signals_.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    signals_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    return signals_ >= 0;
}

LineWait::Woken LineWait::Wait(int fd, uint64_t timeoutNs) {
    Woken woken;
    pollfd fds[2] = {{signals_, POLLIN, 0}, {fd, POLLIN, 0}};
    // tv_nsec must stay below a second, or ppoll refuses the wait (EINVAL) and
    // returns at once: a long wait would turn into a spin.
    const timespec timeout{static_cast<time_t>(timeoutNs / 1000000000u),
                           static_cast<long>(timeoutNs % 1000000000u)};
    const int ready = ppoll(fds, fd >= 0 ? 2 : 1, &timeout, nullptr);
    if (ready <= 0)
        return woken;
    if (fds[0].revents & POLLIN) {
        signalfd_siginfo info{};
        // Several signals may be waiting; the descriptor is non-blocking, so the read after the
        // last one fails and ends the loop.
        while (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            woken.signals.push_back(static_cast<int>(info.ssi_signo));
    }
    woken.input = fd >= 0 && fds[1].revents != 0;
    return woken;
}

} // namespace kzbchip
