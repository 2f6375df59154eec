// Times a full flash write of a 120 KiB image with the real avrdude against the
// simulated board, once with realistic line timing and once as fast as it goes,
// and the simulator's own CPU time per byte; then a complete board-write at line
// speed (128 KiB flash and 4 KiB EEPROM, each read back) and the simulator's CPU
// seconds and wake-ups for it. Prints figures; never fails a build.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "image_pattern.h"
#include "intel_hex.h"

// POSIX leaves this declaration to the program; Spawn passes it on so that children inherit the
// environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Report computes its rate from this size, so it suits only runs that write this image once.
constexpr size_t kImageBytes = 122880;     // 120 KiB
constexpr size_t kFullFlashBytes = 131072; // 128 KiB, the whole flash
constexpr size_t kEepromBytes = 4096;
constexpr double kLineBytesPerS = 11520; // 115200 baud, 10 bits a byte

// Takes args by value because argv needs writable pointers into strings that live until the spawn
// returns. The program is searched on PATH. A negative stdoutFd discards the output; otherwise the
// caller still owns the descriptor and has to close it. Returns -1 when the start fails.
pid_t Spawn(std::vector<std::string> args, int stdoutFd, const std::string& stderrPath) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The pipe is opened close-on-exec, but the copy made by dup2 does not inherit that flag, so
    // the child keeps just its standard output.
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // O_TRUNC starts the log afresh at each spawn: sim.log describes one simulator run, and
    // avrdude.log keeps only the last pass.
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Returns the text up to the first newline, without it. At the end of the stream or after limitMs
// it returns what has arrived so far, which may be empty.
std::string ReadLine(int fd, int limitMs) {
    std::string line;
    char c = 0;
    const auto start = Clock::now();
    while (std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() < limitMs) {
        pollfd p{fd, POLLIN, 0};
        // Waiting in steps of at most 100 ms lets the loop check the time limit even when nothing
        // arrives.
        if (poll(&p, 1, 100) <= 0)
            continue;
        if (read(fd, &c, 1) != 1 || c == '\n')
            break;
        line += c;
    }
    return line;
}

// The defaults describe a failed run, so RunPasses can return early without filling anything in.
struct Run {
    bool ok = false;
    double seconds = 0;
    double simCpuSeconds = 0;
    long simWakeups = 0;             // voluntary context switches: sleeps the simulator woke from
    unsigned long long received = 0; // bytes the board took in
};

using Pass = std::vector<std::string>; // avrdude's options, without the port

// The simulator on a fresh port and the avrdude passes one after the other against it.
Run RunPasses(const std::string& sim, const std::vector<Pass>& passes, const std::string& dir,
              bool realistic) {
    Run run;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return run;
    std::vector<std::string> simArgs{sim, "--mode", "loader", "--stats"};
    if (realistic)
        simArgs.push_back("--baud-delay");
    const std::string simLog = dir + "/sim.log";
    const pid_t simPid = Spawn(simArgs, out[1], simLog);
    // The parent's write end has to go before the read. While it is open, a simulator that dies
    // early gives no end of stream, and ReadLine would wait out its 5 s.
    close(out[1]);
    const std::string port = ReadLine(out[0], 5000);
    close(out[0]);
    if (simPid < 0 || port.empty())
        return run;

    // The clock starts once the port is known, so the simulator's start-up is not part of seconds.
    const auto start = Clock::now();
    int status = -1;
    run.ok = true;
    for (const Pass& pass : passes) {
        std::vector<std::string> args{"avrdude", "-p", "m128", "-c", "stk500v1"};
        args.insert(args.end(), pass.begin(), pass.end());
        args.insert(args.end(), {"-P", port});
        const pid_t avrdude = Spawn(args, -1, dir + "/avrdude.log");
        // The passes share one port, so each must end before the next begins.
        if (avrdude > 0)
            waitpid(avrdude, &status, 0);
        // One failed pass marks the whole run as failed, yet the remaining passes still run and
        // count in seconds.
        run.ok = run.ok && avrdude > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();

    kill(simPid, SIGTERM);
    rusage usage{};
    // wait4 gives the usage of this one child over its whole life, start-up included. It also has
    // to come before the log is read, since the simulator may write there until it exits.
    wait4(simPid, &status, 0, &usage);
    // User and system time together: 70000 us and 20000 us make 0.09 s.
    run.simCpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.simWakeups = usage.ru_nvcsw;
    FILE* log = std::fopen(simLog.c_str(), "r");
    if (log != nullptr) {
        char text[256];
        // A line that does not match leaves received as it was, so other output in the log does no
        // harm and a missing line leaves 0.
        while (std::fgets(text, sizeof text, log) != nullptr)
            std::sscanf(text, "kzb-board-sim: %llu bytes received", &run.received);
        std::fclose(log);
    }
    return run;
}

double CpuSecondsOfSelf() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// What one timed sleep and wake-up costs on this machine, with nothing else done:
// the floor under the simulator's cost per wake-up.
double BareWakeupCpuSeconds() {
    // 2000 sleeps of 0.5 ms take at least 1 s of wall time; the CPU time is far smaller and is
    // averaged over all of them to even out the clock's coarseness.
    constexpr int kSleeps = 2000;
    const double before = CpuSecondsOfSelf();
    for (int i = 0; i < kSleeps; ++i) {
        timespec half{0, 500000};
        nanosleep(&half, nullptr);
    }
    return (CpuSecondsOfSelf() - before) / kSleeps;
}

void Report(const char* name, const Run& run) {
    if (!run.ok) {
        std::printf("%-10s avrdude failed after %.2f s\n", name, run.seconds);
        return;
    }
    // Counts image bytes only, while received also includes the protocol's framing. A run of 12 s
    // gives 122880 / 12 = 10240 bytes/s, or 0.89 of the line's rate.
    const double rate = kImageBytes / run.seconds;
    std::printf(
        "%-10s %6.2f s  %8.0f image bytes/s  %5.2f x the line's 11520 B/s  (%llu bytes on the line)\n", name,
        run.seconds, rate, rate / kLineBytesPerS, run.received);
}

} // namespace

