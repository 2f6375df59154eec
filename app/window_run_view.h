// A run's progress drawn on the window's widgets, on the window's thread: the
// detail bar, and the log view with its copy of the stream for the write's record.
#pragma once
#include <string_view>

#include "controls.h"
#include "run_progress.h"

class WindowRunView : public RunProgress {
public:
    WindowRunView(LogView& log, ProgressBar& bar) : log_(log), bar_(bar) {}
    void Begin(int steps) override {
        log_.SetText("");
        log_.ScrollToEnd();
        bar_.SetRange(0, steps);
        bar_.SetPos(0);
    }
    void Advance(int position) override { bar_.SetPos(position); }
    void Log(std::string_view text, LogChange change) override {
        if (change == LogChange::Replaced)
            log_.SetText(text);
        else
            log_.Append(text);
        log_.ScrollToEnd();
    }
    void Output(std::string_view bytes) override { log_.Output(bytes); }
    void Note(std::string_view text) override { log_.Output(text); }

private:
    LogView& log_;
    ProgressBar& bar_;
};
