/*
 * Queues work onto the context object's thread; Call also blocks until it has run or Cancel ends
 * the wait.
 */
#include "ui_thread.h"

#include <QMetaObject>
#include <QObject>

UiBridge::UiBridge() : context_(std::make_unique<QObject>()) {}

// Deleting the context drops the work still queued for it.
UiBridge::~UiBridge() = default;

void UiBridge::Post(std::function<void()> work) {
    QMetaObject::invokeMethod(context_.get(), std::move(work), Qt::QueuedConnection);
}

// Must run off the context's own thread, since the wait would block the loop that runs the work.
void UiBridge::Call(std::function<void()> work) {
    // Shared because a cancelled caller may return before the queued work sets it.
    auto ran = std::make_shared<bool>(false);
    {
        std::lock_guard lock(mutex_);
        if (cancelled_)
            return;
    }
    Post([this, ran, work = std::move(work)] {
        work();
        std::lock_guard lock(mutex_);
        *ran = true;
        done_.notify_all();
    });
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return *ran || cancelled_; });
}

void UiBridge::Cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    done_.notify_all();
}
