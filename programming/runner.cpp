#include "runner.h"

#include <cstdint>

#include "controls.h"
#include "msgbox.h"
#include "process.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

LogBufferData LogBuffer{};
int32_t MarkCounter = 1;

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

int lastStartError = 0;
// avrdude 7.1 never ends when the line hangs up in the middle of a write (a pulled
// USB adapter): it spins on the dead port. Its output stops, so silence this long
// means it is stuck. A dead board still prints a line every ~5 s while it retries.
int silenceLimitMs = 60000;

enum class Output { Finished, Ended, Stalled };

bool TextEndsWith(std::string_view marker) {
    const auto n = static_cast<int32_t>(marker.size());
    return LogBuffer.length >= n && std::memcmp(LogBuffer.text + LogBuffer.length - n, marker.data(), n) == 0;
}

// Drops the oldest text until kRoomAfterDrop characters are free: whole lines, up
// to and including an LF, so a CR LF pair goes together; where the lines would not
// free enough (or there is no LF), the oldest characters up to that amount. The
// newest text stays, and with it every marker that the next byte may complete.
void MakeRoom() {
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
    bool counting = false;   // inside a "Writing | " row
    bool barDue = false;     // counting was on for a byte since the bar was last set
    bool dropped = false;    // old text went since the view was last set
    bool finished = false;   // the text ends with "Thank you."
    bool reading = false;    // inside a "Reading | " row
    bool sweep = false;      // the bar follows the reading row's marks, not MarkCounter
    int32_t readMarks = 1;   // marks of the current reading row, counted as MarkCounter is
    bool viewFilled = false; // the view shows the text of LogBuffer up to shownLength
    int32_t shownLength = 0;
};

// A reading row (avrdude verifying what it wrote) sweeps the bar a second time from
// its start, so the bar does not stand still at full while the read-back takes as
// long as the write; a writing row hands the bar back to MarkCounter.
void FollowReadingRow(char c, RunState& run) {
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
    const int32_t need = c == '\n' ? 2 : 1;
    if (LogBuffer.length + need > kMaxTextLength) {
        MakeRoom();
        run.dropped = true;
    }
    if (c == '\n')
        LogBuffer.text[LogBuffer.length++] = '\r';
    LogBuffer.text[LogBuffer.length++] = c;

    // Counted before the switch is tested: the blank that completes "Writing | " is no mark.
    if (run.counting && c == '#' && MarkCounter < INT32_MAX)
        ++MarkCounter; // stays at its largest value after 2^31 marks
    if (TextEndsWith(kRowStart))
        run.counting = true;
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
    if (run.barDue) {
        bar.SetPos(run.sweep ? run.readMarks : MarkCounter);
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

// Reads whatever the pipe holds, up to a chunk, and feeds it byte by byte, so every
// marker position is seen. Finished when the output reached "Thank you.", Ended
// when it ended without it (a read error other than EINTR ends it too: on a pipe it
// can only repeat), Stalled when the child went silent for too long.
Output ReadOutput(int fd, LogView& log, ProgressBar& bar) {
    RunState run;
    char chunk[kReadChunk];
    for (;;) {
        const ptrdiff_t got = ReadChildOutput(fd, chunk, sizeof chunk, silenceLimitMs);
        if (got == kReadTimedOut) {
            const std::string note = "\nkzbwriter: the programmer printed nothing for " +
                                     std::to_string(silenceLimitMs / 1000) +
                                     " s and was stopped. Is the board still connected?\n";
            for (char ch : note)
                StoreByte(ch, run);
            ShowProgress(log, bar, run);
            return Output::Stalled;
        }
        if (got <= 0)
            return Output::Ended;
        for (ptrdiff_t i = 0; i < got && !run.finished; ++i)
            StoreByte(chunk[i], run);
        ShowProgress(log, bar, run);
        if (run.finished)
            return Output::Finished;
    }
}

// Why the programmer did not start, in the log below the run's blank start, so the
// "Write Error!!" that follows has its reason next to it.
void NoteStartFailure(const char* commandLine, int error, LogView& log, ProgressBar& bar) {
    const std::vector<std::string> args = SplitCommandLine(commandLine != nullptr ? commandLine : "");
    const std::string program = args.empty() ? std::string("the programmer") : args[0];
    std::string note = "\nkzbwriter: " + program;
    if (error == ENOENT)
        note += " was not found (looked for in this program's folder and on PATH, never in the current "
                "folder). Install it with: sudo apt-get install avrdude\n";
    else
        note += " could not be started: " + std::string(std::strerror(error)) + "\n";
    RunState run;
    for (char ch : note)
        StoreByte(ch, run);
    ShowProgress(log, bar, run);
}

int RunChild(const char* commandLine, OutputPipe& pipe, pid_t& pid, LogView& log, ProgressBar& bar) {
    log.SetText("");
    log.RepaintNow();
    bar.SetRange(0, kDetailBarMax);
    bar.SetPos(0);
    bar.RepaintNow();

    if (const int rc = StartChild(commandLine != nullptr ? commandLine : "", pipe.writeFd, pid); rc != 0) {
        lastStartError = rc;
        pid = -1;
        NoteStartFailure(commandLine, rc, log, bar);
        return -1;
    }
    // The child must hold the only write end, or the end of its output never comes.
    if (CloseFd(pipe.writeFd) != 0)
        MessageBox("ERROR CloseHandle", "ERROR");

    const Output output = ReadOutput(pipe.readFd, log, bar);
    // After "Thank you." nothing more is shown, but the child may still print: keep
    // its pipe from filling up while we wait for it.
    int exitCode = 0;
    switch (output) {
    case Output::Finished:
        exitCode = WaitForExitDiscarding(pid, pipe.readFd);
        break;
    case Output::Ended:
        exitCode = WaitForExit(pid);
        break;
    case Output::Stalled:
        StopChild(pid);
        exitCode = -1; // a stopped run never counts as a success
        break;
    }
    pid = -1;
    return exitCode == 0 ? 0 : -2;
}
} // namespace

void ResetMarkCounter() {
    MarkCounter = 1;
}

void ClearLogBuffer() {
    std::memset(LogBuffer.text, 0, sizeof LogBuffer.text);
    LogBuffer.length = 0;
}

void SetProgrammerSilenceLimit(int ms) {
    silenceLimitMs = ms;
}

int ProgrammerStartError() {
    return lastStartError;
}

int RunProgrammer(const char* commandLine, LogView& log, ProgressBar& detailBar) {
    lastStartError = 0;
    OutputPipe pipe;
    pid_t pid = -1;
    int result = -1;
    try {
        if (const int rc = CreateOutputPipe(pipe); rc != 0) {
            lastStartError = rc;
            MessageBox("ERROR CreatePipe", "ERROR");
            return -1;
        }
        result = RunChild(commandLine, pipe, pid, log, detailBar);
    } catch (...) {
        // A control that throws must not leave the child unreaped.
        if (pid > 0) {
            CloseFd(pipe.writeFd);
            result = WaitForExitDiscarding(pid, pipe.readFd) == 0 ? 0 : -2;
        }
    }
    CloseFd(pipe.writeFd);
    CloseFd(pipe.readFd);
    return result;
}
