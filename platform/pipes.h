// Pipes and descriptors for reading what a child process prints.
#pragma once
#include <cstddef>
#include <vector>

#include "result.h"

// Both ends are close-on-exec, so no child inherits them by accident.
struct OutputPipe {
    int readFd = -1;
    int writeFd = -1;
};

// The system's words when pipe2() fails ("Too many open files").
Result<> CreateOutputPipe(OutputPipe& pipe);

// Waits until fd has something to read (or its end came), for at most limitMs
// milliseconds; retries EINTR. True when a read would not block.
bool WaitReadable(int fd, int limitMs) noexcept;

// Blocks until at least one byte is there; retries EINTR. The byte count, 0 at the
// end of the output (every write end closed), -1 with errno set on an error, and
// kReadTimedOut when nothing came for limitMs milliseconds (a negative limit waits
// for ever).
constexpr ptrdiff_t kReadTimedOut = -2;
ptrdiff_t ReadChildOutput(int fd, char* buffer, size_t size, int limitMs = -1) noexcept;

// Closes fd unless it is -1 and sets it to -1. 0, or the errno of close().
int CloseFd(int& fd) noexcept;

// For a loop that waits on several children and pipes at once.

// A pipe whose read end never blocks, for waking a poll loop from another thread:
// Wake() puts a byte in, Drain() takes every byte out. 0, or the errno of pipe2().
int CreateWakePipe(OutputPipe& pipe) noexcept;
void Wake(int writeFd) noexcept;
void Drain(int readFd) noexcept;

// Makes reads of fd return at once when nothing is there. 0, or the errno.
int SetNonBlocking(int fd) noexcept;

// What a read of a non-blocking descriptor gives: the byte count, 0 at the end of
// the output, kReadWouldBlock when nothing is there now, -1 with errno on an error.
// Retries EINTR.
constexpr ptrdiff_t kReadWouldBlock = -3;
ptrdiff_t ReadAvailable(int fd, char* buffer, size_t size) noexcept;

// One descriptor to wait on; ready is set when a read would not block (data, end
// of output or an error). A descriptor of -1 is left out.
struct WaitItem {
    int fd = -1;
    bool ready = false;
};
// Waits until one item is ready or limitMs milliseconds passed (a signal that
// interrupts the wait counts as nothing ready). The number ready, or -1 with errno.
int WaitForAny(std::vector<WaitItem>& items, int limitMs) noexcept;
