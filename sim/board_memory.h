// The memories of the simulated ATmega128: flash, EEPROM, fuses and lock bits,
// with an optional state folder that keeps them across restarts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kzbsim {

constexpr size_t kFlashSize = 128 * 1024; // bytes
constexpr size_t kEepromSize = 4 * 1024;  // bytes
constexpr size_t kFlashPageSize = 256;    // bytes, as avrdude's part table has it
constexpr uint8_t kErased = 0xFF;
constexpr uint8_t kSignature[3] = {0x1E, 0x97, 0x02}; // ATmega128

struct BoardMemory {
    std::vector<uint8_t> flash = std::vector<uint8_t>(kFlashSize, kErased);
    std::vector<uint8_t> eeprom = std::vector<uint8_t>(kEepromSize, kErased);
    uint8_t lowFuse = 0xBF;  // external crystal, brown-out detection on
    uint8_t highFuse = 0xC8; // SPI on, boot section 4 Ki words, reset into the boot loader
    uint8_t extFuse = 0xFF;  // no ATmega103 compatibility
    uint8_t lock = 0xFF;     // nothing locked
    uint8_t calibration = 0xA6;
    bool dirty = false; // changed since the last save
    // Write commands taken since the start: flash page (or word) writes, EEPROM
    // writes, chip erases. A run that only reads leaves all three at 0.
    uint64_t flashWrites = 0, eepromWrites = 0, erases = 0;
    // What those writes covered: EEPROM bytes, and the 256-byte flash pages each
    // flash write reached (a page written twice counts twice), as a chip would
    // spend its programming time on them.
    uint64_t eepromBytes = 0, flashPages = 0;

    // Chip erase: flash only. The EEPROM pass runs with -D and the flash pass
    // rewrites everything anyway, so the EEPROM keeps its bytes (as with EESAVE).
    void EraseChip();

    void WriteFlash(size_t address, const uint8_t* data, size_t count);
    void WriteEeprom(size_t address, const uint8_t* data, size_t count);
};

// State folder: "flash.bin" and "eeprom.bin", raw bytes. Missing files leave the
// memory erased; a file of the wrong size is an error.
bool LoadState(const std::string& dir, BoardMemory& memory, std::string& error);
bool SaveState(const std::string& dir, BoardMemory& memory, std::string& error);

} // namespace kzbsim
