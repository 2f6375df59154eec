#include "runner.h"

#include <cstdint>

#include "process.h"
#include "tick.h"
#include "run_output.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {
using namespace run_output;
constexpr size_t kReadChunk = 4096; // bytes per read, at most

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

enum class Rule { None, LineLost, Silence, Mark, FirstRow, Exit, ExitAfterDone, Unanswered, Run };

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
    case Rule::Unanswered:
        return "the programmer kept saying for " + Duration(limits.unansweredMs) +
               " that the board's boot loader does not answer (\"programmer is not responding\") and was stopped. "
               "Does the board still answer? Switch it off and on and write it again.";
    case Rule::Run:
        return "the programmer ran for " + Duration(limits.runMs) +
               ", far longer than this run's bytes need at the line's speed, and was stopped.";
    case Rule::LineLost: // said in the line watch's own words
    case Rule::None:
        break;
    }
    return {};
}

// What the supervision has seen of a run, by the clock.
struct Watch {
    explicit Watch(Clock::time_point now) : start(now), lastByte(now), lastMove(now), quietSince(now), lastLook(now) {}
    Clock::time_point start, lastByte, lastMove, quietSince, lastLook;
    // The first and the last "not responding" of the streak the output is in.
    bool inStreak = false;
    Clock::time_point streakStart, streakLast;
    bool outputOpen = true; // the pipe's end has not come
};

struct Stop {
    Clock::time_point at = Clock::time_point::max();
    Rule rule = Rule::None;
};

std::chrono::milliseconds Ms(int n) {
    return std::chrono::milliseconds(n);
}

// The first rule to fire, and when.
Stop NextStop(const Watch& w, const RunState& run, const ProgrammerLimits& limits, bool lineLost) {
    Stop stop;
    const auto consider = [&stop](Clock::time_point at, Rule rule) {
        if (at < stop.at)
            stop = {at, rule};
    };
    if (lineLost)
        consider(Clock::time_point::min(), Rule::LineLost); // before any limit
    if (!w.outputOpen || run.finished) {
        consider(w.quietSince + Ms(limits.exitMs), run.finished ? Rule::ExitAfterDone : Rule::Exit);
    } else {
        consider(w.lastByte + Ms(limits.silenceMs), Rule::Silence);
        if (RowOpen(run))
            consider(w.lastMove + Ms(limits.markMs), Rule::Mark);
        if (!run.rowSeen)
            consider(w.start + Ms(limits.firstRowMs), Rule::FirstRow);
        if (w.inStreak && w.streakLast - w.streakStart >= Ms(limits.unansweredMs))
            consider(w.streakLast, Rule::Unanswered);
    }
    if (limits.runMs > 0)
        consider(w.start + Ms(limits.runMs), Rule::Run);
    return stop;
}

// A chunk read at `at`: its bytes taken, and what they show marked on the clock.
void TakeChunk(const char* chunk, ptrdiff_t got, Clock::time_point at, Watch& w, RunState& run, RunProgress& progress) {
    w.lastByte = at;
    if (run.finished)
        return; // after "Thank you." nothing more is shown; the pipe must not fill up
    run.moved = false;
    run.unanswered = 0;
    Take(chunk, got, progress, run);
    if (run.moved)
        w.lastMove = at;
    if (run.unanswered > 0) {
        if (!w.inStreak || at - w.streakLast > Ms(run.r.limits.unansweredMs))
            w.streakStart = at;
        w.inStreak = true;
        w.streakLast = at;
    }
    if (run.finished)
        w.quietSince = at;
    ShowProgress(progress, run);
}

// Once the child has exited: what its pipe already holds, whoever else still holds
// the pipe.
void TakeWhatIsLeft(int fd, char* chunk, Watch& w, RunState& run, RunProgress& progress) {
    for (int i = 0; i < kDrainReads && w.outputOpen && WaitReadable(fd, 0); ++i) {
        const ptrdiff_t got = ReadChildOutput(fd, chunk, kReadChunk);
        if (got <= 0)
            w.outputOpen = false;
        else
            Take(chunk, got, progress, run);
    }
    ShowProgress(progress, run);
}

