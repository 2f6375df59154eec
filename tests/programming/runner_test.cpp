// The programmer runner against tiny stand-in programmers: shell scripts that
// print exact bytes and exit with a chosen code.
#include "runner.h"

#include "recording_progress.h"
#include "msgbox.h"
#include "process.h"
#include "script_dir.h"
#include "process_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;

int OpenFdCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.Path().empty());
        ClearLogBuffer(run);
        ResetMarkCounter(run);
        previous_ = SetMessageBoxHandler([this](std::string_view text, std::string_view caption) {
            boxes.push_back(std::string(caption) + ": " + std::string(text));
        });
    }
    void TearDown() override { SetMessageBoxHandler(previous_); }

    int Run(const std::string& commandLine) { return RunProgrammer(SplitCommandLine(commandLine), run, progress); }
    int RunScript(const std::string& body) { return Run(dir.WriteScript("programmer", body)); }
    std::string Text() const { return std::string(run.LogBuffer.text, run.LogBuffer.length); }

    void ExpectBufferInvariant() const {
        EXPECT_GE(run.LogBuffer.length, 0);
        EXPECT_LE(run.LogBuffer.length, kLogBufferSize - 1);
        for (int i = std::max(run.LogBuffer.length, 0); i < kLogBufferSize; ++i)
            if (run.LogBuffer.text[i] != 0) {
                ADD_FAILURE() << "non-zero byte at " << i << " past length " << run.LogBuffer.length;
                break;
            }
    }

    // A run begins with a blank log and its progress at 0 of 0..52, and ends once;
    // every report between is a position, or the log's text whole or what came at
    // its end.
    void ExpectRunShape(size_t from = 0) {
        const auto e = progress.Events(from);
        ASSERT_GE(e.size(), 2u);
        EXPECT_EQ(e.front().op, "begin");
        EXPECT_EQ(e.front().a, kDetailBarMax);
        EXPECT_EQ(e.back().op, "end");
        for (size_t i = 1; i + 1 < e.size(); ++i)
            EXPECT_TRUE(e[i].op == "advance" || e[i].op == "replaced" || (e[i].op == "appended" && !e[i].text.empty()))
                << i << ": " << e[i].op;
    }

    ScriptDir dir;
    RunLog run;
    RecordingProgress progress;
    std::vector<std::string> boxes;

private:
    MessageBoxHandler previous_;
};

struct OutputCase {
    const char* name;
    const char* script;    // the stand-in programmer's shell commands
    std::string_view text; // run.LogBuffer afterwards, starting empty
    int result;
    int marks;  // run.MarkCounter afterwards, reset to 1 before
    int barPos; // the bar's last position
    int32_t marksBefore = 1;
};

const OutputCase kOutputCases[] = {
    {"LF becomes CR LF", "printf 'abc\\ndef\\n'", "abc\r\ndef\r\n", 0, 1, 0},
    {"CR LF becomes CR CR LF", "printf 'a\\r\\nb'", "a\r\r\nb", 0, 1, 0},
    {"one row of three marks", "printf 'Writing | ### | 100%%\\n'", "Writing | ### | 100%\r\n", 0, 4, 4},
    {"a later row counts on, reading rows do not count",
     "printf 'Writing | ## | \\nReading | #### | \\nWriting | ### | \\n'",
     "Writing | ## | \r\nReading | #### | \r\nWriting | ### | \r\n", 0, 6, 6},
    // avrdude's read-back sweeps the bar again from its start; run.MarkCounter keeps
    // the written marks.
    {"a reading row sweeps the bar again", "printf 'Writing | #### | \\n'; printf 'Reading | ## | \\n'",
     "Writing | #### | \r\nReading | ## | \r\n", 0, 5, 3},
    {"marks outside a row", "printf '### #\\n#'", "### #\r\n#", 0, 1, 0},
    {"row end without row start", "printf 'x# | # | \\n'", "x# | # | \r\n", 0, 1, 0},
    {"row split over many writes", "printf 'Writ'; printf 'ing | #'; printf '#'; printf '# | 100%%'",
     "Writing | ### | 100%", 0, 4, 4},
    {"marks after the row ended", "printf 'Writing | # | ##'", "Writing | # | ##", 0, 2, 2},
    {"reading stops at the full stop", "printf 'avrdude done.  Thank you.\\n\\nmore\\n'",
     "avrdude done.  Thank you.", 0, 1, 0},
    // The last words inside another line (a folder that avrdude echoes) are no end.
    {"last words inside a path", "printf 'avrdude: reading input file /tmp/Thank you./flash.hex\\n'; "
     "printf 'avrdude: and a line after Thank you.\\navrdude done.  Thank you.\\n'",
     "avrdude: reading input file /tmp/Thank you./flash.hex\r\navrdude: and a line after Thank you.\r\n"
     "avrdude done.  Thank you.", 0, 1, 0},
    {"nothing printed, exit 0", "exit 0", "", 0, 1, 0},
    {"exit 1", "printf 'x\\n'; exit 1", "x\r\n", -2, 1, 0},
    {"exit code after Thank you.", "printf 'Thank you.\\n'; exit 3", "Thank you.", -2, 1, 0},
    {"killed by a signal", "printf 'x'; kill -9 $$", "x", -2, 1, 0},
    {"stdout and stderr in order", "printf 'a\\n'; printf 'b\\n' >&2; printf 'c\\n'; printf 'd\\n' >&2",
     "a\r\nb\r\nc\r\nd\r\n", 0, 1, 0},
    // More than a pipe holds after the last words: the child must not block.
    {"flood after Thank you.", "printf 'Thank you.'; head -c 300000 /dev/zero; exit 0", "Thank you.", 0, 1,
     0},
    // After 2^31 marks the count stays at its largest value instead of overflowing.
    {"count saturates", "printf 'Writing | ### | \\n'", "Writing | ### | \r\n", 0, INT32_MAX, INT32_MAX,
     INT32_MAX - 1},
};

