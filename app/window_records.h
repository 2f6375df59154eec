// The records of the writes made in the window: the facts of each write gathered as
// it goes (its messages, the programmer's output), its record kept when it ends.
#pragma once
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controls.h"
#include "records_commands.h"
#include "msgbox.h"
#include "write_report.h"
#include "write_job.h"

// Where the window's records go; set from the command line before the window opens.
void UseRecordsInWindow(const RecordsChoice& choice);

// The log view the write sequence prints to, passing everything on to the window's
// own view and keeping the programmer's output for the record.
class RecordingLog : public LogView {
public:
    explicit RecordingLog(LogView& shown) : shown_(shown) {}
    void Enable(bool e) override { shown_.Enable(e); }
    bool IsEnabled() const override { return shown_.IsEnabled(); }
    void SetFocus() override { shown_.SetFocus(); }
    void SetText(std::string_view text) override { shown_.SetText(text); }
    void Append(std::string_view more) override { shown_.Append(more); }
    void ScrollToEnd() override { shown_.ScrollToEnd(); }
    void RepaintNow() override { shown_.RepaintNow(); }
    void Output(std::string_view bytes) override {
        output.append(bytes);
        shown_.Output(bytes);
    }
    std::string output;

private:
    LogView& shown_;
};

// The stage text the write sequence sets, passed on to the window's own label and
// timed for the record.
class RecordingStage : public TextControl {
public:
    explicit RecordingStage(TextControl& shown) : shown_(shown) {}
    void Enable(bool e) override { shown_.Enable(e); }
    bool IsEnabled() const override { return shown_.IsEnabled(); }
    void SetFocus() override { shown_.SetFocus(); }
    void SetText(std::string_view text) override;
    std::string Text() const override { return shown_.Text(); }
    // Starts the timing afresh; the stages ended so far.
    void Restart();
    std::vector<std::pair<std::string, double>> Stages();

private:
    TextControl& shown_;
    std::string stage_;
    std::chrono::steady_clock::time_point since_;
    std::vector<std::pair<std::string, double>> stages_;
};

class WindowRecords {
public:
    WindowRecords(WriterSettings& settings, RecordingLog& log, RecordingStage& stage)
        : settings_(settings), log_(log), stage_(stage) {}
    // As a write on port (on device) starts, and once it has ended, whether it
    // succeeded or not.
    void Started(int port, const std::string& device);
    void Ended(const WriteOutcome& outcome);

private:
    WriterSettings& settings_;
    RecordingLog& log_;
    RecordingStage& stage_;
    WriteFacts facts_;
};