// The one place where a running programmer is stopped: reads its output as it
// comes and watches it by one set of rules (ProgrammerLimits) and the board's line
// (RunLog::lineWatch). Its exit code once it has exited. A rule that fires stops
// its process group, notes why in the log, and the run fails (-1).
int Supervise(int fd, pid_t pid, RunLog& r, RunProgress& progress) {
    RunState run(r);
    char chunk[kReadChunk];
    Watch w(Clock::now());
    for (;;) {
        if (int code = 0; ChildEnded(pid, code)) {
            TakeWhatIsLeft(fd, chunk, w, run, progress);
            StopLeftoversOf(pid);
            return code;
        }
        const auto now = Clock::now();
        std::string lost; // what became of the board's line, once it is gone
        if (r.lineWatch && now - w.lastLook >= Ms(kTickMs)) {
            w.lastLook = now;
            lost = r.lineWatch();
        }
        const Stop stop = NextStop(w, run, r.limits, !lost.empty());
        if (now >= stop.at) {
            (stop.rule == Rule::LineLost ? r.lineLost : r.stopped) = true;
            Note(stop.rule == Rule::LineLost ? lost + ": the programmer was stopped." : NoteFor(stop.rule, r.limits),
                 progress, run);
            ShowProgress(progress, run);
            StopChild(pid);
            return -1; // a stopped run never counts as a success
        }
        const int wait = static_cast<int>(
            std::min<int64_t>(kTickMs, std::chrono::duration_cast<std::chrono::milliseconds>(stop.at - now).count() + 1));
        if (!w.outputOpen) {
            SleepMs(static_cast<uint32_t>(wait));
            continue;
        }
        if (!WaitReadable(fd, wait))
            continue;
        const ptrdiff_t got = ReadChildOutput(fd, chunk, sizeof chunk);
        const auto readAt = Clock::now();
        if (got > 0) {
            TakeChunk(chunk, got, readAt, w, run, progress);
        } else { // the end, or an error that on a pipe can only repeat
            w.outputOpen = false;
            if (!run.finished)
                w.quietSince = readAt;
        }
    }
}

// Why the programmer did not start, in the log below the run's blank start, so the
// "Write Error!!" that follows has its reason next to it.
void NoteStartFailure(const std::vector<std::string>& args, const StartFailure& failure, RunLog& r,
                      RunProgress& progress) {
    const std::string name = args.empty() || args[0].empty() ? std::string("the programmer") : args[0];
    const std::string note =
        failure.notFound ? ProgrammerNotFoundText(name) : name + " could not be started: " + failure.reason;
    RunState run(r);
    Note(note, progress, run);
    ShowProgress(progress, run);
}

int RunChild(const std::vector<std::string>& args, OutputPipe& pipe, pid_t& pid, RunLog& r, RunProgress& progress) {
    progress.Begin(kDetailBarMax);
    if (std::optional<StartFailure> failed = StartChild(args, pipe.writeFd, pid)) {
        r.startFailure = std::move(failed);
        pid = -1;
        NoteStartFailure(args, *r.startFailure, r, progress);
        progress.End();
        return -1;
    }
    // The child must hold the only write end, or the end of its output never comes.
    if (CloseFd(pipe.writeFd) != 0)
        r.setupError = "ERROR CloseHandle";

    const int exitCode = Supervise(pipe.readFd, pid, r, progress);
    pid = -1;
    progress.End();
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

std::string ProgrammerNotFoundText(const std::string& name) {
    return name + " was not found (looked for in this program's folder and on PATH, never in the current "
                  "folder). Install it with: sudo apt-get install avrdude";
}

ProgrammerLimits ProgrammerLimitsFromEnvironment(ProgrammerLimits limits) {
    limits.silenceMs = LimitFromEnvironment("KZB_SILENCE_LIMIT_MS", limits.silenceMs);
    limits.markMs = LimitFromEnvironment("KZB_MARK_LIMIT_MS", limits.markMs);
    limits.firstRowMs = LimitFromEnvironment("KZB_FIRST_ROW_LIMIT_MS", limits.firstRowMs);
    limits.exitMs = LimitFromEnvironment("KZB_EXIT_LIMIT_MS", limits.exitMs);
    limits.unansweredMs = LimitFromEnvironment("KZB_UNANSWERED_LIMIT_MS", limits.unansweredMs);
    limits.runMs = LimitFromEnvironment("KZB_RUN_LIMIT_MS", limits.runMs);
    return limits;
}

int RunProgrammer(const std::vector<std::string>& args, RunLog& r, RunProgress& progress) {
    r.startFailure.reset();
    r.setupError.clear();
    r.stopped = false;
    r.lineLost = false;
    r.output = OutputEvidence{};
    for (const std::string& text : r.named)
        r.output.Ignore(text);
    OutputPipe pipe;
    pid_t pid = -1;
    int result = -1;
    try {
        if (Result<> piped = CreateOutputPipe(pipe); !piped) {
            r.startFailure = StartFailure{false, piped.Reason()};
            r.setupError = "ERROR CreatePipe";
            return -1;
        }
        result = RunChild(args, pipe, pid, r, progress);
    } catch (...) {
        // A front-end that throws must not leave the child unreaped.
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