TEST_F(RunnerTest, OutputTable) {
    for (const auto& c : kOutputCases) {
        SCOPED_TRACE(c.name);
        ClearLogBuffer(run);
        ResetMarkCounter(run);
        run.MarkCounter = c.marksBefore;
        progress.Clear();
        const size_t from = 0;
        const int fdsBefore = OpenFdCount();

        EXPECT_EQ(RunScript(c.script), c.result);

        EXPECT_EQ(Text(), c.text);
        EXPECT_EQ(run.MarkCounter, c.marks);
        EXPECT_EQ(progress.Pos(), c.barPos);
        EXPECT_EQ(progress.Shown(), Text());
        ExpectBufferInvariant();
        ExpectRunShape(from);
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(OpenFdCount(), fdsBefore);
    }
}

// A child prints each piece only after the runner has moved the bar for the one
// before, so the order of updates is fixed: each mark must move the bar and show
// in the view as it arrives, not at the end of the output.
TEST_F(RunnerTest, BarAndViewFollowEachMarkAsItArrives) {
    const std::string fifo = dir / "ack";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int ack = open(fifo.c_str(), O_RDWR | O_CLOEXEC); // read-write: never blocks
    ASSERT_GE(ack, 0);
    progress.onEvent = [&](const ProgressEvent& e) {
        if (e.op == "advance" && e.a > 0) {
            EXPECT_EQ(write(ack, "\n", 1), 1);
        }
    };
    // Should the runner never move the bar, release the child after a while so the
    // test fails instead of hanging.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) {
            EXPECT_EQ(write(ack, "\n\n\n\n", 4), 4);
        }
    });
    const std::string wait = "read a < '" + fifo + "'; ";
    const int result = RunScript("printf 'Writing | '; " + wait + "printf '#'; " + wait + "printf '#'; " +
                                 wait + "printf '#'; " + wait + "printf ' | \\n'");
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_one();
    watchdog.join();
    close(ack);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(progress.Positions(), (std::vector<int>{0, 1, 2, 3, 4, 4}));
    std::vector<std::string> updates;
    for (const auto& e : progress.Events())
        if (e.op == "begin" || e.op == "replaced" || e.op == "appended")
            updates.push_back(e.op + ":" + e.text);
    EXPECT_EQ(updates, (std::vector<std::string>{"begin:", "replaced:Writing | ", "appended:#", "appended:#",
                                                 "appended:#", "appended: | \r\n"}));
    EXPECT_EQ(run.MarkCounter, 4);
    ExpectRunShape();
}

// Even when our own standard input is a pipe, the child reads /dev/null and a
// "cat" in it ends at once.
TEST_F(RunnerTest, ChildStdinIsDevNull) {
    int ours[2];
    ASSERT_EQ(pipe(ours), 0);
    const int savedStdin = dup(STDIN_FILENO);
    ASSERT_EQ(dup2(ours[0], STDIN_FILENO), STDIN_FILENO);
    close(ours[1]); // an inherited stdin would give the child EOF too, not a hang
    const int result = RunScript("cat; readlink /proc/$$/fd/0");
    if (savedStdin >= 0) {
        dup2(savedStdin, STDIN_FILENO);
        close(savedStdin);
    } else {
        close(STDIN_FILENO);
    }
    close(ours[0]);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(Text(), "/dev/null\r\n");
}

