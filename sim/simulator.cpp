/*
 * Runs one simulated board from start to exit. Session loads the memories, opens the port and then
 * sits in a single poll loop, where bytes go from the port through the pacer's arrival times to
 * the board, and the replies go back through the pacer. Signals arrive as a descriptor in the same
 * loop, so input, saving and dumping never overlap. Run fixes the order: start, loop, close the
 * port, remove the link, and save only if the start succeeded.
 */
#include "simulator.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "intel_hex.h"
#include "line_pacer.h"
#include "pty_port.h"

namespace kzbsim {
namespace {

constexpr uint64_t kSaveIdleMs = 100; // the state is saved once the line has been quiet this long
constexpr size_t kReadChunk = 4096;   // bytes

// Same clock as the arrival times in HandleInput, so the two can be compared; fractions of a
// millisecond are cut off.
uint64_t NowMs() {
    return MonotonicNs() / 1000000u;
}

// One line per call: the bytes 0x30 0x20 with "rx" print "rx 30 20".
void Trace(bool on, const char* what, const uint8_t* bytes, size_t count) {
    if (!on)
        return;
    std::fprintf(stderr, "%s", what);
    for (size_t i = 0; i < count; ++i)
        std::fprintf(stderr, " %02X", bytes[i]);
    std::fprintf(stderr, "\n");
}

// Blocks the signals that end or dump and hands them over as a descriptor, so the
// loop sees them between two polls and never in the middle of a command.
int SignalDescriptor() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGUSR1);
    // A signal has to be blocked to be read from the descriptor; unblocked, its default action
    // would end the process without saving or removing the link.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    return signalfd(-1, &set, SFD_CLOEXEC);
}

// State of one run. The board is constructed with memory_, and members are built in the order of
// their declaration, so memory_ has to stay above board_. The options are held by reference and
// must outlive the session.
class Session {
public:
    explicit Session(const SimOptions& options)
        : options_(options), pacer_(options.baudDelay ? options.baud : 0),
          board_(options.mode, options.board, memory_) {}

    int Run();

private:
    bool Start();
    void Loop();
    void HandleInput();
    void SaveAndDump(bool dumps);
    int PollTimeoutMs() const;

    const SimOptions& options_;
    BoardMemory memory_;
    PtyPort port_;
    LinePacer pacer_;
    Board board_;
    int signals_ = -1;
    bool stop_ = false;
    // Counts from 1 at the first byte, which is how the byte-number options are meant.
    uint64_t received_ = 0;
    uint64_t sent_ = 0;
    // Arrival time of the latest byte as the pacer gives it; the idle save counts from here.
    uint64_t lastInputMs_ = 0;
    std::string lastRunning_;
};

// The path is printed last, so whoever waits for that line finds the port open and the link in
// place. After a failure Run does the tidying.
bool Session::Start() {
    std::string error;
    if (!options_.stateDir.empty() && !LoadState(options_.stateDir, memory_, error)) {
        std::fprintf(stderr, "kzb-board-sim: %s\n", error.c_str());
        return false;
    }
    for (const auto& [file, target] : {std::pair{&options_.flashImage, &memory_.flash},
                                        std::pair{&options_.eepromImage, &memory_.eeprom}}) {
        if (file->empty())
            continue;
        std::vector<uint8_t> bytes;
        // The comma expression sets the message and yields true, so an oversized image shares the
        // error exit with an unreadable one.
        if (!LoadImageFile(*file, bytes, error) ||
            (bytes.size() > target->size() && (error = *file + ": larger than the memory", true))) {
            std::fprintf(stderr, "kzb-board-sim: %s\n", error.c_str());
            return false;
        }
        // Erasing first keeps bytes of a loaded state from showing behind an image shorter than
        // the memory.
        std::fill(target->begin(), target->end(), kErased);
        std::copy(bytes.begin(), bytes.end(), target->begin());
    }
    // Signals are blocked before the port and the link exist, so a SIGINT from here on waits for
    // the loop and the link is still removed.
    signals_ = SignalDescriptor();
    if (signals_ < 0 || !port_.Open(error)) {
        std::fprintf(stderr, "kzb-board-sim: %s\n", signals_ < 0 ? "signalfd failed" : error.c_str());
        return false;
    }
    if (!options_.link.empty() && !MakeLink(options_.link, port_.Path(), error)) {
        std::fprintf(stderr, "kzb-board-sim: %s\n", error.c_str());
        return false;
    }
    std::printf("%s\n", port_.Path().c_str());
    // Output into a pipe is buffered in blocks, so without the flush a program waiting for the
    // path might not get it.
    std::fflush(stdout);
    lastRunning_ = board_.RunningName();
    if (options_.verbose)
        std::fprintf(stderr, "running: %s\n", lastRunning_.c_str());
    return true;
}

