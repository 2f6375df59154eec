#include "interrupt.h"

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "process.h"
#include "serial.h"

namespace {
std::atomic<const char*> stopNote{nullptr};
std::atomic<const char*> stopRemove{nullptr};
std::atomic<const StopStatus*> stopStatus{nullptr};
// The stop work's thread: woken through wakeFd, done when doneFd can be read.
std::atomic<int> stopWakeFd{-1}, stopDoneFd{-1}, stopWorkLimitMs{0};
std::thread stopWorker;
int stopPipes[4] = {-1, -1, -1, -1}; // wake read, wake write, done read, done write
constexpr size_t kStopRemoveSlots = 16;
std::atomic<const char*> stopRemoveMore[kStopRemoveSlots];
static_assert(std::atomic<const char*>::is_always_lock_free);
static_assert(std::atomic<const StopStatus*>::is_always_lock_free);

void WriteAll(int fd, const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = write(fd, text, left);
        if (n <= 0)
            break;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// Wakes the stop work and waits for it, within its limit.
void RunStopWork(int sig) {
    const int wake = stopWakeFd.load(), done = stopDoneFd.load();
    if (wake < 0 || done < 0)
        return;
    const char byte = static_cast<char>(sig);
    if (write(wake, &byte, 1) != 1)
        return;
    pollfd ready{done, POLLIN, 0};
    int left = stopWorkLimitMs.load();
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (poll(&ready, 1, left) < 0 && errno == EINTR) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        left = stopWorkLimitMs.load() -
               static_cast<int>((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
        if (left <= 0)
            break;
    }
}

// Signal-safe calls only: kill, waitpid, nanosleep, ioctl, write, poll,
// clock_gettime, unlink, _exit.
void OnStopSignal(int sig) {
    StopRunningChildGroup();
    SerialReleaseExclusiveUse();
    RunStopWork(sig);
    if (const char* path = stopRemove.load(); path != nullptr)
        unlink(path);
    // Files first; a folder's rmdir succeeds once its files are gone.
    for (auto& slot : stopRemoveMore)
        if (const char* path = slot.load(); path != nullptr)
            unlink(path);
    for (auto& slot : stopRemoveMore)
        if (const char* path = slot.load(); path != nullptr)
            rmdir(path);
    bool lineEnded = false;
    if (const StopStatus* status = stopStatus.load(); status != nullptr) {
        const char* text = sig == SIGINT ? status->interrupted : sig == SIGTERM ? status->terminated : status->hungUp;
        if (text != nullptr && status->fd >= 0) {
            WriteAll(status->fd, text);
            lineEnded = true;
        }
    }
    if (const char* note = stopNote.load(); note != nullptr)
        WriteAll(STDERR_FILENO, lineEnded && *note == '\n' ? note + 1 : note);
    _exit(128 + sig);
}
} // namespace

void InstallStopHandlers() {
    // A reader of our output that goes away (the end of "kzbwriter --batch | head")
    // must not stop a write half-way: writes to the closed pipe fail, the write goes
    // on. Programs we start get SIGPIPE back at its default.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // A second signal while the first is handled waits; the handler never returns.
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, sig);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored by whoever started us (nohup, a background job) stays ignored.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &action, nullptr);
    }
}

void SetStopNote(const char* line) {
    stopNote.store(line);
}

void SetStopStatus(const StopStatus* status) {
    stopStatus.store(status);
}

void SetStopRemove(const char* path) {
    stopRemove.store(path);
}

bool AddStopRemove(const char* path) {
    for (auto& slot : stopRemoveMore) {
        const char* empty = nullptr;
        if (slot.compare_exchange_strong(empty, path))
            return true;
    }
    return false;
}

void DropStopRemove(const char* path) {
    for (auto& slot : stopRemoveMore) {
        const char* held = path;
        slot.compare_exchange_strong(held, nullptr);
    }
}

void SetStopWork(std::function<void()> ready, std::function<void(int sig)> work, int limitMs) {
    ClearStopWork();
    if (pipe2(stopPipes, O_CLOEXEC) != 0)
        return;
    if (pipe2(stopPipes + 2, O_CLOEXEC) != 0) {
        close(stopPipes[0]);
        close(stopPipes[1]);
        stopPipes[0] = stopPipes[1] = -1;
        return;
    }
    const int wakeRead = stopPipes[0], doneWrite = stopPipes[3];
    stopWorker = StartQuietThread([wakeRead, doneWrite, ready = std::move(ready), work = std::move(work)] {
        if (ready)
            ready();
        char sig = 0;
        ssize_t got;
        while ((got = read(wakeRead, &sig, 1)) < 0 && errno == EINTR) {
        }
        if (got == 1 && sig != 0 && work)
            work(sig);
        const char byte = 1;
        (void)!write(doneWrite, &byte, 1);
    });
    stopWorkLimitMs.store(limitMs);
    stopDoneFd.store(stopPipes[2]);
    stopWakeFd.store(stopPipes[1]);
}

void ClearStopWork() {
    const int wake = stopWakeFd.exchange(-1);
    stopDoneFd.store(-1);
    if (wake >= 0) {
        const char nothing = 0;
        (void)!write(wake, &nothing, 1);
    }
    if (stopWorker.joinable())
        stopWorker.join();
    for (int& fd : stopPipes) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

std::thread StartQuietThread(std::function<void()> work) {
    // A new thread inherits the signal mask of the thread that makes it.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    std::thread thread(std::move(work));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return thread;
}