// The log says what is missing and how to get it; the caller shows "Write Error!!".
TEST_F(RunnerTest, ProgramNotFound) {
    const int fdsBefore = OpenFdCount();
    EXPECT_EQ(Run("kzb-no-such-programmer -p m128"), -1);
    ASSERT_TRUE(run.startFailure);
    EXPECT_TRUE(run.startFailure->notFound);
    EXPECT_TRUE(boxes.empty());
    EXPECT_NE(progress.Shown().find("kzbwriter: kzb-no-such-programmer was not found"), std::string::npos)
        << progress.Shown();
    EXPECT_NE(progress.Shown().find("sudo apt-get install avrdude"), std::string::npos) << progress.Shown();
    EXPECT_EQ(progress.Shown(), Text());
    ExpectBufferInvariant();
    EXPECT_EQ(progress.Ops(), (std::vector<std::string>{"begin", "replaced", "end"}));
    EXPECT_EQ(progress.Positions(), (std::vector<int>{0}));
    EXPECT_EQ(progress.Steps(), kDetailBarMax);
    EXPECT_EQ(run.setupError, "");
    EXPECT_EQ(OpenFdCount(), fdsBefore);
}

TEST_F(RunnerTest, NoPipeShowsMessageAndStartsNothing) {
    const std::string marker = dir / "ran";
    const std::string script = dir.WriteScript("programmer", "touch '" + marker + "'");
    const int fdsBefore = OpenFdCount();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // With the limit at the lowest free descriptor, no new one can be made.
    const int lowestFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    // Nothing in the window below may touch an object with a vtable: the
    // sanitizers' type checks need descriptors of their own.
    std::vector<std::string> shown;
    const auto fixtureHandler =
        SetMessageBoxHandler([&shown](std::string_view text, std::string_view caption) {
            shown.push_back(std::string(caption) + ": " + std::string(text));
        });
    RunProgress& p = progress;
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const std::vector<std::string> args{script};
    const int result = RunProgrammer(args, run, p);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    SetMessageBoxHandler(fixtureHandler);

    EXPECT_EQ(result, -1);
    ASSERT_TRUE(run.startFailure);
    EXPECT_FALSE(run.startFailure->notFound);
    EXPECT_EQ(run.startFailure->reason, std::strerror(EMFILE));
    // The runner shows nothing itself: its caller shows the set-up error where the
    // write's messages go.
    EXPECT_EQ(run.setupError, "ERROR CreatePipe");
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_TRUE(progress.Events().empty());
    EXPECT_EQ(OpenFdCount(), fdsBefore);
}

// The stand-in's second after its last words is what is tested: the runner waits
// for its end.
TEST_F(RunnerTest, WaitsForChildThatGoesOnAfterThankYou) {
    const auto start = Clock::now();
    EXPECT_EQ(RunScript("printf 'Thank you.\\n'; sleep 1; exit 3"), -2);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(950));
    EXPECT_EQ(Text(), "Thank you.");
}

// Once the last words are in, the child's end decides, not the end of the output,
// which a process the child left behind may hold open much longer.
// avrdude spins for ever on a line that hung up mid-write; its silence is the sign.
TEST_F(RunnerTest, SilentChildIsStoppedAndFails) {
    run.limits.silenceMs = 300;
    const int result = RunScript("printf 'Writing | ##'; exec sleep 30");
    run.limits.silenceMs = 60000;
    EXPECT_EQ(result, -2);
    const std::string log(run.LogBuffer.text, run.LogBuffer.length);
    EXPECT_EQ(log.rfind("Writing | ##", 0), 0u);
    EXPECT_NE(log.find("printed nothing for"), std::string::npos);
    EXPECT_EQ(run.MarkCounter, 3);
}

// Output that keeps coming, however slowly, is never cut off.
TEST_F(RunnerTest, SlowButSteadyOutputIsNotStopped) {
    run.limits.silenceMs = 1500; // each gap 0.3 s, all of them 3 s
    const int result = RunScript("for i in 1 2 3 4 5 6 7 8 9 10; do printf '#'; sleep 0.3; done; exit 0");
    run.limits.silenceMs = 60000;
    EXPECT_EQ(result, 0);
}

