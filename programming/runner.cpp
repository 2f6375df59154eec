#include "runner.h"

#include <cstdint>

#include "controls.h"
#include "msgbox.h"
#include "process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <string_view>
#include <vector>

namespace {
constexpr int32_t kMaxTextLength = kLogBufferSize - 1; // chars; the last one stays zero
constexpr size_t kReadChunk = 4096;                    // bytes per read, at most
// A full buffer drops old text until this much is free, so that long output
// costs one move of the buffer (and one full refill of the view) per this many
// characters, not per line or byte.
constexpr int32_t kRoomAfterDrop = kLogBufferSize / 4; // chars

constexpr std::string_view kRowStart = "Writing | ";
constexpr std::string_view kReadRowStart = "Reading | "; // avrdude's read-back when it verifies
constexpr std::string_view kRowEnd = "# | ";
constexpr std::string_view kLastWords = "Thank you.";

using Clock = std::chrono::steady_clock;
// How often a waiting runner looks whether the programmer has exited.
constexpr int kTickMs = 50;
// After the programmer exited: at most this many reads of what its pipe still holds
// (a pipe holds 64 KiB; more means someone else keeps writing into it).
constexpr int kDrainReads = 64;

// avrdude 7.1 never ends when the line hangs up in the middle of a write (a pulled
// USB adapter): it spins on the dead port and goes silent. A board that stops
// answering makes it print "programmer is not responding" every ~5 s for ever, so
// output alone is no sign of progress: the marks of its progress rows are
// (ProgrammerLimits).

enum class Rule { None, Silence, Mark, FirstRow, Exit, ExitAfterDone };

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

// What one run has seen of its output and shown of it.
struct RunState {
    explicit RunState(RunLog& log) : r(log) {}
    RunLog& r;
    bool counting = false;   // inside a "Writing | " row
    bool barDue = false;     // counting was on for a byte since the bar was last set
    bool dropped = false;    // old text went since the view was last set
    bool finished = false;   // the text ends with "Thank you."
    bool reading = false;    // inside a "Reading | " row
    bool sweep = false;      // the bar follows the reading row's marks, not MarkCounter
    int32_t readMarks = 1;   // marks of the current reading row, counted as MarkCounter is
    bool viewFilled = false; // the view shows the text of LogBuffer up to shownLength
    int32_t shownLength = 0;
    // Supervision: a "Writing | " or "Reading | " row was ever begun, and a row
    // moved (began or got a mark) in the chunk being stored.
    bool rowSeen = false;
    bool moved = false;
};

// A "Writing | " or "Reading | " row is open.
bool RowOpen(const RunState& run) {
    return run.counting || run.reading;
}

// A reading row (avrdude verifying what it wrote) sweeps the bar a second time from
// its start, so the bar does not stand still at full while the read-back takes as
// long as the write; a writing row hands the bar back to MarkCounter.
void FollowReadingRow(char c, RunState& run) {
    const auto TextEndsWith = [&run](std::string_view m) { return ::TextEndsWith(run.r.LogBuffer, m); };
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
    const auto TextEndsWith = [&LogBuffer](std::string_view m) { return ::TextEndsWith(LogBuffer, m); };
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

// Stores a chunk byte by byte, so every marker position is seen, up to and
// including "Thank you."; hands the stored part to the view's stream.
void Take(const char* chunk, ptrdiff_t size, LogView& log, RunState& run) {
    ptrdiff_t used = 0;
    while (used < size && !run.finished)
        StoreByte(chunk[used++], run);
    if (used > 0) {
        run.r.output.Feed(std::string_view(chunk, static_cast<size_t>(used)));
        log.Output(std::string_view(chunk, static_cast<size_t>(used)));
    }
}

std::string Duration(int ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string NoteFor(Rule rule, const ProgrammerLimits& limits) {
    switch (rule) {
    case Rule::Silence:
        return "the programmer printed nothing for " + Duration(limits.silenceMs) +
               " and was stopped. Is the board still connected?";
    case Rule::Mark:
        return "the programmer's progress row did not move for " + Duration(limits.markMs) +
               " and the programmer was stopped. Does the board still answer?";
    case Rule::FirstRow:
        return "the programmer began no progress row within " + Duration(limits.firstRowMs) +
               " of its start and was stopped. Does the board answer, and do the settings name -c stk500v1?";
    case Rule::Exit:
        return "the programmer's output ended, but it did not exit within " + Duration(limits.exitMs) +
               " and was stopped.";
    case Rule::ExitAfterDone:
        return "the programmer said it was done, but did not exit within " + Duration(limits.exitMs) +
               " and was stopped.";
    case Rule::None:
        break;
    }
    return {};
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

// Reads the programmer's output as it comes and watches it by one set of rules
// (ProgrammerLimits). Its exit code once it has exited: what its pipe already
// holds is read first, whoever else still holds the pipe. A rule that fires stops
// its process group, notes why in the log, and the run fails (-1).
int Supervise(int fd, pid_t pid, RunLog& r, LogView& log, ProgressBar& bar) {
    const ProgrammerLimits& limits = r.limits;
    RunState run(r);
    char chunk[kReadChunk];
    const auto start = Clock::now();
    auto lastByte = start, lastMove = start, quietSince = start;
    bool outputOpen = true; // the pipe's end has not come
    for (;;) {
        if (int code = 0; ChildEnded(pid, code)) {
            for (int i = 0; i < kDrainReads && outputOpen && WaitReadable(fd, 0); ++i) {
                const ptrdiff_t got = ReadChildOutput(fd, chunk, sizeof chunk);
                if (got <= 0)
                    outputOpen = false;
                else
                    Take(chunk, got, log, run);
            }
            ShowProgress(log, bar, run);
            StopLeftoversOf(pid);
            return code;
        }

        const auto now = Clock::now();
        Rule rule = Rule::None;
        Clock::time_point deadline = Clock::time_point::max();
        const auto consider = [&](Clock::time_point at, Rule r) {
            if (at < deadline) {
                deadline = at;
                rule = r;
            }
        };
        const auto ms = [](int n) { return std::chrono::milliseconds(n); };
        if (!outputOpen || run.finished) {
            consider(quietSince + ms(limits.exitMs), run.finished ? Rule::ExitAfterDone : Rule::Exit);
        } else {
            consider(lastByte + ms(limits.silenceMs), Rule::Silence);
            if (RowOpen(run))
                consider(lastMove + ms(limits.markMs), Rule::Mark);
            if (!run.rowSeen)
                consider(start + ms(limits.firstRowMs), Rule::FirstRow);
        }
        if (now >= deadline) {
            Note(NoteFor(rule, limits), log, run);
            ShowProgress(log, bar, run);
            StopChild(pid);
            return -1; // a stopped run never counts as a success
        }
        const int wait = static_cast<int>(
            std::min<int64_t>(kTickMs, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1));
        if (!outputOpen) {
            poll(nullptr, 0, wait);
            continue;
        }
        if (!WaitReadable(fd, wait))
            continue;
        const ptrdiff_t got = ReadChildOutput(fd, chunk, sizeof chunk);
        const auto readAt = Clock::now();
        if (got <= 0) { // the end, or an error that on a pipe can only repeat
            outputOpen = false;
            if (!run.finished)
                quietSince = readAt;
            continue;
        }
        lastByte = readAt;
        if (run.finished)
            continue; // after "Thank you." nothing more is shown; the pipe must not fill up
        run.moved = false;
        Take(chunk, got, log, run);
        if (run.moved)
            lastMove = readAt;
        if (run.finished)
            quietSince = readAt;
        ShowProgress(log, bar, run);
    }
}

// Why the programmer did not start, in the log below the run's blank start, so the
// "Write Error!!" that follows has its reason next to it.
void NoteStartFailure(const std::vector<std::string>& args, int error, RunLog& r, LogView& log, ProgressBar& bar) {
    std::string note = args.empty() || args[0].empty() ? std::string("the programmer") : args[0];
    if (error == ENOENT)
        note += " was not found (looked for in this program's folder and on PATH, never in the current "
                "folder). Install it with: sudo apt-get install avrdude";
    else
        note += " could not be started: " + std::string(std::strerror(error));
    RunState run(r);
    Note(note, log, run);
    ShowProgress(log, bar, run);
}

void ShowMessage(RunLog& r, std::string_view text, std::string_view caption) {
    if (r.message)
        r.message(text, caption);
    else
        MessageBox(text, caption);
}

int RunChild(const std::vector<std::string>& args, OutputPipe& pipe, pid_t& pid, RunLog& r, LogView& log,
             ProgressBar& bar) {
    log.SetText("");
    log.RepaintNow();
    bar.SetRange(0, kDetailBarMax);
    bar.SetPos(0);
    bar.RepaintNow();

    if (const int rc = StartChild(args, pipe.writeFd, pid); rc != 0) {
        r.startError = rc;
        pid = -1;
        NoteStartFailure(args, rc, r, log, bar);
        return -1;
    }
    // The child must hold the only write end, or the end of its output never comes.
    if (CloseFd(pipe.writeFd) != 0)
        ShowMessage(r, "ERROR CloseHandle", "ERROR");

    const int exitCode = Supervise(pipe.readFd, pid, r, log, bar);
    pid = -1;
    return exitCode == 0 ? 0 : -2;
}

int LimitFromEnvironment(const char* name, int current) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return current;
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    return *end == '\0' && n > 0 && n <= 24L * 3600 * 1000 ? static_cast<int>(n) : current;
}
} // namespace

void ResetMarkCounter(RunLog& run) {
    run.MarkCounter = 1;
}

void ClearLogBuffer(RunLog& run) {
    std::memset(run.LogBuffer.text, 0, sizeof run.LogBuffer.text);
    run.LogBuffer.length = 0;
}

ProgrammerLimits ProgrammerLimitsFromEnvironment(ProgrammerLimits limits) {
    limits.silenceMs = LimitFromEnvironment("KZB_SILENCE_LIMIT_MS", limits.silenceMs);
    limits.markMs = LimitFromEnvironment("KZB_MARK_LIMIT_MS", limits.markMs);
    limits.firstRowMs = LimitFromEnvironment("KZB_FIRST_ROW_LIMIT_MS", limits.firstRowMs);
    limits.exitMs = LimitFromEnvironment("KZB_EXIT_LIMIT_MS", limits.exitMs);
    return limits;
}

void AddLogNote(std::string_view line, RunLog& r, LogView& log) {
    RunState run(r);
    Note(line, log, run);
}

int RunProgrammer(const std::vector<std::string>& args, RunLog& r, LogView& log, ProgressBar& detailBar) {
    r.startError = 0;
    r.output = OutputEvidence{};
    OutputPipe pipe;
    pid_t pid = -1;
    int result = -1;
    try {
        if (const int rc = CreateOutputPipe(pipe); rc != 0) {
            r.startError = rc;
            ShowMessage(r, "ERROR CreatePipe", "ERROR");
            return -1;
        }
        result = RunChild(args, pipe, pid, r, log, detailBar);
    } catch (...) {
        // A control that throws must not leave the child unreaped.
        if (pid > 0) {
            CloseFd(pipe.writeFd);
            result = WaitForExitDiscarding(pid, pipe.readFd) == 0 ? 0 : -2;
        }
    }
    CloseFd(pipe.writeFd);
    CloseFd(pipe.readFd);
    r.output.Finish();
    return result;
}
