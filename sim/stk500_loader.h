// The board's STK500 version 1 boot loader: parses commands byte by byte and
// answers them from the board's memories, as far as avrdude needs to write and
// read an ATmega128's flash and EEPROM.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "board_memory.h"
#include "isp.h"

namespace kzbsim {

namespace stk {
constexpr uint8_t kOk = 0x10;
constexpr uint8_t kFailed = 0x11;
constexpr uint8_t kInSync = 0x14;
constexpr uint8_t kNoSync = 0x15;
constexpr uint8_t kEop = 0x20; // Sync_CRC_EOP
} // namespace stk

// "!" between commands: start the application firmware.
constexpr uint8_t kStartFirmwareByte = 0x21;
// Cmnd_STK_LEAVE_PROGMODE, avrdude's last command of a run.
constexpr uint8_t kLeaveProgrammingMode = 0x51;

class Stk500Loader {
public:
    // StartFirmware: "!" between commands. LeftProgrammingMode: leave programming
    // mode (0x51) was answered; some boards' loaders restart the application then.
    enum class Event { None, StartFirmware, LeftProgrammingMode };

    // eepromAddressUnit: bytes per step of a loaded EEPROM address. avrdude 7.1 sends
    // byte addresses with -c stk500v1 and word addresses with -c arduino; flash
    // addresses are words with both.
    Stk500Loader(BoardMemory& memory, size_t eepromAddressUnit = 1);

    // One received byte; the answer, if the byte completes a command, is appended
    // to out. Bytes that start no known command are ignored between commands.
    Event Receive(uint8_t byte, std::vector<uint8_t>& out);

    // Forget a half-received command (the line went quiet in the middle of one).
    void DropPartialCommand();
    bool InCommand() const { return command_ != nullptr; }

    // Back to the state after reset: no command, address 0, parameters at their defaults.
    // A misread still to come stays armed: the line's fault is not the chip's state.
    void Reset();

    // The first answer (read page 0x74 or read EEPROM byte 0x71) that carries the
    // EEPROM byte at this byte address carries it with bit 0 flipped, as a noisy
    // line would; the memory keeps the true byte and later answers are right.
    void MisreadEepromOnce(size_t address) { misreadAt_ = address; }
    // The same for the flash byte at this byte address, in a read page 74 with
    // memory F or a read flash word 70.
    void MisreadFlashOnce(size_t address) { misreadFlashAt_ = address; }

private:
    using Handler = void (Stk500Loader::*)(std::vector<uint8_t>& reply);
    struct Command {
        uint8_t code;
        uint8_t fixedArgs; // argument bytes before the EOP (page commands add their data)
        Handler handler;   // appends the answer between INSYNC and OK
    };
    static const Command kCommands[];
    static const Command* Find(uint8_t code);

    void Execute(std::vector<uint8_t>& out);
    size_t ArgumentsNeeded() const;

    void Empty(std::vector<uint8_t>& reply);
    void SignOn(std::vector<uint8_t>& reply);
    void SetParameter(std::vector<uint8_t>& reply);
    void GetParameter(std::vector<uint8_t>& reply);
    void ChipErase(std::vector<uint8_t>& reply);
    void LoadAddress(std::vector<uint8_t>& reply);
    void Universal(std::vector<uint8_t>& reply);
    void ProgramFlashWord(std::vector<uint8_t>& reply);
    void ProgramData(std::vector<uint8_t>& reply);
    void ProgramFuse(std::vector<uint8_t>& reply);
    void ProgramLock(std::vector<uint8_t>& reply);
    void ProgramFuseExt(std::vector<uint8_t>& reply);
    void ProgramPage(std::vector<uint8_t>& reply);
    void ReadFlashWord(std::vector<uint8_t>& reply);
    void ReadData(std::vector<uint8_t>& reply);
    void ReadFuse(std::vector<uint8_t>& reply);
    void ReadLock(std::vector<uint8_t>& reply);
    void ReadFuseExt(std::vector<uint8_t>& reply);
    void ReadPage(std::vector<uint8_t>& reply);
    void ReadSignature(std::vector<uint8_t>& reply);
    void ReadCalibration(std::vector<uint8_t>& reply);
    uint8_t EepromAnswer(size_t at); // the byte at `at` as it goes out, misread or not
    uint8_t FlashAnswer(size_t at);

    BoardMemory& memory_;
    size_t eepromUnit_;
    const Command* command_ = nullptr; // the command being received, null between commands
    std::vector<uint8_t> args_;        // its bytes after the command byte
    size_t needed_ = 0;                // argument bytes it takes before the EOP
    uint16_t address_ = 0;             // as loaded: words for flash, bytes for EEPROM
    std::array<uint8_t, 256> parameters_{};
    IspPageBuffer ispPage_{};
    std::optional<size_t> misreadAt_; // the EEPROM byte still to be misread once
    std::optional<size_t> misreadFlashAt_; // the flash byte still to be misread once
};

} // namespace kzbsim
