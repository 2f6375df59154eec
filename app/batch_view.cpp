#include "batch_view.h"

#include <algorithm>

#include "display_width.h"
#include "protocol.h"
#include "terminal_size.h"

namespace {
constexpr int kBarWidth = 30; // characters of the overall bar on a terminal

std::string BarText(int percent) {
    const int filled = percent * kBarWidth / 100;
    return "[" + std::string(filled, '#') + std::string(kBarWidth - filled, ' ') + "]";
}
} // namespace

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
    DrawStatus();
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

void BatchView::StageChanged() {
    FlushPendingLine();
    if (onStage)
        onStage(stage.Text());
    if (terminal_) {
        DrawStatus();
        return;
    }
    std::fprintf(out_, "%s%s\n", std::string(protocol::kStageLine).c_str(), stage.Text().c_str());
    std::fflush(out_);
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
    std::fputc('\r', out_);
    if (columns > 0 && shownWidth_ > columns)
        std::fprintf(out_, "\033[%dA", (shownWidth_ - 1) / columns);
    std::fputs("\033[J", out_);
}

void BatchView::DrawStatus() {
    if (!terminal_)
        return;
    char percents[64];
    std::snprintf(percents, sizeof percents, " %3d%%  ", overall.Percent());
    std::string line = BarText(overall.Percent()) + percents;
    if (!final_.empty()) {
        line += final_;
    } else {
        std::snprintf(percents, sizeof percents, "  detail %3d%%", detail.Percent());
        line += stage.Text() + percents;
    }
    ShowStatus(line);
}

// A line as wide as the terminal or wider would wrap, and the next redraw would
// clear only its last row: it is cut one column short of the width, asked anew
// each time so that it follows resizes.
void BatchView::ShowStatus(const std::string& line) {
    const int columns = TerminalColumns(fileno(out_));
    const std::string fitted = columns > 1 ? FitToWidth(line, columns - 1) : line;
    if (statusShown_)
        EraseStatus(columns);
    else
        std::fputs("\r\033[K", out_);
    std::fputs(fitted.c_str(), out_);
    std::fflush(out_);
    statusShown_ = true;
    shownWidth_ = DisplayWidth(fitted);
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
