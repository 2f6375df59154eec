#include "batch_view.h"

#include <algorithm>

#include <csignal>

#include "display_width.h"
#include "protocol.h"
#include "string_table.h"
#include "terminal_size.h"

namespace {
constexpr int kBarWidth = 30;    // characters inside the overall bar on a wide terminal
constexpr int kMinBarWidth = 4; // narrower than this, the bar is left out

std::string BarText(int percent, int width) {
    const int filled = percent * width / 100;
    return "[" + std::string(filled, '#') + std::string(width - filled, ' ') + "]";
}

// How a signal stopped the run, as its last state says.
const char* StoppedBy(int sig) {
    switch (sig) {
    case SIGINT:
        return "stopped by SIGINT (Ctrl-C)";
    case SIGTERM:
        return "stopped by SIGTERM";
    default:
        return "stopped by SIGHUP";
    }
}
} // namespace

BatchView::~BatchView() {
    if (stopShown_ >= 0)
        SetStopStatus(nullptr);
}

void BatchView::Label::SetText(std::string_view text) {
    text_ = text;
    if (isStage_)
        view_->StageChanged();
}

void BatchView::Bar::SetRange(int low, int high) {
    low_ = low;
    high_ = high;
}

void BatchView::Bar::SetPos(int pos) {
    if (pos == pos_)
        return;
    pos_ = pos;
    view_->ProgressChanged();
}

// The share of the bar that the window would fill; the overall bar runs 1..100, so
// its percentage is its position.
int BatchView::Bar::Percent() const {
    if (high_ <= low_ || high_ <= 0)
        return 0;
    return std::clamp(pos_, 0, high_) * 100 / high_;
}

void BatchView::Log::Output(std::string_view bytes) {
    view_->PrintOutput(bytes);
}

// Bytes of a line wait until its end; every byte is kept, NUL included. On a
// terminal a CR would return into the status line, so it is left out there.
void BatchView::PrintOutput(std::string_view bytes) {
    if (onOutput)
        onOutput(bytes);
    for (char ch : bytes) {
        if (ch == '\n')
            PrintLine();
        else if (ch != '\r' || !terminal_)
            pendingLine_ += ch;
    }
    if (terminal_)
        DrawStatus();
    else
        PublishStopStatus();
}

