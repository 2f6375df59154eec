#include "batch_view.h"

#include <algorithm>

#include "protocol.h"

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
    if (terminal_) {
        DrawStatus();
        return;
    }
    std::fprintf(out_, "%s%s\n", std::string(protocol::kStageLine).c_str(), stage.Text().c_str());
    std::fflush(out_);
}

void BatchView::ProgressChanged() {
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
        std::fputs("\r\033[K", out_);
        statusShown_ = false;
    }
}

void BatchView::DrawStatus() {
    if (!terminal_)
        return;
    std::fprintf(out_, "\r\033[K%s %3d%%  %s  detail %3d%%", BarText(overall.Percent()).c_str(), overall.Percent(),
                 stage.Text().c_str(), detail.Percent());
    std::fflush(out_);
    statusShown_ = true;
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

void BatchView::Finish() {
    FlushPendingLine();
    if (terminal_ && statusShown_) {
        std::fputc('\n', out_);
        statusShown_ = false;
    }
    std::fflush(out_);
}
