#include "board.h"

namespace kzbsim {
namespace {

struct ModeName {
    const char* text;
    Mode mode;
};
constexpr ModeName kModeNames[] = {
    {"normal", Mode::Normal}, {"loader", Mode::Loader},   {"no-loader", Mode::NoLoader},
    {"dead", Mode::Dead},     {"garbage", Mode::Garbage},
};

// Junk never holds the two bytes a client takes as a real answer, the probe's
// acknowledgement and STK500's INSYNC, so garbage fails every exchange for sure.
bool IsAnswerByte(uint8_t b) {
    return b == kProbeAck || b == stk::kInSync;
}

} // namespace

bool ParseMode(const std::string& text, Mode& mode) {
    for (const ModeName& m : kModeNames)
        if (text == m.text) {
            mode = m.mode;
            return true;
        }
    return false;
}

Board::Board(Mode mode, const BoardSettings& settings, BoardMemory& memory)
    : mode_(mode), settings_(settings), memory_(memory), loader_(memory, settings.eepromWordAddress ? 2 : 1),
      random_(settings.seed != 0 ? settings.seed : 0x4B5A4221u) {
    running_ = mode == Mode::Loader ? Program::Loader : Program::Firmware;
    if (settings.misreadEeprom)
        loader_.MisreadEepromOnce(*settings.misreadEeprom);
    if (settings.misreadFlash)
        loader_.MisreadFlashOnce(*settings.misreadFlash);
}

std::string Board::RunningName() const {
    switch (running_) {
    case Program::Firmware:
        return "firmware";
    case Program::Loader:
        return "boot loader";
    case Program::Starting:
        return starting_ == Program::Loader ? "starting the boot loader" : "starting the firmware";
    }
    return "";
}

void Board::StartProgram(Program target, uint64_t nowMs) {
    running_ = Program::Starting;
    starting_ = target;
    startsAtMs_ = nowMs + settings_.switchMs;
    // Both programs forget half-received input, so bytes from before the switch cannot pair up
    // with bytes after it.
    firmware_.DropPartialCommand();
    loader_.Reset();
}

bool Board::InCommand() const {
    return (running_ == Program::Firmware && firmware_.InCommand()) ||
           (running_ == Program::Loader && loader_.InCommand());
}

void Board::AppendJunk(std::vector<uint8_t>& out) {
    random_ ^= random_ << 13;
    random_ ^= random_ >> 17;
    random_ ^= random_ << 5;
    // One to three bytes, taken from bits 8, 16 and 24 upwards, so the shift stays below 32.
    const unsigned count = 1 + random_ % 3;
    for (unsigned i = 0; i < count; ++i) {
        uint8_t b = static_cast<uint8_t>(random_ >> (8 * (i + 1)));
        // Moves an answer byte out of the way: 0x07 becomes 0x5C.
        if (IsAnswerByte(b))
            b = static_cast<uint8_t>(b + 0x55);
        out.push_back(b);
    }
}

void Board::Receive(uint8_t byte, uint64_t nowMs, std::vector<uint8_t>& out) {
    Advance(nowMs);
    lastByteMs_ = nowMs;
    if (mode_ == Mode::Dead)
        return;
    if (mode_ == Mode::Garbage) {
        AppendJunk(out);
        return;
    }
    if (running_ == Program::Starting)
        return; // nobody listens while the board restarts
    if (running_ == Program::Firmware) {
        if (firmware_.Receive(byte, out) == Firmware::Event::EnterLoader && mode_ != Mode::NoLoader)
            StartProgram(Program::Loader, nowMs);
        return;
    }
    // The probe "A" 0x00 looks like the start of get-parameter to the boot loader;
    // no end-of-command byte follows, so it is dropped after the command gap.
    const Stk500Loader::Event event = loader_.Receive(byte, out);
    // After leaving programming mode the answer is in out already: it still goes out,
    // as a loader's last answer does before its watchdog resets the chip.
    if (event == Stk500Loader::Event::StartFirmware ||
        (event == Stk500Loader::Event::LeftProgrammingMode && settings_.quitStartsFirmware))
        StartProgram(mode_ == Mode::Loader ? Program::Loader : Program::Firmware, nowMs);
}

void Board::Advance(uint64_t nowMs) {
    if (running_ == Program::Starting && nowMs >= startsAtMs_) {
        running_ = starting_;
        if (running_ == Program::Firmware && settings_.firmwareCountsStarts) {
            // The firmware's own write: no command of the loader's, so no count of --stats.
            ++memory_.eeprom[*settings_.firmwareCountsStarts];
            memory_.dirty = true;
        }
    }
    if (InCommand() && nowMs >= lastByteMs_ + settings_.commandGapMs) {
        firmware_.DropPartialCommand();
        loader_.DropPartialCommand();
    }
}

uint64_t Board::NextDeadlineMs() const {
    // InCommand is false while starting, so at most one deadline is pending.
    if (running_ == Program::Starting)
        return startsAtMs_;
    if (InCommand())
        return lastByteMs_ + settings_.commandGapMs;
    return 0;
}

} // namespace kzbsim