// Time until the board's next deadline or the idle save, whichever is first. With the last byte at
// 5000 ms, unsaved changes and now at 5040, the save is due at 5100 and the result is 60, unless
// the board needs attention sooner.
int Session::PollTimeoutMs() const {
    uint64_t deadline = board_.NextDeadlineMs();
    if (memory_.dirty && !options_.stateDir.empty()) {
        const uint64_t save = lastInputMs_ + kSaveIdleMs;
        deadline = deadline == 0 ? save : std::min(deadline, save);
    }
    // No deadline: poll then waits for input or a signal without a limit.
    if (deadline == 0)
        return -1;
    const uint64_t now = NowMs();
    // The cap keeps the value within an int; waking early is harmless, as the next round works the
    // timeout out again.
    return deadline <= now ? 0 : static_cast<int>(std::min<uint64_t>(deadline - now, 60000));
}

void Session::HandleInput() {
    uint8_t chunk[kReadChunk];
    const ssize_t n = port_.ReadSome(chunk, sizeof chunk);
    if (n <= 0)
        return;
    // One reading for the whole chunk; the pacer derives an arrival time for each byte from it.
    const uint64_t readNs = MonotonicNs();
    Trace(options_.verbose, "rx", chunk, static_cast<size_t>(n));
    std::vector<uint8_t> reply;
    for (ssize_t i = 0; i < n; ++i) {
        const uint64_t arrivedNs = pacer_.InputArrival(readNs);
        const uint64_t arrivedMs = arrivedNs / 1000000u;
        ++received_;
        // Comes before Receive, so the board is already told to be silent when it gets the Nth
        // byte.
        if (received_ == options_.silentAfter) {
            board_.FallSilent();
            std::fprintf(stderr, "kzb-board-sim: silent after %llu bytes\n",
                         static_cast<unsigned long long>(received_));
        }
        // The chunk was traced above, so the trace shows the byte as sent while the board gets it
        // changed, 0x30 as 0x31.
        if (received_ == options_.flipByte) {
            chunk[i] ^= 0x01;
            std::fprintf(stderr, "kzb-board-sim: flipped bit 0 of byte %llu\n",
                         static_cast<unsigned long long>(received_));
        }
        reply.clear();
        board_.Receive(chunk[i], arrivedMs, reply);
        lastInputMs_ = arrivedMs;
        if (!reply.empty()) {
            Trace(options_.verbose, "tx", reply.data(), reply.size());
            pacer_.Send(port_, reply, arrivedNs);
            sent_ += reply.size();
        }
        // Checked after the reply to that byte was handed on. Later bytes of the chunk are
        // dropped: with N = 10 and 16 bytes read first, the last 6 never reach the board.
        if (received_ == options_.hangupAfter) {
            SleepUntilNs(arrivedNs); // the cable is pulled once that byte is through
            std::fprintf(stderr, "kzb-board-sim: hanging up after %llu bytes\n",
                         static_cast<unsigned long long>(received_));
            port_.Hangup();
            stop_ = true;
            return;
        }
    }
    // The board's clock and the poll deadlines count from the last arrival.
    pacer_.AwaitInput();
}

