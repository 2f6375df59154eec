// The run's LogBuffer as the runner fills it: every byte stored with LF as CR LF,
// the oldest lines dropped when it is full, and the markers of avrdude's rows and
// its last words followed byte by byte.
#include <cstring>

#include "run_output.h"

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
    if (line.size() <= kClosingMiddle.size() ||
        line.substr(line.size() - kClosingMiddle.size()) != kClosingMiddle)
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

void Append(char c, RunState& run) {
    LogBufferData& LogBuffer = run.r.LogBuffer;
    const int32_t need = c == '\n' ? 2 : 1;
    if (LogBuffer.length + need > kMaxTextLength) {
        MakeRoom(LogBuffer);
        run.dropped = true;
    }
    if (c == '\n')
        LogBuffer.text[LogBuffer.length++] = '\r';
    LogBuffer.text[LogBuffer.length++] = c;
}

// What the text completed with the byte just stored.
struct Ends {
    bool writingRow; // "Writing | "
    bool readingRow; // "Reading | "
    bool rowEnd;     // "# | ", looked for only while a row is open
};

// A writing row's marks count on MarkCounter, the bar's position. Counted before
// the switch is tested: the blank that completes "Writing | " is no mark.
void FollowWritingRow(char c, const Ends& ends, RunState& run) {
    int32_t& MarkCounter = run.r.MarkCounter;
    if (run.counting && c == '#' && MarkCounter < INT32_MAX)
        ++MarkCounter; // stays at its largest value after 2^31 marks
    if (ends.writingRow)
        run.counting = true;
    if (run.counting) {
        if (ends.rowEnd)
            run.counting = false;
        run.barDue = true;
    }
}

// A reading row (avrdude verifying what it wrote) sweeps the bar a second time from
// its start, so the bar does not stand still at full while the read-back takes as
// long as the write; a writing row hands the bar back to MarkCounter.
void FollowReadingRow(char c, const Ends& ends, RunState& run) {
    if (run.reading && c == '#')
        ++run.readMarks;
    if (ends.readingRow) {
        run.reading = true;
        run.sweep = true;
        run.readMarks = 1;
    } else if (ends.writingRow) {
        run.sweep = false;
    }
    if (run.reading) {
        if (ends.rowEnd)
            run.reading = false;
        run.barDue = true;
    }
}

// "programmer is not responding", for the supervision, and the closing line.
void FollowLastWords(char c, RunState& run) {
    if (c == 'g' && TextEndsWith(run.r.LogBuffer, kUnanswered))
        ++run.unanswered;
    if (c == '.' && EndsWithClosingLine(run.r.LogBuffer))
        run.finished = true;
}
} // namespace

void StoreByte(char c, RunState& run) {
    const bool rowOpen = RowOpen(run);
    Append(c, run);
    const LogBufferData& LogBuffer = run.r.LogBuffer;
    // A byte that begins a row ends with "g | ", so no row ends with it.
    const Ends ends{TextEndsWith(LogBuffer, kRowStart), TextEndsWith(LogBuffer, kReadRowStart),
                    rowOpen && TextEndsWith(LogBuffer, kRowEnd)};
    FollowWritingRow(c, ends, run);
    FollowReadingRow(c, ends, run);
    // For the supervision: a row moved when it got a mark or began.
    if ((rowOpen && c == '#') || ends.writingRow || ends.readingRow)
        run.moved = true;
    if (ends.writingRow || ends.readingRow)
        run.rowSeen = true;
    FollowLastWords(c, run);
}
} // namespace run_output

void ResetMarkCounter(RunLog& run) {
    run.MarkCounter = 1;
}

void ClearLogBuffer(RunLog& run) {
    std::memset(run.LogBuffer.text, 0, sizeof run.LogBuffer.text);
    run.LogBuffer.length = 0;
}
