// Recording stand-ins for every control of the main dialog and its timer host. Every
// call that the user could see is appended to one shared event list, in order, so a
// test can assert the order of stages, progress values, messages and enabling.
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "controls.h"

struct EventLog {
    std::vector<std::string> events;
    void Add(std::string e) { events.push_back(std::move(e)); }
    // Events that start with prefix, with the prefix removed.
    std::vector<std::string> With(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e.substr(prefix.size()));
        return out;
    }
    size_t IndexOf(const std::string& e, size_t from = 0) const {
        for (size_t i = from; i < events.size(); ++i)
            if (events[i] == e)
                return i;
        return std::string::npos;
    }
};

// The Control part of every fake, on top of the interface it implements.
template <class Interface> class FakeControl : public Interface {
public:
    FakeControl(EventLog& log, std::string name) : log_(log), name_(std::move(name)) {}
    void Enable(bool enabled) override {
        enabled_ = enabled;
        log_.Add("enable:" + name_ + ":" + (enabled ? "1" : "0"));
    }
    bool IsEnabled() const override { return enabled_; }
    void SetFocus() override { log_.Add("focus:" + name_); }

protected:
    EventLog& log_;
    std::string name_;
    bool enabled_ = true;
};

class FakeText : public FakeControl<TextControl> {
public:
    using FakeControl::FakeControl;
    using FakeControl::log_;
    using FakeControl::name_;
    void SetText(std::string_view text) override {
        text_ = text;
        log_.Add(name_ + ":" + text_);
    }
    std::string Text() const override { return text_; }

private:
    std::string text_;
};

class FakeBar : public FakeControl<ProgressBar> {
public:
    using FakeControl::FakeControl;
    using FakeControl::log_;
    using FakeControl::name_;
    void SetRange(int low, int high) override { log_.Add(name_ + ".range:" + std::to_string(low) + ".." + std::to_string(high)); }
    void SetPos(int pos) override {
        pos_ = pos;
        log_.Add(name_ + ":" + std::to_string(pos));
    }
    int Pos() const override { return pos_; }
    void RepaintNow() override {}

private:
    int pos_ = 0;
};

class FakeLog : public FakeControl<LogView> {
public:
    using FakeControl::FakeControl;
    using FakeControl::log_;
    using FakeControl::name_;
    void SetText(std::string_view text) override { text_ = text; }
    void Append(std::string_view more) override { text_ += more; }
    void ScrollToEnd() override {}
    void RepaintNow() override {}
    void Output(std::string_view bytes) override { streamed_ += bytes; }
    const std::string& Shown() const { return text_; }
    const std::string& Streamed() const { return streamed_; }

private:
    std::string text_;
    std::string streamed_;
};

class FakeCombo : public FakeControl<ComboBox> {
public:
    using FakeControl::FakeControl;
    using FakeControl::log_;
    using FakeControl::name_;
    void AddString(std::string_view text) override { items_.emplace_back(text); }
    int Count() const override { return static_cast<int>(items_.size()); }
    int CurSel() const override { return sel_; }
    void SetCurSel(int index) override { sel_ = index; }

private:
    std::vector<std::string> items_;
    int sel_ = -1;
};

// Timers fire when the test says so, without waiting their 300 ms; posted commands
// run after the handler that posted them, as on the real dialog.
class FakeTimerHost : public TimerHost {
public:
    explicit FakeTimerHost(EventLog& log) : log_(log) {}
    void SetTimer(int id, int ms) override {
        armed_[id] = ms;
        log_.Add("timer:" + std::to_string(id));
    }
    void KillTimer(int id) override { armed_.erase(id); }
    void PostCommand(int id) override {
        posted_.push_back(id);
        log_.Add("post:" + std::to_string(id));
    }
    bool Armed(int id) const { return armed_.count(id) != 0; }

    // Runs armed timers and posted commands until none is left (or max steps).
    void Run(const std::function<void(int)>& onTimer, const std::function<void(int)>& onCommand, int maxSteps = 20) {
        for (int step = 0; step < maxSteps; ++step) {
            if (!posted_.empty()) {
                const int id = posted_.front();
                posted_.pop_front();
                onCommand(id);
            } else if (!armed_.empty()) {
                onTimer(armed_.begin()->first);
            } else {
                return;
            }
        }
    }

private:
    EventLog& log_;
    std::map<int, int> armed_;
    std::deque<int> posted_;
};

// The main dialog's controls that the write sequence uses, all recording into one log.
struct FakeDialog {
    EventLog log;
    FakeText flashWrite{log, "flash"}, eepromWrite{log, "eeprom"}, close{log, "close"}, write{log, "write"};
    FakeCombo port{log, "port"};
    FakeLog logView{log, "log"};
    FakeBar progress{log, "progress"};
    FakeText stage{log, "stage"};
    FakeBar detail{log, "detail"};
    FakeText details{log, "details"};
    FakeTimerHost host{log};
};
