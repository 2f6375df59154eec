#include "run_output.h"
#include "text.h"

#include <cstring>
#include <string>

namespace run_output {
namespace {
constexpr int32_t kMaxTextLength = kLogBufferSize - 1; // chars; the last one stays zero
// A full buffer drops old text until this much is free, so that long output
// costs one move of the buffer (and one full refill of the view) per this many
// characters, not per line or byte.
constexpr int32_t kRoomAfterDrop = kLogBufferSize / 4; // chars

constexpr std::string_view kRowStart = "Writing | ";
constexpr std::string_view kReadRowStart = "Reading | "; // avrdude's read-back when it verifies
constexpr std::string_view kRowEnd = "# | ";
constexpr std::string_view kLastWords = "Thank you.";

bool TextEndsWith(const LogBufferData& LogBuffer, std::string_view marker) {
    const auto n = static_cast<int32_t>(marker.size());
    return LogBuffer.length >= n && std::memcmp(LogBuffer.text + LogBuffer.length - n, marker.data(), n) == 0;
}

// Drops the oldest text until kRoomAfterDrop characters are free: whole lines, up
// to and including an LF, so a CR LF pair goes together; where the lines would not
// free enough (or there is no LF), the oldest characters up to that amount. The
// newest text stays, and with it every marker that the next byte may complete.
void MakeRoom(LogBufferData& LogBuffer) {
    const int32_t length = LogBuffer.length;
    const int32_t wanted = length - (kMaxTextLength - kRoomAfterDrop); // at least this many go
    int32_t drop = 0;
    while (drop < wanted) {
        const void* lf = std::memchr(LogBuffer.text + drop, '\n', length - drop);
        if (lf == nullptr) {
            drop = wanted;
            break;
        }
        drop = static_cast<int32_t>(static_cast<const char*>(lf) - LogBuffer.text) + 1;
    }
    std::memmove(LogBuffer.text, LogBuffer.text + drop, length - drop);
    std::memset(LogBuffer.text + length - drop, 0, drop);
    LogBuffer.length = length - drop;
}



// A reading row (avrdude verifying what it wrote) sweeps the bar a second time from
// its start, so the bar does not stand still at full while the read-back takes as
// long as the write; a writing row hands the bar back to MarkCounter.
void FollowReadingRow(char c, RunState& run) {
    const auto TextEndsWith = [&run](std::string_view m) { return run_output::TextEndsWith(run.r.LogBuffer, m); };
    if (run.reading && c == '#')
        ++run.readMarks;
    if (TextEndsWith(kReadRowStart)) {
        run.reading = true;
        run.sweep = true;
        run.readMarks = 1;
    } else if (TextEndsWith(kRowStart)) {
        run.sweep = false;
    }
    if (run.reading) {
        if (TextEndsWith(kRowEnd))
            run.reading = false;
        run.barDue = true;
    }
}

void StoreByte(char c, RunState& run) {
    LogBufferData& LogBuffer = run.r.LogBuffer;
    int32_t& MarkCounter = run.r.MarkCounter;
    const auto TextEndsWith = [&LogBuffer](std::string_view m) { return run_output::TextEndsWith(LogBuffer, m); };
    const int32_t need = c == '\n' ? 2 : 1;
    if (LogBuffer.length + need > kMaxTextLength) {
        MakeRoom(LogBuffer);
        run.dropped = true;
    }
    if (c == '\n')
        LogBuffer.text[LogBuffer.length++] = '\r';
    LogBuffer.text[LogBuffer.length++] = c;

    // Counted before the switch is tested: the blank that completes "Writing | " is no mark.
    if (run.counting && c == '#' && MarkCounter < INT32_MAX)
        ++MarkCounter; // stays at its largest value after 2^31 marks
    if (RowOpen(run) && c == '#')
        run.moved = true;
    if (TextEndsWith(kRowStart))
        run.counting = true;
    if (TextEndsWith(kRowStart) || TextEndsWith(kReadRowStart))
        run.rowSeen = run.moved = true;
    if (run.counting) {
        if (TextEndsWith(kRowEnd))
            run.counting = false;
        run.barDue = true;
    }
    FollowReadingRow(c, run);
    if (TextEndsWith(kLastWords))
        run.finished = true;
}

} // namespace

// Once per chunk read. The view gets the whole text the first time in a run (it
// was blanked, and an earlier pass's text comes first) and after old text was
// dropped; otherwise only what is new, which costs the same whatever came before.
void ShowProgress(LogView& log, ProgressBar& bar, RunState& run) {
    const LogBufferData& LogBuffer = run.r.LogBuffer;
    if (run.barDue) {
        bar.SetPos(run.sweep ? run.readMarks : run.r.MarkCounter);
        bar.RepaintNow();
        run.barDue = false;
    }
    const std::string_view text(LogBuffer.text, LogBuffer.length);
    if (!run.viewFilled || run.dropped)
        log.SetText(text);
    else if (LogBuffer.length > run.shownLength)
        log.Append(text.substr(run.shownLength));
    else
        return;
    run.viewFilled = true;
    run.dropped = false;
    run.shownLength = LogBuffer.length;
    log.ScrollToEnd();
    log.RepaintNow();
}

void Take(const char* chunk, ptrdiff_t size, LogView& log, RunState& run) {
    ptrdiff_t used = 0;
    while (used < size && !run.finished)
        StoreByte(chunk[used++], run);
    if (used > 0) {
        run.r.output.Feed(std::string_view(chunk, static_cast<size_t>(used)));
        log.Output(std::string_view(chunk, static_cast<size_t>(used)));
    }
}

void Note(std::string_view line, LogView& log, RunState& run) {
    const LogBufferData& LogBuffer = run.r.LogBuffer;
    // On a line of its own, whatever the programmer left unfinished.
    const bool midLine = LogBuffer.length > 0 && LogBuffer.text[LogBuffer.length - 1] != '\n';
    const std::string text = (midLine ? "\n" : "") + std::string("kzbwriter: ") + std::string(line) + "\n";
    for (char ch : text)
        StoreByte(ch, run);
    log.Output(text);
}
} // namespace run_output

void ResetMarkCounter(RunLog& run) {
    run.MarkCounter = 1;
}

void ClearLogBuffer(RunLog& run) {
    std::memset(run.LogBuffer.text, 0, sizeof run.LogBuffer.text);
    run.LogBuffer.length = 0;
}

void AddLogNote(std::string_view line, RunLog& r, LogView& log) {
    run_output::RunState run(r);
    // A note is the program's line; the names in it (image files) are escaped.
    Note(EscapeControls(line), log, run);
}

