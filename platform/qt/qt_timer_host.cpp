/*
 * Keeps one reusable QTimer per id and queues commands, both bound to a context object whose
 * deletion ends delivery.
 */
#include "qt_timer_host.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

QtTimerHost::QtTimerHost(Handler onTimer, Handler onCommand)
    : context_(std::make_unique<QObject>()), onTimer_(std::move(onTimer)), onCommand_(std::move(onCommand)) {}

// Deleting the context deletes its timers and drops the commands still queued for it.
QtTimerHost::~QtTimerHost() = default;

void QtTimerHost::SetTimer(int id, int ms) {
    // A new id gets a null entry here; the reference lets the timer made below land in the map.
    QTimer*& timer = timers_[id];
    if (!timer) {
        timer = new QTimer(context_.get());
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, context_.get(), [this, id] { onTimer_(id); });
    }
    // Starting an active timer restarts it with the new interval, so the earlier deadline is
    // dropped.
    timer->start(ms);
}

void QtTimerHost::KillTimer(int id) {
    if (auto it = timers_.find(id); it != timers_.end())
        it->second->stop();
}

void QtTimerHost::PostCommand(int id) {
    QMetaObject::invokeMethod(
        context_.get(), [this, id] { onCommand_(id); }, Qt::QueuedConnection);
}

bool QtTimerHost::IsArmed(int id) const {
    auto it = timers_.find(id);
    return it != timers_.end() && it->second->isActive();
}
