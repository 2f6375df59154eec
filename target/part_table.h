// The board's chip, the ATmega128, as this program writes and checks it: one row
// per memory, avrdude's name for the part, the boot sections its fuses allow, and
// where a serial number fits in its EEPROM. Every size, page and bound the program
// uses is read from here.
#pragma once
#include <cstddef>
#include <cstdint>

enum class Memory { Flash, Eeprom };

struct MemoryRow {
    Memory memory;
    const char* avrdudeName; // in -U operations and avrdude's own lines
    const char* shownName;   // in the program's texts
    size_t bytes;
    size_t pageBytes; // avrdude.conf's page: what one STK500v1 request writes or reads
};

// clang-format off
inline constexpr MemoryRow kMemoryRows[] = {
    // memory        avrdude   shown     bytes   page
    {Memory::Flash,  "flash",  "flash",  131072, 256},
    {Memory::Eeprom, "eeprom", "EEPROM", 4096,   8},
};
// clang-format on

constexpr const MemoryRow& RowOf(Memory memory) {
    return kMemoryRows[memory == Memory::Flash ? 0 : 1];
}
constexpr size_t MemoryBytes(Memory memory) {
    return RowOf(memory).bytes;
}
// avrdude's name of the memory: "flash", "eeprom".
constexpr const char* MemoryName(Memory memory) {
    return RowOf(memory).avrdudeName;
}

inline constexpr size_t kFlashBytes = RowOf(Memory::Flash).bytes;
inline constexpr size_t kEepromBytes = RowOf(Memory::Eeprom).bytes;
inline constexpr size_t kFlashPageBytes = RowOf(Memory::Flash).pageBytes;
inline constexpr size_t kEepromPageBytes = RowOf(Memory::Eeprom).pageBytes;

inline constexpr const char* kChipName = "ATmega128";
// avrdude's name of the part after -p, as a literal so that the settings' default
// option texts can be composed of it.
#define KZB_AVRDUDE_PART "m128"

// The boot section holds the board's boot loader: the fuses (BOOTSZ) let it begin
// at one of these addresses and end with the flash, the largest first. Nothing
// written may reach it: the loader, asked to write its own section, erases the
// page that does the programming, and no write can recover the board after that.
inline constexpr int64_t kBootSectionStarts[] = {0x1E000, 0x1F000, 0x1F800, 0x1FC00};
inline constexpr int64_t kLargestBootSectionStart = kBootSectionStarts[0];

// A serial number is 4 bytes in the EEPROM, least significant first.
inline constexpr size_t kSerialNumberBytes = 4;
// The highest address of its first byte: its last byte is the EEPROM's last.
inline constexpr int64_t kLastSerialAddress = static_cast<int64_t>(kEepromBytes - kSerialNumberBytes);
// 0xFFFFFFFF is what an erased EEPROM holds: a board numbered so could not be told
// from one never numbered.
inline constexpr int64_t kLastSerialNumber = 0xFFFFFFFE;