TEST_F(RunnerTest, DescendantHoldingOutputDoesNotDelayEnd) {
    const std::string pidFile = dir / "pid";
    const auto start = Clock::now();
    EXPECT_EQ(RunScript("printf 'Thank you.'; sleep 30 & echo $! > '" + pidFile + "'; exit 0"), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
    pid_t sleeper = 0;
    std::ifstream(pidFile) >> sleeper;
    if (sleeper > 0)
        kill(sleeper, SIGTERM);
}

// Stuck programmers, each stopped by one rule with the limits made small; and
// programmers that end or move in time, which no rule may stop. Every stand-in
// that would run for ever gives up after about 30 s with exit 0, so a runner
// without the rule reports a success. "{pids}" is a file the stand-in writes the
// pids of its group into (its own and the processes it started); a TERM that the
// stand-in ignores is ignored by what it starts too.
struct StopCase {
    const char* name;
    const char* script;
    ProgrammerLimits limits;
    int result;
    const char* note; // a piece of the note in the log; nullptr: no note
};

constexpr ProgrammerLimits kLong{60000, 60000, 90000, 10000};

// clang-format off
const StopCase kStopCases[] = {
    // A board that stops answering mid-write: avrdude retries and says so every ~5 s.
    {"not responding inside a row",
     "echo $$ > {pids}; printf 'Writing | ###'; i=0; while [ $i -lt 300 ]; do sleep 0.1; "
     "printf 'avrdude: stk500_recv(): programmer is not responding\\n'; i=$((i+1)); done; exit 0",
     {60000, 700, 90000, 10000}, -2, "progress row did not move for 700 ms"},
    // The same before the first row (or a loader that speaks another protocol).
    {"not responding before any row",
     "echo $$ > {pids}; i=0; while [ $i -lt 300 ]; do sleep 0.1; "
     "printf 'avrdude: stk500_getsync() attempt 1 of 10: not in sync\\n'; i=$((i+1)); done; exit 0",
     {60000, 60000, 700, 10000}, -2, "began no progress row within 700 ms"},
    {"silent inside a row", "echo $$ > {pids}; printf 'Writing | ##'; sleep 30; exit 0",
     {700, 60000, 90000, 10000}, -2, "printed nothing for 700 ms"},
    {"done but does not exit", "echo $$ > {pids}; printf 'avrdude done.  Thank you.\\n\\n'; sleep 30; exit 0",
     {60000, 60000, 90000, 700}, -2, "said it was done, but did not exit within 700 ms"},
    {"closes its output and sleeps", "echo $$ > {pids}; printf 'Writing | # | 100%%\\n'; exec >&- 2>&-; sleep 30; exit 0",
     {60000, 60000, 90000, 700}, -2, "output ended, but it did not exit within 700 ms"},
    // SIGTERM is not enough: SIGKILL follows, for the whole group.
    {"ignores SIGTERM, with a child",
     "trap '' TERM; sh -c 'echo $$ >> {pids}; exec sleep 30' & echo $$ >> {pids}; "
     "printf 'Writing | #'; sleep 30; exit 0",
     {700, 60000, 90000, 10000}, -2, "printed nothing for 700 ms"},
    // Exited: its code decides at once, although its child still holds the pipe.
    {"exit 0, child holds the pipe", "sleep 30 & echo $! > {pids}; printf 'Writing | # | 100%%\\n'; exit 0",
     kLong, 0, nullptr},
    // Its child ignores SIGTERM and outlives it: SIGKILL follows after the grace period.
    {"exit 0, child ignores SIGTERM", "(trap '' TERM; exec sleep 30) & echo $! > {pids}; printf 'Thank you.'; exit 0",
     kLong, 0, nullptr},
    {"exit 4, child holds the pipe", "sleep 30 & echo $! > {pids}; printf 'Writing | # | \\n'; exit 4",
     kLong, -2, nullptr},
    {"Thank you., exit 0, child holds the pipe",
     "sleep 30 & echo $! > {pids}; printf 'avrdude done.  Thank you.\\n'; exit 0", kLong, 0, nullptr},
    // The board's loader no longer answers (a loader that overwrote itself): avrdude
    // says so again and again, while its row gets a mark now and then, for as long as
    // it is let.
    {"keeps saying the board does not answer",
     "echo $$ > {pids}; printf 'Writing | ###'; while :; do printf '\\navrdude: stk500_recv(): programmer is "
     "not responding\\n#'; sleep 0.2; done",
     {60000, 60000, 90000, 10000, 900, 0}, -2, "kept saying for 900 ms that the board's boot loader"},
    // Once now and then is a glitch that avrdude gets over: the run goes on to its end.
    {"says it once", "printf 'Writing | #\\navrdude: programmer is not responding\\n'; sleep 1; printf '## | 100%%\\n'",
     {60000, 60000, 90000, 10000, 900, 0}, 0, nullptr},
    // Marks that keep coming, but the run takes far longer than its bytes need.
    {"runs far past its time", "echo $$ > {pids}; printf 'Writing | '; while :; do printf '#'; sleep 0.1; done",
     {60000, 60000, 90000, 10000, 20000, 1500}, -2, "ran for 1500 ms, far longer than"},
    // Steady marks and output: no rule fires however long the whole takes.
    {"slow marks in a long row",
     "printf 'Writing | '; i=0; while [ $i -lt 12 ]; do sleep 0.25; printf '#'; i=$((i+1)); done; printf ' | 100%%\\n'",
     {60000, 2000, 90000, 10000}, 0, nullptr},
    {"first row late but in time",
     "i=0; while [ $i -lt 6 ]; do sleep 0.25; printf 'connecting\\n'; i=$((i+1)); done; printf 'Writing | # | \\n'",
     {60000, 60000, 5000, 10000}, 0, nullptr},
};
// clang-format on

TEST_F(RunnerTest, SupervisionRules) {
    const ProgrammerLimits saved = run.limits;
    for (const auto& c : kStopCases) {
        SCOPED_TRACE(c.name);
        ClearLogBuffer(run);
        ResetMarkCounter(run);
        const std::string pids = dir / "pids";
        std::filesystem::remove(pids);
        std::string script = c.script;
        for (size_t at; (at = script.find("{pids}")) != std::string::npos;)
            script.replace(at, 6, pids); // a temporary path: no blank, no quote
        run.limits = c.limits;
        const auto start = Clock::now();
        const int result = RunScript(script);
        const auto took = Clock::now() - start;
        run.limits = saved;

        EXPECT_EQ(result, c.result) << Text();
        EXPECT_LT(took, std::chrono::seconds(20)) << "waited for the stand-in's own end";
        const std::string log = Text();
        if (c.note != nullptr) {
            EXPECT_NE(log.find(std::string("\r\nkzbwriter: the programmer")), std::string::npos) << log;
            EXPECT_NE(log.find(c.note), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("kzbwriter:"), std::string::npos) << log;
        }
        EXPECT_EQ(progress.Shown(), log);
        // Nothing of its group is left running.
        std::ifstream list(pids);
        int listed = 0;
        for (pid_t pid = 0; list >> pid; ++listed)
            EXPECT_TRUE(EndsWithin(pid, std::chrono::seconds(10))) << "pid " << pid << " still runs";
        if (c.note != nullptr || std::string(c.script).find("sleep 30 &") != std::string::npos) {
            EXPECT_GT(listed, 0) << "the stand-in wrote no pids";
        }
    }
}

// The board's line gone while the programmer runs (a USB adapter pulled out): it
// is stopped at once, with its whole group, whatever its progress row shows, and
// the log says why; while the line is there, the watch changes nothing.
TEST_F(RunnerTest, ALostLineStopsTheProgrammerAtOnce) {
    const struct {
        const char* name;
        int lostAfterAsks; // the watch says the line is gone from this ask on; 0: never
        int result;
    } cases[] = {{"pulled in the middle of the row", 3, -2}, {"the line stays", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLogBuffer(run);
        const std::string pids = dir / "pids";
        std::filesystem::remove(pids);
        int asks = 0;
        run.lineWatch = [&] {
            ++asks;
            return c.lostAfterAsks > 0 && asks >= c.lostAfterAsks ? std::string("the adapter of COM5 (/dev/ttyUSB0) was unplugged")
                                                                  : std::string();
        };
        // A row that goes on for 3 s: far longer than the watch needs.
        const std::string script = "echo $$ > " + pids +
                                   "; printf 'Writing | '; i=0; while [ $i -lt 12 ]; do sleep 0.25; printf '#'; "
                                   "i=$((i+1)); done; printf ' | 100%%\\n'";
        const int result = RunScript(script);
        run.lineWatch = nullptr;
        EXPECT_EQ(result, c.result) << Text();
        EXPECT_EQ(run.lineLost, c.lostAfterAsks > 0);
        EXPECT_EQ(run.stopped, false) << "no time limit stopped it";
        const std::string log = Text();
        const size_t note = log.find("kzbwriter: the adapter of COM5 (/dev/ttyUSB0) was unplugged: the programmer was stopped.");
        EXPECT_EQ(note != std::string::npos, c.lostAfterAsks > 0) << log;
        if (c.lostAfterAsks > 0) {
            EXPECT_EQ(log.find(" | 100%"), std::string::npos) << "the row was not let run to its end\n" << log;
            EXPECT_EQ(asks, c.lostAfterAsks) << "asked again after it said the line was gone";
        } else {
            EXPECT_GT(asks, 2) << "the line is watched while the programmer runs";
        }
        std::ifstream list(pids);
        pid_t pid = 0;
        ASSERT_TRUE(list >> pid);
        EXPECT_TRUE(EndsWithin(pid, std::chrono::seconds(10))) << "pid " << pid << " still runs";
    }
}

// Every byte read reaches the view's stream, in order, as it comes: a flood of
// numbered lines, a NUL inside a line, a line without its end.
TEST_F(RunnerTest, StreamGetsEveryByte) {
    std::string expected;
    char line[32];
    for (int i = 0; i < 200000; ++i) {
        std::snprintf(line, sizeof line, "line %06d\n", i);
        expected += line;
    }
    expected += std::string("a\0b\n", 4) + "no end";
    const std::string script = "awk 'BEGIN { for (i = 0; i < 200000; i++) printf \"line %06d\\n\", i }'; "
                               "printf 'a\\000b\\n'; printf 'no end'";
    EXPECT_EQ(RunScript(script), 0);
    ASSERT_EQ(progress.Streamed().size(), expected.size());
    EXPECT_TRUE(progress.Streamed() == expected) << "bytes lost, moved or changed";
    EXPECT_GT(progress.OutputCalls(), 1u) << "handed over only at the end";
    ExpectBufferInvariant();
}

// The stream ends where the stored text ends ("Thank you."), and the runner's own
// note is in it too.
TEST_F(RunnerTest, StreamStopsAtLastWordsAndCarriesNotes) {
    EXPECT_EQ(RunScript("printf 'avrdude done.  Thank you.\\n\\nafter\\n'"), 0);
    EXPECT_EQ(progress.Streamed(), "avrdude done.  Thank you.");
    ClearLogBuffer(run);
    run.limits.silenceMs = 300;
    EXPECT_EQ(RunScript("printf 'Writing | #'; exec sleep 30"), -2);
    run.limits.silenceMs = 60000;
    const std::string& s = progress.Streamed();
    EXPECT_NE(s.find("Writing | #\nkzbwriter: the programmer printed nothing for 300 ms"), std::string::npos) << s;
}

std::string NumberedLines(int count, int width) {
    std::string out;
    char line[128];
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "line %05d %s\n", i, std::string(width, '.').c_str());
        out += line;
    }
    return out;
}

