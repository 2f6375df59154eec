// What the write engine shows as it goes: its stages, the overall bar, its
// messages, and each avrdude run's progress (run_progress.h). The window forwards
// each call to its controls on its own thread; the batch mode prints them.
#pragma once
#include <string_view>

#include "run_progress.h"

class WriteObserver : public RunProgress {
public:
    virtual void Stage(std::string_view text) = 0;
    virtual void Progress(int value) = 0; // the overall bar, 1 to 100
    // A message for the user; returns once the user has seen it (the success
    // message is answered before the board is restarted).
    virtual void Message(std::string_view text, std::string_view caption) = 0;
    // A run of avrdude that writes the board begins: from now on the board may be
    // half-written when the write stops.
    virtual void Writing() {}
};
