/*
 * Runs timers and posted commands on the caller's thread: the setters only fill a map of deadlines
 * and a queue, and RunUntilIdle alone calls the handlers.
 */
#include "event_loop.h"

#include "tick.h"

void EventLoop::SetTimer(int id, int ms) { due_[id] = TickCount() + static_cast<uint32_t>(ms); }

void EventLoop::KillTimer(int id) { due_.erase(id); }

void EventLoop::PostCommand(int id) { posted_.push_back(id); }

void EventLoop::RunUntilIdle() {
    for (;;) {
        if (!posted_.empty()) {
            const int id = posted_.front();
            posted_.pop_front();
            onCommand_(id);
            continue;
        }
        if (due_.empty())
            return;
        auto next = due_.begin();
        const uint32_t now = TickCount();
        // Comparing signed distances from now keeps the order right when the tick counter wraps:
        // at now 0xFFFFFFF0, a deadline of 0x10 is 32 ahead, not long past.
        for (auto it = due_.begin(); it != due_.end(); ++it)
            if (static_cast<int32_t>(it->second - now) < static_cast<int32_t>(next->second - now))
                next = it;
        const int32_t wait = static_cast<int32_t>(next->second - now);
        if (wait > 0) {
            SleepMs(static_cast<uint32_t>(wait));
            continue;
        }
        // One-shot: disarmed before the handler runs, which may arm other timers.
        const int id = next->first;
        due_.erase(next);
        onTimer_(id);
    }
}
