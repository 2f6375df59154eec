#include "run_output.h"
#include "text.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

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
constexpr std::string_view kUnanswered = "programmer is not responding";
constexpr std::string_view kLastWords = "Thank you.";
// avrdude's closing line is "avrdude done.  Thank you." ("%s done.  Thank you."
// with its program name): the last words count only as a line of their own, or
// after that one word and " done.  ". Inside another line (a path holding them,
// which avrdude echoes) they are no end.
constexpr std::string_view kClosingMiddle = " done.  ";

bool TextEndsWith(const LogBufferData& LogBuffer, std::string_view marker) {
    const auto n = static_cast<int32_t>(marker.size());
    return LogBuffer.length >= n && std::memcmp(LogBuffer.text + LogBuffer.length - n, marker.data(), n) == 0;
}

// The text ends with the closing line: the last words, alone on their line or
// after "<name> done.  ".
bool EndsWithClosingLine(const LogBufferData& LogBuffer) {
    if (!TextEndsWith(LogBuffer, kLastWords))
        return false;
    const std::string_view text(LogBuffer.text, static_cast<size_t>(LogBuffer.length));
    const size_t lf = text.rfind('\n');
    std::string_view line = text.substr(lf == std::string_view::npos ? 0 : lf + 1);
    line.remove_suffix(kLastWords.size());
    if (line.empty())
        return true;
    if (line.size() <= kClosingMiddle.size() || line.substr(line.size() - kClosingMiddle.size()) != kClosingMiddle)
        return false;
    const std::string_view name = line.substr(0, line.size() - kClosingMiddle.size());
    return name.find_first_of(" \t/") == std::string_view::npos;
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
    if (c == 'g' && TextEndsWith(kUnanswered))
        ++run.unanswered;
    if (c == '.' && EndsWithClosingLine(LogBuffer))
        run.finished = true;
}

} // namespace

// Once per chunk read. The log goes whole the first time in a run (its view was
// blanked, and an earlier pass's text comes first) and after old text was dropped;
// otherwise only what is new, which costs the same whatever came before. Notes
// posted meanwhile go in first, where the output has no line open.
void ShowProgress(RunProgress& progress, RunState& run) {
    const LogBufferData& LogBuffer = run.r.LogBuffer;
    if (!RowOpen(run) && (LogBuffer.length == 0 || LogBuffer.text[LogBuffer.length - 1] == '\n'))
        TakePosted(progress, run);
    if (run.barDue) {
        progress.Advance(run.sweep ? run.readMarks : run.r.MarkCounter);
        run.barDue = false;
    }
    const std::string_view text(LogBuffer.text, LogBuffer.length);
    if (!run.viewFilled || run.dropped)
        progress.Log(text, LogChange::Replaced);
    else if (LogBuffer.length > run.shownLength)
        progress.Log(text.substr(run.shownLength), LogChange::Appended);
    else
        return;
    run.viewFilled = true;
    run.dropped = false;
    run.shownLength = LogBuffer.length;
}

// A note posted meanwhile goes in right after the first line that ends with no
// progress row open, in the middle of the chunk if need be; the stream gets the
// chunk around it, and the evidence only the programmer's bytes.
void Take(const char* chunk, ptrdiff_t size, RunProgress& progress, RunState& run) {
    ptrdiff_t used = 0, passed = 0;
    const auto passOn = [&] {
        if (used > passed) {
            const std::string_view part(chunk + passed, static_cast<size_t>(used - passed));
            run.r.output.Feed(part);
            progress.Output(part);
            passed = used;
        }
    };
    while (used < size && !run.finished) {
        const char c = chunk[used++];
        StoreByte(c, run);
        if (c == '\n' && !RowOpen(run) && run.r.posted.waiting.load(std::memory_order_relaxed)) {
            passOn();
            TakePosted(progress, run);
        }
    }
    passOn();
}

bool TakePosted(RunProgress& progress, RunState& run) {
    std::vector<std::string> lines;
    {
        std::lock_guard hold(run.r.posted.lock);
        lines.swap(run.r.posted.lines);
        run.r.posted.waiting = false;
    }
    for (const std::string& line : lines)
        Note(line, progress, run);
    return !lines.empty();
}

void Note(std::string_view line, RunProgress& progress, RunState& run) {
    const LogBufferData& LogBuffer = run.r.LogBuffer;
    // On a line of its own, whatever the programmer left unfinished.
    const bool midLine = LogBuffer.length > 0 && LogBuffer.text[LogBuffer.length - 1] != '\n';
    const std::string text = (midLine ? "\n" : "") + std::string("kzbwriter: ") + std::string(line) + "\n";
    for (char ch : text)
        StoreByte(ch, run);
    progress.Note(text);
}
} // namespace run_output

void ResetMarkCounter(RunLog& run) {
    run.MarkCounter = 1;
}

void ClearLogBuffer(RunLog& run) {
    std::memset(run.LogBuffer.text, 0, sizeof run.LogBuffer.text);
    run.LogBuffer.length = 0;
}

void AddLogNote(std::string_view line, RunLog& r, RunProgress& progress) {
    run_output::RunState run(r);
    TakePosted(progress, run); // what came first stands first
    // A note is the program's line; the names in it (image files) are escaped.
    Note(EscapeControls(line), progress, run);
}

void PostLogNote(RunLog& r, std::string line) {
    std::lock_guard hold(r.posted.lock);
    r.posted.lines.push_back(std::move(line));
    r.posted.waiting = true;
}

bool TakePostedNotes(RunLog& r, RunProgress& progress) {
    run_output::RunState run(r);
    return TakePosted(progress, run);
}