TEST_F(RunnerTest, HundredKilobytesKeepNewestWholeLines) {
    // 1600 lines of 64 bytes, then a progress row.
    const std::string lines = NumberedLines(1600, 52);
    const std::string row = "Writing | ##### | 100%\n";
    const std::string file = dir.WriteFile("flood.txt", lines);
    EXPECT_EQ(RunScript("cat '" + file + "'; printf '" + std::string("Writing | ##### | 100%%\\n") + "'"), 0);

    ExpectBufferInvariant();
    const std::string whole = WithCrLf(lines + row);
    const std::string text = Text();
    ASSERT_GE(text.size(), 2800u) << "dropped far more than needed";
    EXPECT_EQ(whole.compare(whole.size() - text.size(), text.size(), text), 0) << "not the newest text";
    EXPECT_EQ(text.rfind("line ", 0), 0u) << "a partial line was kept at the front";
    EXPECT_EQ(run.MarkCounter, 6);
    EXPECT_EQ(progress.Pos(), 6);
    EXPECT_EQ(progress.Shown(), text);
}

// The progress row arrives just as the buffer fills: the oldest lines go, the
// row's marks go on counting.
TEST_F(RunnerTest, RowAcrossOverflowCountsEveryMark) {
    std::string lines;
    for (int i = 0; i < 51; ++i)
        lines += "L" + std::to_string(100 + i) + std::string(74, '-') + "\n"; // 80 characters stored
    const std::string row = "Writing | " + std::string(50, '#') + " | 100%\n";
    const std::string file = dir.WriteFile("log.txt", lines + row);
    EXPECT_EQ(RunScript("while IFS= read -r l; do printf '%s\\n' \"$l\"; done < '" + file + "'"), 0);

    ExpectBufferInvariant();
    const std::string whole = WithCrLf(lines + row);
    const std::string text = Text();
    ASSERT_LT(text.size(), whole.size());
    EXPECT_EQ(whole.compare(whole.size() - text.size(), text.size(), text), 0) << "not the newest text";
    EXPECT_EQ(text.rfind("L1", 0), 0u) << "a partial line was kept at the front";
    EXPECT_NE(text.find(WithCrLf(row)), std::string::npos);
    EXPECT_EQ(run.MarkCounter, 51);
    EXPECT_EQ(progress.Pos(), 51);
    EXPECT_EQ(progress.Shown(), Text());
}

