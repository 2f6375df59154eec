// The whole simulated board: which program runs (application firmware or boot
// loader), the switch between them, and the fault modes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board_memory.h"
#include "firmware.h"
#include "stk500_loader.h"

namespace kzbsim {

enum class Mode {
    Normal,   // starts in the firmware; "#" and "!" switch programs
    Loader,   // only a boot loader: starts in it, ignores the probe
    NoLoader, // the firmware answers the probe but ignores "#"
    Dead,     // answers nothing
    Garbage,  // answers every byte with junk
};

// "normal", "loader", "no-loader", "dead", "garbage"; false for any other text.
bool ParseMode(const std::string& text, Mode& mode);

enum class Program { Firmware, Loader, Starting };

struct BoardSettings {
    uint32_t switchMs = 100;               // from "#" (or "!") until the other program listens
    uint32_t commandGapMs = 300;           // a half-received command is dropped after this silence
    bool eepromWordAddress = false;        // the boot loader counts EEPROM addresses in words
    bool quitStartsFirmware = false;       // leaving programming mode (0x51) starts the firmware
    uint32_t seed = 1;                     // of the garbage mode's junk
    std::optional<uint16_t> misreadEeprom; // EEPROM byte whose first answer has bit 0 flipped
    std::optional<uint32_t> misreadFlash;  // the same for a flash byte
    // The firmware adds 1 to this EEPROM byte each time it starts, as a firmware
    // that counts its starts does.
    std::optional<uint16_t> firmwareCountsStarts;
};

class Board {
public:
    Board(Mode mode, const BoardSettings& settings, BoardMemory& memory);

    // One received byte at nowMs; answers are appended to out.
    void Receive(uint8_t byte, uint64_t nowMs, std::vector<uint8_t>& out);

    // Lets time pass: completes a program switch that is due, drops a stale half command.
    void Advance(uint64_t nowMs);

    // When Advance next has something to do; 0 when nothing is pending.
    uint64_t NextDeadlineMs() const;

    // From now on the board answers nothing, as if its power had gone.
    void FallSilent() { mode_ = Mode::Dead; }

    Program Running() const { return running_; }
    // "firmware", "boot loader" or "starting ..." for the trace.
    std::string RunningName() const;

private:
    void StartProgram(Program target, uint64_t nowMs);
    bool InCommand() const;
    void AppendJunk(std::vector<uint8_t>& out);

    Mode mode_;
    BoardSettings settings_;
    BoardMemory& memory_;
    Firmware firmware_;
    Stk500Loader loader_;
    Program running_ = Program::Firmware;
    Program starting_ = Program::Firmware; // what runs once a switch completes
    uint64_t startsAtMs_ = 0;
    uint64_t lastByteMs_ = 0;
    uint32_t random_; // xorshift32 state of the junk generator
};

} // namespace kzbsim
