#include "interrupt.h"

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <cstring>
#include <unistd.h>

#include "process.h"
#include "serial.h"

namespace {
std::atomic<const char*> stopNote{nullptr};
std::atomic<const char*> stopRemove{nullptr};
std::atomic<const StopStatus*> stopStatus{nullptr};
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

// Signal-safe calls only: kill, waitpid, nanosleep, ioctl, write, unlink, _exit.
void OnStopSignal(int sig) {
    StopRunningChildGroup();
    SerialReleaseExclusiveUse();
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

std::thread StartQuietThread(std::function<void()> work) {
    // A new thread inherits the signal mask of the thread that makes it.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    std::thread thread(std::move(work));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return thread;
}
