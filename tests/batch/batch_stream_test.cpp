// The batch mode as a stream and as a process that can be stopped: avrdude's output
// reaches standard output whole, in order and as it comes; a stuck programmer is
// stopped by a rule; a signal stops the programmer's whole group and leaves the port
// usable; a reader that goes away does not stop the write, and closed standard
// streams never send our text to the board; an older settings file's "-c stk500"
// still writes.
#include "batch_fixture.h"

#include <sys/ioctl.h>
#include "process_state.h"
#include "wait_until.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <thread>

namespace {

using namespace batchtest;

std::vector<pid_t> PidsIn(const std::string& path) {
    std::vector<pid_t> pids;
    std::ifstream in(path);
    for (pid_t pid = 0; in >> pid;)
        pids.push_back(pid);
    return pids;
}

// New images to write, and a simulated board linked as work/board that dumps its
// memories when it stops.
bool StartDumpingBoard(Bench& bench, SimProcess& sim, std::vector<std::string> more = {}) {
    return bench.MakeNewImages() && bench.StartBoard(sim, "board", std::move(more));
}

// The board stopped and its memories hold both images.
void ExpectBoardWritten(const Bench& bench, SimProcess& sim) {
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_TRUE(bench.Written("board"));
}

// The bytes a pipe holds that nobody has read yet; -1 when it cannot be told.
int PipeHolds(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int n = -1;
    if (ioctl(fd, FIONREAD, &n) != 0)
        n = -1;
    close(fd);
    return n;
}

// A simulated board that answers the handshake, and a stand-in avrdude (bin/avrdude
// in the scratch folder, first on PATH) in place of the real one.
class BatchStream : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bench.MakeNewImages());
        bench.WriteIni(kIniWithImages);
        ASSERT_TRUE(sim.Start({"--link", bench.InWork("board")}, bench / "sim.err"));
    }
    void TearDown() override {
        for (pid_t pid : PidsIn(bench / "pids"))
            if (Alive(pid))
                kill(pid, SIGKILL);
    }

    // The stand-in: body for the flash pass; the EEPROM pass prints a short log.
    Launch WithProgrammer(const std::string& flashBody) {
        const std::string bin = bench / "bin";
        std::filesystem::create_directories(bin);
        const std::string script = bin + "/avrdude";
        // A read of the EEPROM (the write reads it to find what it lacks) finds it
        // erased; the EEPROM pass shows avrdude's evidence of a whole write of the
        // new image.
        std::ofstream(script) << "#!/bin/sh\nprev=\nfor a in \"$@\"; do\n"
                                 "  case \"$prev $a\" in \"-U eeprom:r:\"*) f=${a#eeprom:r:}; f=${f%:r}\n"
                                 "    head -c 4096 /dev/zero | tr '\\000' '\\377' > \"$f\"\n"
                                 "    printf 'avrdude: reading eeprom memory ...\\navrdude: writing output file %s\\n' "
                                 "\"$f\" ;; esac\n  prev=$a\ndone\n"
                                 "case \"$*\" in *flash:w:*) ;; *eeprom:w:*) printf 'eeprom pass\\n"
                                 "Writing | " << std::string(50, '#') << " | 100%% 0.10s\\n\\n"
                                 "avrdude: 4096 bytes of eeprom written\\navrdude: 4096 bytes of eeprom verified\\n"
                                 "avrdude done.  Thank you.\\n'; exit 0 ;; *) exit 0 ;; esac\n"
                              << flashBody << "\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        Launch launch = Args({"--batch", "--device", bench.InWork("board")});
        launch.path = bin + ":" + launch.path;
        return launch;
    }

    std::string Pids() const { return bench / "pids"; }

    Bench bench;
    SimProcess sim;
};

