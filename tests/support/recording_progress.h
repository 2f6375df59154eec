// A recording front-end for a programmer run: every report but the stream is
// appended, in order, to one event list, so a test can check the order of progress
// and log updates; it also keeps the log's text as a view would show it, and the
// stream.
#pragma once
#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run_progress.h"

struct ProgressEvent {
    std::string op;   // begin, advance, replaced, appended, end
    std::string text; // of replaced and appended
    int a = 0;        // begin: the steps; advance: the position
};

class RecordingProgress : public RunProgress {
public:
    void Begin(int steps) override {
        shown_.clear();
        steps_ = steps;
        pos_ = 0;
        Add({"begin", "", steps});
    }
    void Advance(int position) override {
        pos_ = position;
        Add({"advance", "", position});
    }
    void Log(std::string_view text, LogChange change) override {
        const bool replaced = change == LogChange::Replaced;
        shown_ = replaced ? std::string(text) : shown_ + std::string(text);
        Add({replaced ? "replaced" : "appended", std::string(text)});
    }
    // Kept apart from the event list: the stream is for front-ends that print it.
    void Output(std::string_view bytes) override {
        streamed_ += bytes;
        ++outputs_;
    }
    void Note(std::string_view text) override { streamed_ += text; }
    void End() override { Add({"end", "", 0}); }

    // Runs after each event has been recorded: lets a test act at a given moment,
    // for example let a stand-in programmer go on once the progress has moved.
    std::function<void(const ProgressEvent&)> onEvent;

    // The log's text as a view shows it now (blank from each Begin on).
    const std::string& Shown() const { return shown_; }
    // Every byte of output and every note, and how many Output calls brought the bytes.
    const std::string& Streamed() const { return streamed_; }
    size_t OutputCalls() const { return outputs_; }
    int Pos() const { return pos_; }
    int Steps() const { return steps_; }
    const std::vector<ProgressEvent>& Events() const { return events_; }
    std::vector<ProgressEvent> Events(size_t from) const {
        return {events_.begin() + static_cast<std::ptrdiff_t>(std::min(from, events_.size())), events_.end()};
    }
    std::vector<std::string> Ops(size_t from = 0) const {
        std::vector<std::string> out;
        for (const auto& e : Events(from))
            out.push_back(e.op);
        return out;
    }
    // The progress's positions in order, from event `from` on: 0 at each Begin.
    std::vector<int> Positions(size_t from = 0) const {
        std::vector<int> out;
        for (const auto& e : Events(from))
            if (e.op == "begin" || e.op == "advance")
                out.push_back(e.op == "begin" ? 0 : e.a);
        return out;
    }
    void Clear() { events_.clear(); }

private:
    void Add(ProgressEvent e) {
        events_.push_back(std::move(e));
        if (onEvent)
            onEvent(events_.back());
    }

    std::vector<ProgressEvent> events_;
    std::string shown_, streamed_;
    size_t outputs_ = 0;
    int pos_ = 0, steps_ = 0;
};