// The first argument, when given, replaces the built-in path of the simulator.
int main(int argc, char** argv) {
    const std::string sim = argc > 1 ? argv[1] : KZB_BOARD_SIM;
    std::string dir = (std::filesystem::temp_directory_path() / "kzbsim-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string image = dir + "/flash.hex";
    std::string error;
    if (!kzbsim::SaveImageFile(image, kzbsim::MakePatternImage(kImageBytes, 'F', 1), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("Full flash write, %zu bytes, avrdude -p m128 -c stk500v1 -V, against kzb-board-sim\n",
                kImageBytes);
    // -V turns off avrdude's read-back, so these two runs time the write alone. They differ only
    // in the pacing of the board.
    const std::vector<Pass> flashOnly{{"-V", "-U", "flash:w:" + image}};
    const Run fast = RunPasses(sim, flashOnly, dir, false);
    Report("fast", fast);
    const Run real = RunPasses(sim, flashOnly, dir, true);
    Report("115200 8N1", real);
    // received stays 0 when the log held no count, and the test keeps that from being a divisor.
    // As an example, 0.25 s for 125000 bytes is 2.00 us per byte.
    if (fast.ok && fast.received > 0)
        std::printf("simulator CPU in fast mode: %.3f s for %llu received bytes = %.2f us per byte\n",
                    fast.simCpuSeconds, fast.received,
                    fast.simCpuSeconds * 1e6 / static_cast<double>(fast.received));
    if (real.ok && real.received > 0)
        std::printf("simulator CPU at 115200 8N1: %.3f s for %llu received bytes = %.2f us per byte\n",
                    real.simCpuSeconds, real.received,
                    real.simCpuSeconds * 1e6 / static_cast<double>(real.received));
    // The share of the run that the line itself accounts for: 138240 bytes need 138240 / 11520 =
    // 12 s, which is 80% of a 15 s run.
    if (real.ok && real.received > 0)
        std::printf("line time of the bytes received at 115200 8N1: %.2f s (%.0f%% of the realistic run)\n",
                    real.received / kLineBytesPerS, 100.0 * real.received / kLineBytesPerS / real.seconds);

    // The board-write the station repeats: both memories whole, each read back.
    const std::string fullFlash = dir + "/full-flash.hex", eeprom = dir + "/eeprom.hex";
    if (!kzbsim::SaveImageFile(fullFlash, kzbsim::MakePatternImage(kFullFlashBytes, 'F', 2), error) ||
        !kzbsim::SaveImageFile(eeprom, kzbsim::MakePatternImage(kEepromBytes, 'E', 2), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Without -V avrdude reads each memory back after writing it. Both passes run against the same
    // simulator process, so its CPU time and wake-ups cover the complete board-write.
    const Run board =
        RunPasses(sim, {{"-U", "flash:w:" + fullFlash}, {"-D", "-U", "eeprom:w:" + eeprom}}, dir, true);
    if (!board.ok)
        std::printf("board-write at 115200 8N1: avrdude failed after %.2f s\n", board.seconds);
    else
        std::printf(
            "board-write at 115200 8N1 (128 KiB flash + 4 KiB EEPROM, read back): %.2f s, "
            "simulator CPU %.3f s per board-write (target at most 0.1), %ld wake-ups, %.1f us CPU each\n",
            board.seconds, board.simCpuSeconds, board.simWakeups,
            board.simWakeups > 0 ? board.simCpuSeconds * 1e6 / static_cast<double>(board.simWakeups) : 0.0);
    // Multiplied by the wake-ups of the board-write, this shows how much of the simulator's CPU
    // time is the price of sleeping: at 5 us each, 20000 wake-ups take 0.1 s.
    const double bare = BareWakeupCpuSeconds();
    std::printf(
        "a bare timed sleep and wake-up costs %.1f us CPU here: %ld of them alone would take %.3f s\n",
        bare * 1e6, board.simWakeups, bare * static_cast<double>(board.simWakeups));
    std::filesystem::remove_all(dir);
    return 0;
}