// -vvvv-like volume: 200,000 numbered lines, then a line with a NUL in it.
TEST_F(BatchStream, EveryLineInOrderNulIncluded) {
    const Launch launch = WithProgrammer(
        "printf 'Writing | " + std::string(50, '#') + " | 100%% 0.10s\\n\\navrdude: 122880 bytes of flash written\\n"
        "avrdude: 122880 bytes of flash verified\\n'\n"
        "awk 'BEGIN { for (i = 0; i < 200000; i++) printf \"avrdude: line %06d\\n\", i }'\n"
        "printf 'a\\000b\\n'\nprintf 'avrdude done.  Thank you.\\n'\nexit 0");
    const Outcome run = bench.Run(launch);
    ASSERT_TRUE(run.exited);
    ASSERT_EQ(run.status, 0) << run.err;

    const std::vector<std::string> lines = LinesWith(run.out, "  | ");
    const auto first = std::find(lines.begin(), lines.end(), "avrdude: line 000000");
    ASSERT_NE(first, lines.end()) << run.out.substr(0, 2000);
    size_t at = static_cast<size_t>(first - lines.begin());
    char want[64];
    int wrong = 0;
    for (int i = 0; i < 200000; ++i, ++at) {
        std::snprintf(want, sizeof want, "avrdude: line %06d", i);
        if (at >= lines.size() || lines[at] != want) {
            if (++wrong <= 3)
                ADD_FAILURE() << "line " << i << " is '" << (at < lines.size() ? lines[at] : "<none>") << "'";
        }
    }
    EXPECT_EQ(wrong, 0);
    ASSERT_LT(at, lines.size());
    EXPECT_EQ(lines[at], std::string("a\0b", 3)) << "the NUL cut the line";
    EXPECT_EQ(lines[at + 1], "avrdude done.  Thank you.");
}

// Each line is in the file as soon as it is complete: a run killed in the middle of
// a pass (SIGKILL: no handler runs) leaves every line printed so far.
TEST_F(BatchStream, KilledRunKeepsItsOutputSoFar) {
    const Launch launch = WithProgrammer("echo $$ > '" + Pids() +
                                         "'\ni=0; while [ $i -lt 1000 ]; do echo \"avrdude: line $i\"; i=$((i+1)); "
                                         "done\nprintf 'Writing | ###'\nexec sleep 60");
    const std::string out = bench / "writer.out", err = bench / "writer.err";
    Launch inWork = launch;
    inWork.cwd = bench.Work();
    const pid_t writer = StartWriter(inWork, out, err);
    ASSERT_GT(writer, 0);
    const bool seen =
        WaitUntil([&] { return ReadText(out).find("  | avrdude: line 999\n") != std::string::npos; },
                  std::chrono::seconds(60));
    int status = 0;
    EXPECT_EQ(waitpid(writer, &status, WNOHANG), 0) << "the pass should still run";
    kill(writer, SIGKILL);
    waitpid(writer, &status, 0);
    ASSERT_TRUE(seen) << "the lines did not reach the file while the pass ran:\n" << ReadText(out);

    const std::vector<std::string> lines = LinesWith(ReadText(out), "  | avrdude: line ");
    ASSERT_EQ(lines.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(lines[i], std::to_string(i));
}

// A programmer that keeps saying "programmer is not responding" and never begins a
// progress row is stopped by the rule (its limit made small here); the log says which.
TEST_F(BatchStream, StuckProgrammerIsStoppedWithTheRuleInTheLog) {
    Launch launch = WithProgrammer("echo $$ > '" + Pids() +
                                   "'\ni=0; while [ $i -lt 300 ]; do echo 'avrdude: stk500_recv(): programmer is not "
                                   "responding'; sleep 0.1; i=$((i+1)); done\nexit 0");
    launch.env = {{"KZB_FIRST_ROW_LIMIT_MS", "1500"}};
    const auto start = Clock::now();
    const Outcome run = bench.Run(launch);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 6) << run.out << run.err;
    EXPECT_LT(MsSince(start), 25000) << "ran until the stand-in gave up by itself";
    EXPECT_NE(run.out.find("  | kzbwriter: the programmer began no progress row within 1500 ms"), std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("kzbwriter: ERROR!!: Write Error!!\n"), std::string::npos) << run.err;
    for (pid_t pid : PidsIn(Pids()))
        EXPECT_TRUE(EndsWithin(pid, std::chrono::seconds(10)));
}

// The other two rules read their limits from the environment as well: a progress
// row that stops moving, and a programmer that said it was done but does not exit.
// Each note names the limit it was given, which the defaults (60 s, 10 s) are not.
TEST_F(BatchStream, MarkAndExitLimitsFromTheEnvironmentAct) {
    const struct {
        const char* variable;
        const char* flashBody;
        const char* note;
    } cases[] = {
        {"KZB_MARK_LIMIT_MS", "printf 'Writing | ###'\nexec sleep 60",
         "  | kzbwriter: the programmer's progress row did not move for 1500 ms"},
        {"KZB_EXIT_LIMIT_MS", "printf 'avrdude done.  Thank you.\\n'\nexec sleep 60",
         "  | kzbwriter: the programmer said it was done, but did not exit within 1500 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        Launch launch = WithProgrammer(c.flashBody);
        launch.env = {{c.variable, "1500"}};
        const auto start = Clock::now();
        const Outcome run = bench.Run(launch);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, 6) << run.out << run.err;
        EXPECT_LT(MsSince(start), 40000) << "ran until the stand-in gave up by itself";
        EXPECT_NE(run.out.find(c.note), std::string::npos) << run.out;
    }
}

