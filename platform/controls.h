// The dialog's controls as the window's and the batch mode's code acts on them.
// The window implements them on Qt widgets, the batch mode on the terminal. All
// texts are UTF-8.
#pragma once
#include <string>
#include <string_view>

class Control {
public:
    virtual ~Control() = default;
    virtual void Enable(bool enabled) = 0;
    virtual bool IsEnabled() const = 0;
    virtual void SetFocus() = 0;
};

// Push buttons and static texts.
class TextControl : public Control {
public:
    virtual void SetText(std::string_view text) = 0;
    virtual std::string Text() const = 0;
};

class ProgressBar : public Control {
public:
    virtual void SetRange(int low, int high) = 0;
    virtual void SetPos(int pos) = 0;
    virtual int Pos() const = 0;
    // Paints the bar at once: during a pass no event loop runs.
    virtual void RepaintNow() = 0;
};

// The read-only log view. Its text is the captured programmer output with CR LF
// line ends; the view decides how it shows them.
class LogView : public Control {
public:
    virtual void SetText(std::string_view text) = 0;
    // Same result as SetText(Text() + more), without re-laying out the whole text.
    virtual void Append(std::string_view more) = 0;
    virtual void ScrollToEnd() = 0;
    virtual void RepaintNow() = 0;
    // Every byte the programmer printed, as it was read and before it is stored
    // (LF not yet CR LF), and the program's own notes: for views that print a
    // stream (the batch mode) or keep it (the window's record).
    virtual void Output(std::string_view /*bytes*/) {}
};

class ComboBox : public Control {
public:
    virtual void AddString(std::string_view text) = 0;
    virtual int Count() const = 0;
    // Index counted from 0; -1 when nothing is selected.
    virtual int CurSel() const = 0;
    virtual void SetCurSel(int index) = 0;
};

// One-shot timers by id and commands posted to the dialog's own queue.
class TimerHost {
public:
    virtual ~TimerHost() = default;
    virtual void SetTimer(int id, int ms) = 0;
    virtual void KillTimer(int id) = 0;
    // Delivered after the current handler has returned, like a posted WM_COMMAND.
    virtual void PostCommand(int id) = 0;
};
