// One-shot timers by id and posted commands for a window, on the Qt event loop.
// Setting a timer that is armed replaces it. A posted command is delivered after
// the handler that posted it has returned, through a queued invocation.
#pragma once
#include <functional>
#include <map>
#include <memory>

#include "controls.h"

class QObject;
class QTimer;

class QtTimerHost : public TimerHost {
public:
    using Handler = std::function<void(int id)>;
    // Timers and posted commands live as long as this object: none is delivered
    // after it is gone.
    QtTimerHost(Handler onTimer, Handler onCommand);
    ~QtTimerHost() override;

    void SetTimer(int id, int ms) override;
    void KillTimer(int id) override;
    void PostCommand(int id) override;

    bool IsArmed(int id) const;

private:
    std::unique_ptr<QObject> context_; // parent of the timers, target of posted commands
    Handler onTimer_, onCommand_;
    std::map<int, QTimer*> timers_;
};