// SIGINT, SIGTERM or SIGHUP while avrdude writes: the programmer and what it started
// are stopped, the note says the board may be half-written, the status tells which,
// and so does the last line of the output, after the row avrdude had begun.
TEST_F(BatchStream, SignalStopsTheProgrammersGroup) {
    const struct {
        int sig;
        int status;
        const char* lastLine;
    } cases[] = {{SIGINT, 130, "summary: stopped by SIGINT (Ctrl-C)\n"},
                 {SIGTERM, 143, "summary: stopped by SIGTERM\n"},
                 {SIGHUP, 129, "summary: stopped by SIGHUP\n"}};
    // The stand-in says when its row has begun (main.pid), so the signal comes only
    // once the program has taken in those bytes (the pipe holds none of them).
    const std::string mainPid = bench / "main.pid";
    const Launch launch = WithProgrammer("sh -c 'echo $$ >> \"" + Pids() + "\"; exec sleep 60' &\necho $$ >> '" +
                                         Pids() + "'\nprintf 'Writing | #'\necho $$ > '" + mainPid +
                                         "'\nexec sleep 60");
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        std::filesystem::remove(Pids());
        Launch inWork = launch;
        inWork.cwd = bench.Work();
        const std::string out = bench / "writer.out", err = bench / "writer.err";
        const pid_t writer = StartWriter(inWork, out, err);
        ASSERT_GT(writer, 0);
        std::filesystem::remove(mainPid);
        ASSERT_TRUE(WaitUntil([&] { return PidsIn(Pids()).size() == 2 && !PidsIn(mainPid).empty(); },
                              std::chrono::seconds(60)))
            << ReadText(out);
        ASSERT_TRUE(WaitUntil([&] { return PipeHolds("/proc/" + std::to_string(PidsIn(mainPid)[0]) + "/fd/1") == 0; },
                              std::chrono::seconds(30)));
        kill(writer, c.sig);
        const Outcome run = FinishWriter(writer, out, err, 30000);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.err.find("the board may be half-written. A new write will recover it."), std::string::npos)
            << run.err;
        EXPECT_TRUE(run.out.ends_with(std::string("\n  | Writing | #\n") + c.lastLine)) << run.out;
        for (pid_t pid : PidsIn(Pids()))
            EXPECT_TRUE(EndsWithin(pid, std::chrono::seconds(10))) << "pid " << pid << " still runs";
    }
}

// A signal while the program holds the port (here: the handshake with a board that
// does not answer) lifts the port's exclusive flag, which a pseudo-terminal would
// otherwise keep until its other side restarts. No run of avrdude could write yet:
// the note says that nothing was written, not that the board may be half-written.
TEST(BatchSignal, PortIsFreeAfterSignal) {
    for (const auto& [sig, status] : {std::pair{SIGTERM, 143}, std::pair{SIGINT, 130}}) {
        SCOPED_TRACE(strsignal(sig));
        Bench bench;
        ASSERT_TRUE(bench.MakeNewImages());
        bench.WriteIni(kIniWithImages);
        SimProcess sim;
        ASSERT_TRUE(sim.Start({"--mode", "dead", "--link", bench.InWork("board")}, bench / "sim.err"));
        const std::string device = std::filesystem::canonical(bench.InWork("board"));
        Launch launch = Args({"--batch", "--device", bench.InWork("board")}, bench.Work());
        const std::string out = bench / "writer.out", err = bench / "writer.err";
        const pid_t writer = StartWriter(launch, out, err);
        ASSERT_GT(writer, 0);
        // Open as soon as one of its descriptors is the device.
        const auto holdsPort = [&] {
            std::error_code ec;
            for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(writer) + "/fd", ec))
                if (std::filesystem::read_symlink(fd.path(), ec) == device)
                    return true;
            return false;
        };
        const bool held = WaitUntil(holdsPort);
        kill(writer, sig);
        const Outcome run = FinishWriter(writer, out, err, 30000);
        ASSERT_TRUE(held) << "the program never opened the port";
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, status) << run.out << run.err;
        EXPECT_NE(run.err.find("Interrupted: nothing was written"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("half-written"), std::string::npos) << run.err;
        PortHandle again = OpenComPort(device.c_str(), 115200, 8, NOPARITY);
        EXPECT_NE(again, nullptr) << "the port still refuses opens";
        CloseComPort(again);
    }
}

