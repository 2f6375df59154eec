#include "board_chip.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

#include "adapter_model.h"
#include "avr_chip.h"
#include "intel_hex.h"
#include "line_wait.h"
#include "pty_port.h"
#include "state_files.h"

namespace kzbchip {
namespace {

// The chip runs in slices of its own time and never more than one slice ahead of
// the wall clock; between slices the session sleeps until the wall clock has
// caught up, so the chip's busy-waiting costs what the slice's emulation costs.
constexpr uint64_t kSliceNs = 1000000;
constexpr uint64_t kSliceCycles = kSliceNs * kClockHz / 1000000000u;
// Behind the wall clock by more than this (the host was busy), the chip does not
// race to catch up: its clock is taken as right from there.
constexpr uint64_t kMaxLagNs = 50000000;
constexpr uint64_t kCrashedWaitNs = 100000000; // a stopped chip only waits for signals
constexpr size_t kPendingLimit = 4096;          // bytes read from the port ahead of the UART

class Session {
public:
    Session(const ChipOptions& options, const std::string& bootLoaderPath)
        : options_(options), bootLoaderPath_(bootLoaderPath) {}
    int Run();

private:
    bool Start();
    bool LoadMemories(std::string& error);
    void Loop();
    void TakeInput();
    void Feed();
    void RunSlice();
    void SendOutput();
    void Send(const std::vector<uint8_t>& bytes);
    void Pull();
    void Replug();
    uint64_t WaitNs(uint64_t now, uint64_t due) const;
    void Dump();

