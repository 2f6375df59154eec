// The dialog's controls on a terminal, for the batch mode: the stage text and both
// progress bars as one status line that redraws in place on a terminal, or as plain
// lines when the output is a file or a pipe; the programmer's output line by line,
// every byte as it came, each line flushed as soon as it is complete. Messages go
// to the error stream as "kzbwriter: <caption>: <text>". A signal that stops the
// write leaves a last line that says so and by which signal.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "controls.h"
#include "interrupt.h"

class BatchView {
public:
    BatchView(FILE* out, FILE* err, bool terminal) : out_(out), err_(err), terminal_(terminal) {}
    ~BatchView();
    BatchView(const BatchView&) = delete;
    BatchView& operator=(const BatchView&) = delete;

    // Prints a message box's text; the status line is moved out of the way first.
    void Message(std::string_view text, std::string_view caption);
    // Ends the status line before the program exits; on a terminal it is drawn a
    // last time with result ("written", "failed") in place of the stage. From
    // then on a signal adds no line of its own.
    void Finish(std::string_view result = {});

    class Label : public TextControl {
    public:
        Label(BatchView* view, bool isStage) : view_(view), isStage_(isStage) {}
        void Enable(bool e) override { enabled_ = e; }
        bool IsEnabled() const override { return enabled_; }
        void SetFocus() override {}
        void SetText(std::string_view text) override;
        std::string Text() const override { return text_; }

    private:
        BatchView* view_;
        bool isStage_;
        bool enabled_ = true;
        std::string text_;
    };

    class Bar : public ProgressBar {
    public:
        explicit Bar(BatchView* view) : view_(view) {}
        void Enable(bool e) override { enabled_ = e; }
        bool IsEnabled() const override { return enabled_; }
        void SetFocus() override {}
        void SetRange(int low, int high) override;
        void SetPos(int pos) override;
        int Pos() const override { return pos_; }
        void RepaintNow() override {}
        int Percent() const;

    private:
        BatchView* view_;
        bool enabled_ = true;
        int low_ = 0, high_ = 100, pos_ = 0;
    };

    class Log : public LogView {
    public:
        explicit Log(BatchView* view) : view_(view) {}
        void Enable(bool e) override { enabled_ = e; }
        bool IsEnabled() const override { return enabled_; }
        void SetFocus() override {}
        // The stored text is the window's; the terminal gets the stream.
        void SetText(std::string_view) override {}
        void Append(std::string_view) override {}
        void ScrollToEnd() override {}
        void RepaintNow() override {}
        void Output(std::string_view bytes) override;

    private:
        BatchView* view_;
        bool enabled_ = true;
    };

    class Combo : public ComboBox {
    public:
        void Enable(bool e) override { enabled_ = e; }
        bool IsEnabled() const override { return enabled_; }
        void SetFocus() override {}
        void AddString(std::string_view) override { ++count_; }
        int Count() const override { return count_; }
        int CurSel() const override { return sel_; }
        void SetCurSel(int index) override { sel_ = index; }

    private:
        bool enabled_ = true;
        int count_ = 0, sel_ = -1;
    };

    // Called as the write goes: a new stage text, the overall percentage when it
    // changes, the programmer's bytes as they come.
    std::function<void(const std::string&)> onStage;
    std::function<void(int)> onPercent;
    std::function<void(std::string_view)> onOutput;

    Label stage{this, true};
    Label plain{this, false}; // buttons: their texts are not shown
    Bar overall{this};
    Bar detail{this};
    Log log{this};
    Combo port;

private:
    // The status line for a terminal of the given width (0: unknown): the bar
    // gives up its columns before the state does.
    std::string StatusLine(const std::string& state, int columns) const;
    std::string EraseText(int columns) const;
    void PublishStopStatus();
    void StageChanged();
    void ProgressChanged();
    void PrintOutput(std::string_view bytes);
    void FlushPendingLine();
    void PrintLine();
    void ClearStatus();
    void DrawStatus();
    void ShowStatus(const std::string& line);
    void EraseStatus(int columns);

    // What a signal writes: two sets, one published while the other is made.
    struct StopTexts {
        std::string interrupted, terminated, hungUp;
        StopStatus status;
    };
    StopTexts stopTexts_[2];
    int stopShown_ = -1; // the set published; -1: none

    FILE* out_;
    FILE* err_;
    bool terminal_;
    bool statusShown_ = false;
    int lastPlainPercent_ = -1;
    std::string pendingLine_;
    std::string final_; // the run's result, once it has ended
    bool finished_ = false;
    std::string state_; // the stage shown; empty while the board is restarted
    int shownWidth_ = 0; // columns of the status line on the screen
};
