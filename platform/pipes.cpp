/*
 * Wraps pipe2, poll, read and close for two styles of reading. One caller blocks on a single
 * descriptor under a time limit; a loop instead polls several descriptors, then empties the ready
 * ones with reads that return at once. Nothing is kept between calls, so the caller owns each
 * descriptor until CloseFd.
 */
#include "pipes.h"

#include <cerrno>
#include <cstring>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

Result<> CreateOutputPipe(OutputPipe& pipe) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return Fail(std::strerror(errno));
    pipe.readFd = fds[0];
    pipe.writeFd = fds[1];
    return Done();
}

bool WaitReadable(int fd, int limitMs) noexcept {
    // The deadline is fixed once, so repeated signals cannot stretch the wait; a negative limit
    // only looks once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(limitMs, 0));
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
        if (ready >= 0 || errno != EINTR)
            return ready > 0;
    }
}

ptrdiff_t ReadChildOutput(int fd, char* buffer, size_t size, int limitMs) noexcept {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        // With a negative limit the poll is skipped and the deadline goes unused, leaving read
        // itself to block.
        if (limitMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
            if (ready == 0)
                return kReadTimedOut;
            if (ready < 0 && errno == EINTR)
                continue;
        }
        // Reached also when poll failed for a reason other than EINTR; read then reports its own
        // result.
        const ssize_t got = read(fd, buffer, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

int CloseFd(int& fd) noexcept {
    if (fd < 0)
        return 0;
    const int rc = close(fd);
    // Cleared even when close fails: Linux has usually freed the number by then, and a second
    // close could hit an unrelated descriptor.
    fd = -1;
    return rc == 0 ? 0 : errno;
}

int CreateWakePipe(OutputPipe& pipe) noexcept {
    int fds[2];
    // Non-blocking on both ends: Wake must not stall on a full pipe, and Drain relies on the
    // failing read of an empty one to finish.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return errno;
    pipe.readFd = fds[0];
    pipe.writeFd = fds[1];
    return 0;
}

void Wake(int writeFd) noexcept {
    const char byte = 1;
    (void)!write(writeFd, &byte, 1); // a full pipe already wakes the loop
}

void Drain(int readFd) noexcept {
    char sink[64];
    while (read(readFd, sink, sizeof sink) > 0) {
    }
}

int SetNonBlocking(int fd) noexcept {
    // F_SETFL replaces the status flags, so the present ones are read first and kept.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return errno;
    return 0;
}

ptrdiff_t ReadAvailable(int fd, char* buffer, size_t size) noexcept {
    for (;;) {
        const ssize_t got = read(fd, buffer, size);
        if (got >= 0)
            return got;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return kReadWouldBlock;
        if (errno != EINTR)
            return -1;
    }
}

int WaitForAny(std::vector<WaitItem>& items, int limitMs) noexcept {
    try {
        std::vector<pollfd> fds;
        fds.reserve(items.size());
        for (WaitItem& item : items) {
            item.ready = false;
            fds.push_back({item.fd, POLLIN, 0});
        }
        const int ready = poll(fds.data(), fds.size(), limitMs);
        if (ready < 0)
            return errno == EINTR ? 0 : -1;
        // Any event counts, since a hang-up or error may come without POLLIN; poll itself skips
        // negative descriptors.
        for (size_t i = 0; i < items.size(); ++i)
            items[i].ready = fds[i].fd >= 0 && fds[i].revents != 0;
        return ready;
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}
