// Recording stand-ins for the log view and a progress bar. Every call is appended,
// in order, to a call list that several fakes may share, so a test can check the
// order of view and bar updates across both; the log view also keeps the text it
// would show now.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controls.h"

struct ControlCall {
    std::string control; // the fake's name
    std::string op;      // SetText, Append, ScrollToEnd, RepaintNow, SetRange, SetPos, Enable, SetFocus
    std::string text;    // of SetText and Append
    int a = 0;           // SetRange: low; SetPos: pos; Enable: 1 or 0
    int b = 0;           // SetRange: high
};

struct ControlCallLog {
    std::vector<ControlCall> calls;
    // Runs after each call has been recorded: lets a test act at a given moment,
    // for example let a stand-in programmer go on once the bar has moved.
    std::function<void(const ControlCall&)> onCall;

    void Add(ControlCall call) {
        calls.push_back(std::move(call));
        if (onCall)
            onCall(calls.back());
    }
    // The calls of one control, from index `from` of the whole list on.
    std::vector<ControlCall> Of(std::string_view control, size_t from = 0) const {
        std::vector<ControlCall> out;
        for (size_t i = from; i < calls.size(); ++i)
            if (calls[i].control == control)
                out.push_back(calls[i]);
        return out;
    }
    std::vector<std::string> Ops(std::string_view control, size_t from = 0) const {
        std::vector<std::string> out;
        for (const auto& c : Of(control, from))
            out.push_back(c.op);
        return out;
    }
};

class RecordingLogView : public LogView {
public:
    RecordingLogView() : calls_(own_), name_("log") {}
    explicit RecordingLogView(ControlCallLog& shared, std::string name = "log")
        : calls_(shared), name_(std::move(name)) {}

    void Enable(bool enabled) override {
        enabled_ = enabled;
        calls_.Add({name_, "Enable", "", enabled ? 1 : 0});
    }
    bool IsEnabled() const override { return enabled_; }
    void SetFocus() override { calls_.Add({name_, "SetFocus", ""}); }
    void SetText(std::string_view text) override {
        shown_ = text;
        calls_.Add({name_, "SetText", std::string(text)});
    }
    void Append(std::string_view more) override {
        shown_ += more;
        calls_.Add({name_, "Append", std::string(more)});
    }
    void ScrollToEnd() override { calls_.Add({name_, "ScrollToEnd", ""}); }
    void RepaintNow() override { calls_.Add({name_, "RepaintNow", ""}); }
    // Kept apart from the call list: the stream is for views that print it.
    void Output(std::string_view bytes) override {
        streamed_ += bytes;
        ++outputs_;
    }

    // The text the view shows now.
    const std::string& Shown() const { return shown_; }
    // Every byte handed to Output, and how many calls brought them.
    const std::string& Streamed() const { return streamed_; }
    size_t OutputCalls() const { return outputs_; }
    const ControlCallLog& Calls() const { return calls_; }
    std::vector<ControlCall> MyCalls(size_t from = 0) const { return calls_.Of(name_, from); }

private:
    ControlCallLog own_;
    ControlCallLog& calls_;
    std::string name_;
    std::string shown_;
    std::string streamed_;
    size_t outputs_ = 0;
    bool enabled_ = true;
};

class RecordingProgressBar : public ProgressBar {
public:
    RecordingProgressBar() : calls_(own_), name_("bar") {}
    explicit RecordingProgressBar(ControlCallLog& shared, std::string name = "bar")
        : calls_(shared), name_(std::move(name)) {}

    void Enable(bool enabled) override {
        enabled_ = enabled;
        calls_.Add({name_, "Enable", "", enabled ? 1 : 0});
    }
    bool IsEnabled() const override { return enabled_; }
    void SetFocus() override { calls_.Add({name_, "SetFocus", ""}); }
    void SetRange(int low, int high) override {
        low_ = low;
        high_ = high;
        calls_.Add({name_, "SetRange", "", low, high});
    }
    void SetPos(int pos) override {
        pos_ = pos;
        calls_.Add({name_, "SetPos", "", pos});
    }
    int Pos() const override { return pos_; }
    void RepaintNow() override { calls_.Add({name_, "RepaintNow", ""}); }

    int Low() const { return low_; }
    int High() const { return high_; }
    // Every position set, in order, from index `from` of the whole call list on.
    std::vector<int> Positions(size_t from = 0) const {
        std::vector<int> out;
        for (const auto& c : calls_.Of(name_, from))
            if (c.op == "SetPos")
                out.push_back(c.a);
        return out;
    }
    const ControlCallLog& Calls() const { return calls_; }
    std::vector<ControlCall> MyCalls(size_t from = 0) const { return calls_.Of(name_, from); }

private:
    ControlCallLog own_;
    ControlCallLog& calls_;
    std::string name_;
    int low_ = 0, high_ = 100, pos_ = 0;
    bool enabled_ = true;
};