// An older settings file names "-c stk500", which avrdude 7 takes for version 2: the
// program passes -c stk500v1 instead, says so, and the write succeeds. The first-row
// limit is made short so that a run without the change fails soon.
TEST(BatchStk500, OldProgrammerTypeStillWrites) {
    if (!HaveAvrdude())
        GTEST_SKIP() << "avrdude is not installed";
    Bench bench;
    SimProcess sim;
    ASSERT_TRUE(StartDumpingBoard(bench, sim));
    bench.WriteIni("[SYSTEM]\r\nPORT=1\r\nFLASH_OP=-p m128 -c stk500 -V -U\r\nEEPROM_OP=-p m128 -c stk500 -D -V -U\r\n"
                   "[FILE]\r\nFLUSH_FILE=new-flash.hex\r\nEEPROM_FILE=new-eeprom.hex\r\n");
    Launch launch = Args({"--batch", "--device", bench.InWork("board")});
    launch.env = {{"KZB_FIRST_ROW_LIMIT_MS", "20000"}};
    const Outcome run = bench.Run(launch);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(LinesWith(run.out, "  | kzbwriter: the settings name the programmer -c stk500;").size(), 2u) << run.out;
    ExpectBoardWritten(bench, sim);
}

// A reader of standard output that goes away in the middle of the write (the end of
// "kzbwriter --batch | head") does not stop the write: the board gets both images,
// the status is the write's, and the messages still reach standard error.
TEST(BatchPipe, ReaderThatGoesAwayDoesNotStopTheWrite) {
    if (!HaveAvrdude())
        GTEST_SKIP() << "avrdude is not installed";
    Bench bench;
    SimProcess sim;
    ASSERT_TRUE(StartDumpingBoard(bench, sim));
    bench.WriteIni(kIniWithImages);
    const std::string fifo = bench / "out.fifo", err = bench / "writer.err";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Close-on-exec: the writer must not hold the read end itself.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    Launch launch = Args({"--batch", "--device", bench.InWork("board")});
    launch.cwd = bench.Work();
    const pid_t writer = StartWriter(launch, fifo, err);
    ASSERT_GT(writer, 0);
    // Read until avrdude's first line has come, then go away.
    std::string seen;
    const bool started = WaitUntil(
        [&] {
            char buffer[4096];
            const ssize_t n = read(reader, buffer, sizeof buffer);
            if (n > 0)
                seen.append(buffer, static_cast<size_t>(n));
            return seen.find("  | ") != std::string::npos || !Alive(writer);
        },
        std::chrono::seconds(60));
    close(reader);
    EXPECT_TRUE(started) << seen;
    const ChildEnd end = AwaitChild(writer, kRunLimitMs);
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0) << "(141: killed by SIGPIPE)\n" << ReadText(err);
    EXPECT_NE(ReadText(err).find("kzbwriter: SUCCESS:"), std::string::npos) << ReadText(err);
    ExpectBoardWritten(bench, sim);
}

// Started with standard output and error closed (by a service manager or a script's
// ">&-"), the program's own files and ports take the lowest free descriptors: its
// messages must not go to the board. The simulated board's trace shows every byte
// it received; none of the program's text may be among them.
TEST(BatchPipe, ClosedStandardStreamsNeverReachTheBoard) {
    if (!HaveAvrdude())
        GTEST_SKIP() << "avrdude is not installed";
    Bench bench;
    SimProcess sim;
    ASSERT_TRUE(StartDumpingBoard(bench, sim, {"--verbose"}));
    bench.WriteIni(kIniWithImages);
    Launch launch = Args({"--batch", "--device", bench.InWork("board")});
    launch.closedOutput = true;
    const Outcome run = bench.Run(launch);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    ExpectBoardWritten(bench, sim);
    const std::string trace = ReadText(bench / "board.err");
    EXPECT_NE(trace.find("rx 41 00"), std::string::npos) << "no trace of the probe";
    // "kzbwriter" as the trace shows received bytes.
    EXPECT_EQ(trace.find("6B 7A 62 77 72 69 74 65 72"), std::string::npos) << "a message went to the board";
}

} // namespace
