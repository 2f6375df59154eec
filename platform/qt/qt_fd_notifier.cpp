/*
 * Ties a read notifier on a descriptor to a handler; destroying the object ends the watching.
 */
#include "qt_fd_notifier.h"

#include <QSocketNotifier>

struct FdNotifier::Impl {
    QSocketNotifier notifier;
    Impl(int fd) : notifier(fd, QSocketNotifier::Read) {}
};

FdNotifier::FdNotifier(int fd, std::function<void()> handler) : d_(std::make_unique<Impl>(fd)) {
    QObject::connect(&d_->notifier, &QSocketNotifier::activated, [h = std::move(handler)] {
        // Calling an empty std::function would throw.
        if (h)
            h();
    });
}

FdNotifier::~FdNotifier() = default;