TEST_F(RunnerTest, LongOutputWithoutLineEndsKeepsNewest) {
    EXPECT_EQ(RunScript("head -c 100000 /dev/zero | tr '\\000' x; printf 'Writing | ## | '"), 0);
    ExpectBufferInvariant();
    const std::string text = Text();
    ASSERT_GE(text.size(), 2800u);
    EXPECT_EQ(text.substr(text.size() - 15), "Writing | ## | ");
    EXPECT_EQ(text.find_first_not_of('x'), text.size() - 15);
    EXPECT_EQ(run.MarkCounter, 3);
    EXPECT_EQ(progress.Shown(), text);
}

TEST_F(RunnerTest, QuotedArgumentsReachChild) {
    const std::string script =
        dir.WriteScript("with space/args", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done");
    EXPECT_EQ(
        Run("\"" + script + "\" \"two words\" plain a\\\"b \"\" c:\\dir\\file flash:w:\"my image.hex\""), 0);
    EXPECT_EQ(Text(),
              "[two words]\r\n[plain]\r\n[a\"b]\r\n[]\r\n[c:\\dir\\file]\r\n[flash:w:my image.hex]\r\n");
}

TEST_F(RunnerTest, ShellMetacharactersRunNothing) {
    const std::string script = dir.WriteScript("args", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done");
    const char* const tails[] = {"; touch {}",  "&& touch {}", "| touch {}",
                                 "$(touch {})", "`touch {}`",  "> {}"};
    for (const char* tail : tails) {
        SCOPED_TRACE(tail);
        ClearLogBuffer(run);
        std::string rest = tail;
        const std::string victim = dir / "victim";
        rest.replace(rest.find("{}"), 2, victim);
        EXPECT_EQ(Run(script + " " + rest), 0);
        EXPECT_FALSE(std::filesystem::exists(victim));
        std::string expected;
        std::istringstream words(rest);
        for (std::string w; words >> w;)
            expected += "[" + w + "]\r\n";
        EXPECT_EQ(Text(), expected);
    }
}

// The second pass of a write appends to the first pass's text; its log starts
// blank and then shows both.
TEST_F(RunnerTest, SecondPassShowsFirstPassTextAgain) {
    EXPECT_EQ(RunScript("printf 'flash done\\n'"), 0);
    ResetMarkCounter(run);
    const size_t secondStart = progress.Events().size();
    EXPECT_EQ(RunScript("printf 'eeprom'; printf ' done\\n'"), 0);

    EXPECT_EQ(Text(), "flash done\r\neeprom done\r\n");
    EXPECT_EQ(progress.Shown(), Text());
    ExpectRunShape(secondStart);
    const auto second = progress.Events(secondStart);
    ASSERT_GE(second.size(), 2u);
    EXPECT_EQ(second[1].op, "replaced");
    EXPECT_EQ(second[1].text.rfind("flash done\r\neeprom", 0), 0u) << second[1].text;
}
} // namespace

namespace {
// A note of the program's own handed in while the programmer runs (as the window
// does from its own thread when a close is turned away): in the log and in the
// stream on a line of its own, after the line it came in (a progress row stays
// whole), and never in what judges the pass. The stand-in programmer waits, halfway,
// until the note has been posted.
TEST_F(RunnerTest, PostedNoteGoesBelowTheLineItCameIn) {
    const std::string marks(25, '#');
    struct Case {
        const char* name;
        std::string before, after; // printed before and after the note is posted
        std::string postWhenShown; // the note is posted once the view shows this
        std::string text;          // LogBuffer afterwards, the note as NOTE
    };
    const Case cases[] = {
        {"in a progress row", "Writing | " + marks, marks + " | 100% 0.01s\n\navrdude: 16 bytes of flash written\n",
         "Writing | " + marks,
         "Writing | " + marks + marks + " | 100% 0.01s\r\nNOTE\r\n\r\navrdude: 16 bytes of flash written\r\n"},
        {"in another line", "avrdude: reading", " input file\nnext\n", "avrdude: reading",
         "avrdude: reading input file\r\nNOTE\r\nnext\r\n"},
        // At a line's end the note waits for the next line the programmer ends.
        {"between lines", "one\n", "two\nthree\n", "one", "one\r\ntwo\r\nNOTE\r\nthree\r\n"},
    };
    const std::string note = "the write goes on";
    const std::string shownNote = "kzbwriter: " + note;
    for (const Case& c : cases) {
        ClearLogBuffer(run);
        ResetMarkCounter(run);
        run.output = {};
        const std::string go = dir.Path() + "/go";
        std::filesystem::remove(go);
        bool posted = false;
        progress.onEvent = [&](const ProgressEvent&) {
            if (!posted && progress.Shown().find(c.postWhenShown) != std::string::npos) {
                posted = true;
                PostLogNote(run, note);
                std::ofstream(go).put('\n');
            }
        };
        const std::string script = "printf '%s' '" + c.before + "'\nwhile [ ! -e '" + go +
                                   "' ]; do sleep 0.01; done\nprintf '%s' '" + c.after + "'\n";
        EXPECT_EQ(RunScript(script), 0) << c.name;
        progress.onEvent = nullptr;
        ASSERT_TRUE(posted) << c.name;
        std::string want = c.text;
        want.replace(want.find("NOTE"), 4, shownNote);
        EXPECT_EQ(Text(), want) << c.name;
        EXPECT_EQ(progress.Shown(), want) << c.name << ": the view shows it too";
        EXPECT_FALSE(TakePostedNotes(run, progress)) << c.name << ": nothing left waiting";
        ExpectBufferInvariant();
    }
}

// The evidence of a row that a note waited for: the row complete, the bytes counted,
// the stream with the note below the row.
TEST_F(RunnerTest, PostedNoteLeavesTheEvidenceAsItWas) {
    const std::string go = dir.Path() + "/go";
    bool posted = false;
    progress.onEvent = [&](const ProgressEvent& e) {
        if (!posted && e.op == "advance") {
            posted = true;
            PostLogNote(run, "the write goes on");
            std::ofstream(go).put('\n');
        }
    };
    const std::string half(25, '#');
    EXPECT_EQ(RunScript("printf 'Writing | " + half + "'\nwhile [ ! -e '" + go + "' ]; do sleep 0.01; done\n"
                        "printf '" + half + " | 100%% 0.01s\\n\\navrdude: 16 bytes of flash written\\n'\n"),
              0);
    progress.onEvent = nullptr;
    ASSERT_TRUE(posted);
    run.output.Finish();
    const OutputEvidence::Counts& flash = run.output.Of(Memory::Flash);
    EXPECT_TRUE(flash.rowComplete);
    EXPECT_EQ(flash.written, 16);
    EXPECT_TRUE(run.output.Alarms().empty());
    EXPECT_EQ(progress.Streamed(), "Writing | " + half + half +
                                   " | 100% 0.01s\nkzbwriter: the write goes on\n\navrdude: 16 bytes of flash written\n");
}

// A note posted after the programmer's last output: taken once the run has ended,
// at the end of the log, on a line of its own also after an unfinished line.
TEST_F(RunnerTest, NotePostedAfterTheRunIsTakenAtTheEnd) {
    EXPECT_EQ(RunScript("printf 'done\\nhalf a line'"), 0);
    PostLogNote(run, "late");
    EXPECT_TRUE(TakePostedNotes(run, progress));
    EXPECT_EQ(Text(), "done\r\nhalf a line\r\nkzbwriter: late\r\n");
    EXPECT_FALSE(TakePostedNotes(run, progress));
    // Before the write's next note of its own, in the order they came.
    PostLogNote(run, "first");
    AddLogNote("second", run, progress);
    EXPECT_EQ(Text(), "done\r\nhalf a line\r\nkzbwriter: late\r\nkzbwriter: first\r\nkzbwriter: second\r\n");
}
} // namespace
