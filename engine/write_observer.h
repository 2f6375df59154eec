// What the write engine shows as it goes. The window forwards each call to its
// controls on its own thread; the batch mode prints them.
#pragma once
#include <string_view>

class WriteObserver {
public:
    virtual ~WriteObserver() = default;
    virtual void Stage(std::string_view text) = 0;
    virtual void Progress(int value) = 0; // the overall bar, 1 to 100
    virtual void DetailRange(int low, int high) = 0;
    virtual void Detail(int position) = 0; // the detail bar, following avrdude's '#' marks
    // The run's log as the window shows it: LF stored as CR LF, the earlier pass's
    // text first. LogText replaces what is shown, LogAppend adds to it.
    virtual void LogText(std::string_view text) = 0;
    virtual void LogAppend(std::string_view more) = 0;
    // Every byte avrdude printed, as it came, and the program's own notes.
    virtual void Output(std::string_view bytes) = 0;
    // A message for the user; returns once the user has seen it (the success
    // message is answered before the board is restarted).
    virtual void Message(std::string_view text, std::string_view caption) = 0;
    // A run of avrdude that writes the board begins: from now on the board may be
    // half-written when the write stops.
    virtual void Writing() {}
};