void BatchView::PrintLine() {
    ClearStatus();
    std::fputs("  | ", out_);
    std::fwrite(pendingLine_.data(), 1, pendingLine_.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
    pendingLine_.clear();
}

// A run's last line ("... Thank you.") has no line end; it belongs before what follows.
void BatchView::FlushPendingLine() {
    if (!pendingLine_.empty())
        PrintLine();
}

// The stage text goes back to the window's idle caption when the board is
// restarted: that is no stage, and neither line nor status line shows it as one.
void BatchView::StageChanged() {
    FlushPendingLine();
    if (onStage)
        onStage(stage.Text());
    const bool restart = stage.Text() == LoadUiText(UiText::StageIdle);
    state_ = restart ? std::string() : stage.Text();
    if (terminal_) {
        DrawStatus();
        return;
    }
    if (restart)
        std::fprintf(out_, "%s\n", std::string(protocol::kRestartLine).c_str());
    else
        std::fprintf(out_, "%s%s\n", std::string(protocol::kStageLine).c_str(), stage.Text().c_str());
    std::fflush(out_);
    PublishStopStatus();
}

void BatchView::ProgressChanged() {
    if (onPercent)
        onPercent(overall.Percent());
    if (terminal_) {
        DrawStatus();
        return;
    }
    const int percent = overall.Percent();
    if (percent != lastPlainPercent_) {
        // The pass's last line ("avrdude done.  Thank you.") has no line end yet;
        // it belongs before the progress that follows the pass.
        FlushPendingLine();
        lastPlainPercent_ = percent;
        std::fprintf(out_, "%s%d%%\n", std::string(protocol::kProgressLine).c_str(), percent);
        std::fflush(out_);
    }
    PublishStopStatus();
}

void BatchView::ClearStatus() {
    if (terminal_ && statusShown_) {
        EraseStatus(TerminalColumns(fileno(out_)));
        statusShown_ = false;
    }
}

// Back to the start of the status line and clear it. A terminal made narrower than
// the line since it was drawn has rewrapped it into several rows (tmux, VTE, konsole
// do); all of them are cleared.
void BatchView::EraseStatus(int columns) {
    std::fputs(EraseText(columns).c_str(), out_);
}

std::string BatchView::EraseText(int columns) const {
    if (!statusShown_)
        return "\r\033[K";
    std::string text = "\r";
    if (columns > 0 && shownWidth_ > columns)
        text += "\033[" + std::to_string((shownWidth_ - 1) / columns) + "A";
    return text + "\033[J";
}

// A line as wide as the terminal or wider would wrap, and the next redraw would
// clear only its last row: it is kept three columns short of the width, asked
// anew each time so that it follows resizes (one so that it never fills the row,
// two for the "^C" the terminal echoes after it on Ctrl-C). The bar narrows
// first; without room for a bar of kMinBarWidth it is left out, and only then is
// the state cut.
std::string BatchView::StatusLine(const std::string& state, int columns) const {
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d%%  ", overall.Percent());
    const std::string tail = percent + state;
    if (columns <= 3)
        return BarText(overall.Percent(), kBarWidth) + " " + tail;
    const int room = columns - 3;
    const int barWidth = std::min(kBarWidth, room - DisplayWidth(tail) - 3); // "[", "]" and a blank
    const std::string line = barWidth >= kMinBarWidth ? BarText(overall.Percent(), barWidth) + " " + tail : tail;
    return FitToWidth(line, room);
}

void BatchView::DrawStatus() {
    if (!terminal_)
        return;
    std::string state = final_;
    if (state.empty() && !state_.empty()) {
        char detailText[32];
        std::snprintf(detailText, sizeof detailText, "  detail %3d%%", detail.Percent());
        state = state_ + detailText;
    }
    ShowStatus(StatusLine(state, TerminalColumns(fileno(out_))));
    PublishStopStatus();
}

void BatchView::ShowStatus(const std::string& line) {
    const int columns = TerminalColumns(fileno(out_));
    EraseStatus(columns);
    std::fputs(line.c_str(), out_);
    std::fflush(out_);
    statusShown_ = true;
    shownWidth_ = DisplayWidth(line);
}

// The last line a signal leaves: on a terminal the status line redrawn with how
// the run was stopped in place of the stage, in a file or a pipe a summary line;
// either way after the line avrdude had begun. Made anew whenever what it shows
// changes, into the set that is not published, which is then published.
void BatchView::PublishStopStatus() {
    if (finished_)
        return;
    const int next = stopShown_ == 0 ? 1 : 0;
    StopTexts& texts = stopTexts_[next];
    const int columns = terminal_ ? TerminalColumns(fileno(out_)) : 0;
    std::string begun;
    if (!pendingLine_.empty())
        begun = (terminal_ ? EraseText(columns) : std::string()) + "  | " + pendingLine_ + "\n";
    auto make = [&](int sig) {
        if (!terminal_)
            return begun + "summary: " + StoppedBy(sig) + "\n";
        const std::string erase = begun.empty() ? EraseText(columns) : std::string();
        return erase + begun + StatusLine(StoppedBy(sig), columns) + "\n";
    };
    texts.interrupted = make(SIGINT);
    texts.terminated = make(SIGTERM);
    texts.hungUp = make(SIGHUP);
    texts.status = {fileno(out_), texts.interrupted.c_str(), texts.terminated.c_str(), texts.hungUp.c_str()};
    SetStopStatus(&texts.status);
    stopShown_ = next;
}

void BatchView::Message(std::string_view text, std::string_view caption) {
    FlushPendingLine();
    ClearStatus();
    std::fflush(out_);
    std::fprintf(err_, "kzbwriter: %.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    std::fflush(err_);
    DrawStatus();
}

void BatchView::Finish(std::string_view result) {
    if (stopShown_ >= 0)
        SetStopStatus(nullptr);
    finished_ = true;
    FlushPendingLine();
    // The last status line tells how the run ended, not the idle stage text.
    if (terminal_ && !result.empty()) {
        final_ = result;
        DrawStatus();
    }
    if (terminal_ && statusShown_) {
        std::fputc('\n', out_);
        statusShown_ = false;
    }
    std::fflush(out_);
}
