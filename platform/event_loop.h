// A small event loop for running the dialog's handlers without a window: one-shot
// timers by id and posted commands, delivered on the calling thread.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>

#include "controls.h"

class EventLoop : public TimerHost {
public:
    using Handler = std::function<void(int id)>;
    EventLoop(Handler onTimer, Handler onCommand) : onTimer_(std::move(onTimer)), onCommand_(std::move(onCommand)) {}

    void SetTimer(int id, int ms) override;
    void KillTimer(int id) override;
    void PostCommand(int id) override;

    // Delivers posted commands first, then the earliest timer once it is due,
    // sleeping until then; returns when nothing is armed or posted any more.
    void RunUntilIdle();

private:
    Handler onTimer_, onCommand_;
    std::map<int, uint32_t> due_; // timer id -> tick at which it fires
    std::deque<int> posted_;
};