    const ChipOptions& options_;
    std::string bootLoaderPath_;
    AvrChip chip_;
    kzbsim::PtyPort port_;
    LineWait wait_;
    StateFiles state_;
    std::vector<uint8_t> pending_; // from the port, not yet in the UART
    bool held_ = false;            // a client holds the port
    bool stopped_ = false;         // the core crashed; only a power-on reset revives it
    bool stop_ = false;
    uint64_t wallBase_ = 0, cycleBase_ = 0; // the chip's clock against the wall clock
    uint64_t nextInput_ = 0;                // the chip's cycle at which the line brings the next byte
    uint64_t received_ = 0, sent_ = 0, dropped_ = 0;
    std::optional<AdapterModel> adapter_;
    bool pulled_ = false;     // the adapter is out: no port
    bool pulledOnce_ = false; // --hangup-after counts only until the first pull
    uint64_t pulledAtNs_ = 0;
};

bool Session::LoadMemories(std::string& error) {
    std::vector<uint8_t> flash(kFlashSize, 0xFF), eeprom(kEepromSize, 0xFF);
    if (!options_.stateDir.empty() && !StateFiles::Load(options_.stateDir, flash, eeprom, error))
        return false;
    const struct {
        const std::string& file;
        std::vector<uint8_t>& memory;
        size_t room;
        const char* what;
    } images[] = {{options_.flashImage, flash, kBootStart, "the application area (124 KiB)"},
                  {options_.eepromImage, eeprom, kEepromSize, "the EEPROM (4 KiB)"}};
    for (const auto& image : images) {
        if (image.file.empty())
            continue;
        std::vector<uint8_t> bytes;
        if (!kzbsim::LoadImageFile(image.file, bytes, error))
            return false;
        if (bytes.size() > image.room) {
            error = image.file + ": larger than " + image.what;
            return false;
        }
        std::fill(image.memory.begin(), image.memory.begin() + static_cast<std::ptrdiff_t>(image.room), 0xFF);
        std::copy(bytes.begin(), bytes.end(), image.memory.begin());
    }
    std::copy(flash.begin(), flash.end(), chip_.Flash());
    std::copy(eeprom.begin(), eeprom.end(), chip_.Eeprom());
    chip_.PlaceBootLoader();
    if (!options_.stateDir.empty()) {
        if (!state_.Open(options_.stateDir, chip_.Flash(), kFlashSize, chip_.Eeprom(), kEepromSize, error))
            return false;
        chip_.onFlashChange = [this](size_t address, size_t length) {
            state_.UpdateFlash(chip_.Flash(), address, length);
        };
        chip_.onEepromChange = [this](size_t address, size_t length) {
            state_.UpdateEeprom(chip_.Eeprom(), address, length);
        };
    }
    return true;
}

bool Session::Start() {
    std::string error;
    std::vector<uint8_t> loader;
    if (!kzbsim::LoadImageFile(bootLoaderPath_, loader, error) ||
        !chip_.Create(loader, options_.instantNvm, error) || !LoadMemories(error)) {
        std::fprintf(stderr, "kzb-board-chip: %s\n", error.c_str());
        return false;
    }
    chip_.PowerOn();
    if (!wait_.Open()) {
        std::fprintf(stderr, "kzb-board-chip: signalfd failed\n");
        return false;
    }
    if (!port_.Open(error, false) || (!options_.link.empty() && !kzbsim::MakeLink(options_.link, port_.Path(), error))) {
        std::fprintf(stderr, "kzb-board-chip: %s\n", error.c_str());
        return false;
    }
    std::printf("%s\n", port_.Path().c_str());
    std::fflush(stdout);
    if (options_.adapterLatencyMs > 0)
        adapter_.emplace(options_.adapterLatencyMs, options_.adapterLatencyFile);
    wallBase_ = MonotonicNs();
    cycleBase_ = chip_.Cycle();
    return true;
}

void Session::TakeInput() {
    if (pulled_) {
        Replug();
        return;
    }
    const bool holds = port_.ClientHolds();
    if (held_ && !holds)
        port_.ForgetUnread(); // sent into a closing port: not for the next client
    held_ = holds;
    if (!held_)
        return;
    uint8_t chunk[1024];
    while (pending_.size() < kPendingLimit) {
        const ssize_t n = port_.ReadSome(chunk, std::min(sizeof chunk, kPendingLimit - pending_.size()));
        if (n <= 0)
            break;
        size_t take = static_cast<size_t>(n);
        // What the host sent after the pull never got through the adapter.
        if (options_.hangupAfter > 0 && !pulledOnce_)
            take = static_cast<size_t>(std::min<uint64_t>(take, options_.hangupAfter - received_));
        pending_.insert(pending_.end(), chunk, chunk + take);
        received_ += take;
        if (options_.hangupAfter > 0 && !pulledOnce_ && received_ >= options_.hangupAfter) {
            Pull();
            return;
        }
    }
}

// The adapter pulled out: its tty hangs up, its node and the link to it go, as
// udev removes a by-id link. The board keeps running on its own power.
void Session::Pull() {
    port_.Hangup();
    if (!options_.link.empty())
        kzbsim::RemoveLink(options_.link);
    if (adapter_)
        adapter_->Clear();
    held_ = false;
    pulled_ = pulledOnce_ = true;
    pulledAtNs_ = MonotonicNs();
    std::fprintf(stderr, "kzb-board-chip: the adapter was pulled out after %llu bytes\n",
                 static_cast<unsigned long long>(received_));
}

// Plugged in again: a new port, as a new device node, and the link to it.
void Session::Replug() {
    if (options_.replugAfterMs < 0 ||
        MonotonicNs() < pulledAtNs_ + static_cast<uint64_t>(options_.replugAfterMs) * 1000000u)
        return;
    std::string error;
    if (!port_.Open(error, false) || (!options_.link.empty() && !kzbsim::MakeLink(options_.link, port_.Path(), error))) {
        std::fprintf(stderr, "kzb-board-chip: %s\n", error.c_str());
        stop_ = true;
        return;
    }
    pulled_ = false;
    std::fprintf(stderr, "kzb-board-chip: the adapter was plugged in again as %s\n", port_.Path().c_str());
}

// One byte a byte time: the host hands over whole blocks at once, the line
// brings them one after the other.
void Session::Feed() {
    const uint64_t now = chip_.Cycle();
    if (pending_.empty() || now < nextInput_)
        return;
    if (chip_.Receive(pending_.front()))
        pending_.erase(pending_.begin());
    nextInput_ = (now - nextInput_ < kByteCycles ? nextInput_ : now) + kByteCycles;
}

void Session::SendOutput() {
    std::vector<uint8_t> bytes = chip_.TakeOutput();
    if (adapter_ && !bytes.empty() && !pulled_ && port_.ClientHolds()) {
        adapter_->Push(bytes, MonotonicNs());
        bytes.clear();
    }
    if (adapter_)
        bytes = adapter_->TakeDue(MonotonicNs());
    Send(bytes);
}

void Session::Send(const std::vector<uint8_t>& bytes) {
    if (bytes.empty())
        return;
    // Nobody on the line: the bytes are gone, as on a cable with no listener.
    if (pulled_ || !port_.ClientHolds()) {
        dropped_ += bytes.size();
        if (adapter_)
            adapter_->Clear();
        return;
    }
    port_.WriteAll(bytes.data(), bytes.size());
    sent_ += bytes.size();
}

// How long the loop may sleep: until the chip's next slice is due, the adapter's
// timer sends what it holds, or the adapter is plugged in again.
uint64_t Session::WaitNs(uint64_t now, uint64_t due) const {
    uint64_t until = stopped_ ? now + kCrashedWaitNs : due;
    if (adapter_)
        until = std::min(until, adapter_->NextDueNs());
    if (pulled_ && options_.replugAfterMs >= 0)
        until = std::min(until, pulledAtNs_ + static_cast<uint64_t>(options_.replugAfterMs) * 1000000u);
    return until > now ? until - now : 0;
}

void Session::RunSlice() {
    const uint64_t end = chip_.Cycle() + kSliceCycles;
    while (!stopped_ && chip_.Cycle() < end) {
        Feed();
        const uint64_t until = pending_.empty() ? end : std::min(end, std::max(nextInput_, chip_.Cycle() + 1));
        if (!chip_.RunUntil(until)) {
            stopped_ = true;
            std::fprintf(stderr, "kzb-board-chip: the chip stopped (crashed); SIGUSR2 powers it on again\n");
        }
    }
    SendOutput();
}

void Session::Dump() {
    std::string error;
    const std::vector<uint8_t> flash(chip_.Flash(), chip_.Flash() + kFlashSize);
    const std::vector<uint8_t> eeprom(chip_.Eeprom(), chip_.Eeprom() + kEepromSize);
    if ((!options_.dumpFlash.empty() && !kzbsim::SaveImageFile(options_.dumpFlash, flash, error)) ||
        (!options_.dumpEeprom.empty() && !kzbsim::SaveImageFile(options_.dumpEeprom, eeprom, error)))
        std::fprintf(stderr, "kzb-board-chip: %s\n", error.c_str());
}

void Session::Loop() {
    while (!stop_) {
        const uint64_t now = MonotonicNs();
        uint64_t due = wallBase_ + (chip_.Cycle() - cycleBase_) * 1000000000u / kClockHz;
        if (now > due + kMaxLagNs) {
            wallBase_ = due = now;
            cycleBase_ = chip_.Cycle();
        }
        // Output is written before every sleep (RunSlice ends with it).
        const LineWait::Woken woken = wait_.Wait(held_ ? port_.Fd() : -1, WaitNs(now, due));
        for (int sig : woken.signals) {
            if (sig == SIGUSR1) {
                Dump();
            } else if (sig == SIGUSR2) {
                chip_.PowerOn();
                pending_.clear();
                stopped_ = false;
                wallBase_ = MonotonicNs();
                cycleBase_ = chip_.Cycle();
            } else {
                stop_ = true;
            }
        }
        TakeInput();
        if (adapter_)
            Send(adapter_->TakeDue(MonotonicNs())); // the timer ran out while the chip slept
        if (stopped_) {
            pending_.clear(); // a dead chip takes nothing
            continue;
        }
        if (MonotonicNs() >= due)
            RunSlice();
    }
}

int Session::Run() {
    const bool started = Start();
    if (started)
        Loop();
    port_.Hangup();
    if (!options_.link.empty())
        kzbsim::RemoveLink(options_.link);
    if (!started)
        return 1;
    Dump();
    if (options_.stats) {
        const NvmCounts& c = chip_.Counts();
        std::fprintf(stderr,
                     "kzb-board-chip: %llu bytes received, %llu sent, %llu dropped with no client; "
                     "%llu EEPROM byte writes, %llu flash page erases, %llu flash page writes\n",
                     static_cast<unsigned long long>(received_), static_cast<unsigned long long>(sent_),
                     static_cast<unsigned long long>(dropped_), static_cast<unsigned long long>(c.eepromWrites),
                     static_cast<unsigned long long>(c.pageErases), static_cast<unsigned long long>(c.pageWrites));
        if (adapter_)
            std::fprintf(stderr, "kzb-board-chip: %s\n", adapter_->Stats().c_str());
    }
    return 0;
}

} // namespace

int RunBoardChip(const ChipOptions& options, const std::string& bootLoaderPath) {
    Session session(options, bootLoaderPath);
    return session.Run();
}

} // namespace kzbchip
