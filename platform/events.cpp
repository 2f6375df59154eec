/*
 * Turns termination signals and folder changes into descriptors that a poll loop can wait on.
 * OpenSignalEvents keeps the former signal mask in savedMask and CloseSignalEvents restores it, so
 * the two are called in pairs, on the same thread and without nesting. DirWatch owns one inotify
 * descriptor, and Take finds an event's folder by the watch number that Add stored.
 */
#include "events.h"

#include <cstring>

#include <cerrno>
#include <csignal>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {
sigset_t TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

sigset_t savedMask;
} // namespace

int OpenSignalEvents() {
    const sigset_t set = TerminationSignals();
    // Without the block a signal would take its default action and end the program instead of
    // waiting in the descriptor.
    if (pthread_sigmask(SIG_BLOCK, &set, &savedMask) != 0)
        return -1;
    const int fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0)
        pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
    return fd;
}

int TakeSignal(int fd) {
    signalfd_siginfo info{};
    const ssize_t got = read(fd, &info, sizeof info);
    return got == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

void CloseSignalEvents(int fd) {
    if (fd < 0)
        return;
    close(fd);
    // A signal still pending is delivered here if the former mask lets it through.
    pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
}

DirWatch::DirWatch() : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {}

DirWatch::~DirWatch() {
    if (fd_ >= 0)
        close(fd_);
}

Result<void> DirWatch::Add(const std::string& dir) {
    // The constructor cannot report a failure, so it comes out at the first Add.
    if (fd_ < 0)
        return Fail(std::strerror(EMFILE));
    const int wd = inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM);
    if (wd < 0)
        return Fail(std::strerror(errno));
    dirs_.emplace_back(wd, dir);
    return Done();
}

std::vector<DirEvent> DirWatch::Take() {
    std::vector<DirEvent> events;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        // The descriptor does not block, so an empty queue gives -1 and ends the loop.
        if (got <= 0)
            return events;
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            // A record is the header plus len bytes of padded name; moving on first keeps the
            // continue below from looping on one record.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            // Events without a name concern the watched folder itself or the queue, not an entry.
            if (e->len == 0)
                continue;
            for (const auto& [wd, dir] : dirs_)
                if (wd == e->wd)
                    events.push_back({dir + "/" + e->name, (e->mask & (IN_CREATE | IN_MOVED_TO)) != 0});
        }
    }
}
