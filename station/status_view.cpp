#include "status_view.h"

#include "display_width.h"
#include "terminal_size.h"

StationView::StationView(FILE* out) : out_(out), terminal_(IsTerminal(out)) {}

void StationView::ClearStatus() {
    if (terminal_ && shown_ > 0)
        std::fprintf(out_, "\033[%dA\033[J", shown_);
    shown_ = 0;
}

void StationView::DrawStatus() {
    if (!terminal_)
        return;
    ClearStatus();
    // A line that wrapped would take two rows, and the next redraw would clear one.
    const int columns = TerminalColumns(out_);
    for (const std::string& line : status_) {
        std::fprintf(out_, "%s\n", (columns > 1 ? FitToWidth(line, columns - 1) : line).c_str());
        ++shown_;
    }
    std::fflush(out_);
}

void StationView::SetStatus(std::vector<std::string> lines) {
    status_ = std::move(lines);
    DrawStatus();
}

void StationView::Print(const std::string& line) {
    ClearStatus();
    std::fprintf(out_, "%s\n", line.c_str());
    DrawStatus();
    std::fflush(out_);
}

void StationView::Error(const std::string& text) {
    ClearStatus();
    // The erase sequence sits in the buffer of out_; flushed first, it reaches a shared terminal
    // before the error text does.
    std::fflush(out_);
    std::fprintf(stderr, "kzbwriter: %s\n", text.c_str());
    std::fflush(stderr);
    DrawStatus();
}