// A failure is reported and the run goes on; a failed state save does not keep the dumps from
// being tried.
void Session::SaveAndDump(bool dumps) {
    std::string error;
    if (!options_.stateDir.empty() && !SaveState(options_.stateDir, memory_, error))
        std::fprintf(stderr, "kzb-board-sim: %s\n", error.c_str());
    if (dumps && !WriteDumps(options_, memory_, error))
        std::fprintf(stderr, "kzb-board-sim: %s\n", error.c_str());
}

void Session::Loop() {
    while (!stop_) {
        pollfd fds[2] = {{port_.Fd(), POLLIN, 0}, {signals_, POLLIN, 0}};
        const int ready = poll(fds, 2, PollTimeoutMs());
        // An interrupted poll leaves revents at the 0 set above, so that round skips both
        // descriptors and only does the timed work.
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(signals_, &info, sizeof info) == sizeof info) {
                // SIGUSR1 writes and carries on; the other blocked signals end the loop once this
                // round is finished.
                if (info.ssi_signo == SIGUSR1)
                    SaveAndDump(true);
                else
                    stop_ = true;
            }
        }
        // Input is tested before the hang-up flags, because both can be set while bytes are still
        // queued.
        if (fds[0].revents & POLLIN)
            HandleInput();
        else if (fds[0].revents & (POLLHUP | POLLERR))
            usleep(10000); // no client on the line; wait for one to open it
        // Read again after the input, whose handling may have taken time.
        const uint64_t now = NowMs();
        board_.Advance(now);
        // Adding to the last arrival, not subtracting it from now, avoids an unsigned wrap should
        // an arrival lie later than now.
        if (memory_.dirty && !options_.stateDir.empty() && now >= lastInputMs_ + kSaveIdleMs)
            SaveAndDump(false);
        if (options_.verbose && board_.RunningName() != lastRunning_) {
            lastRunning_ = board_.RunningName();
            std::fprintf(stderr, "running: %s\n", lastRunning_.c_str());
        }
    }
}

int Session::Run() {
    const bool started = Start();
    if (started)
        Loop();
    // Harmless after a planned hang-up, since the descriptors are already marked as closed.
    port_.Hangup();
    if (!options_.link.empty())
        RemoveLink(options_.link);
    // Leaves before saving, so memories that were never fully loaded cannot overwrite the state
    // folder.
    if (!started)
        return 1;
    SaveAndDump(true);
    if (options_.stats)
        std::fprintf(stderr,
                     "kzb-board-sim: %llu bytes received, %llu sent; %llu flash writes, %llu EEPROM writes, "
                     "%llu chip erases; %llu EEPROM bytes written, %llu flash pages written\n",
                     static_cast<unsigned long long>(received_), static_cast<unsigned long long>(sent_),
                     static_cast<unsigned long long>(memory_.flashWrites),
                     static_cast<unsigned long long>(memory_.eepromWrites),
                     static_cast<unsigned long long>(memory_.erases),
                     static_cast<unsigned long long>(memory_.eepromBytes),
                     static_cast<unsigned long long>(memory_.flashPages));
    return 0;
}

} // namespace

// An empty file name means that dump was not asked for. The flash goes first, and if it fails the
// EEPROM is not tried.
bool WriteDumps(const SimOptions& options, const BoardMemory& memory, std::string& error) {
    if (!options.dumpFlash.empty() && !SaveImageFile(options.dumpFlash, memory.flash, error))
        return false;
    if (!options.dumpEeprom.empty() && !SaveImageFile(options.dumpEeprom, memory.eeprom, error))
        return false;
    return true;
}

int RunSimulator(const SimOptions& options) {
    Session session(options);
    return session.Run();
}

} // namespace kzbsim
