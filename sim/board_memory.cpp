/*
 * Changes the simulated chip's flash and EEPROM and copies both to and from a state folder. Each
 * erase or write updates its counters and sets dirty, which SaveState clears once both files are
 * written. Fuses, lock bits and counters are not stored.
 */
#include "board_memory.h"

#include <algorithm>
#include <filesystem>

#include "intel_hex.h"

namespace kzbsim {
namespace {

const char* const kFlashFile = "flash.bin";
const char* const kEepromFile = "eeprom.bin";

// Addresses wrap at the end of the memory, as the chip's address counter does.
void WrapCopy(std::vector<uint8_t>& target, size_t address, const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i)
        target[(address + i) % target.size()] = data[i];
}

bool LoadOne(const std::filesystem::path& file, std::vector<uint8_t>& target, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return true;
    std::string text;
    if (!ReadWholeFile(file.string(), text, error))
        return false;
    // Compared before the copy, so a refused file leaves the memory as it was and the copy cannot
    // run past its end.
    if (text.size() != target.size()) {
        error = file.string() + ": expected " + std::to_string(target.size()) + " bytes, found " +
                std::to_string(text.size());
        return false;
    }
    std::copy(text.begin(), text.end(), target.begin());
    return true;
}

} // namespace

void BoardMemory::EraseChip() {
    std::fill(flash.begin(), flash.end(), kErased);
    ++erases;
    dirty = true;
}

void BoardMemory::WriteFlash(size_t address, const uint8_t* data, size_t count) {
    WrapCopy(flash, address, data, count);
    ++flashWrites;
    // With count 0 at address 0 the unsigned subtraction would wrap to a huge page count. 256
    // bytes from address 128 end at 383, so 1 - 0 + 1 gives 2 pages.
    if (count > 0)
        flashPages += (address + count - 1) / kFlashPageSize - address / kFlashPageSize + 1;
    dirty = true;
}

void BoardMemory::WriteEeprom(size_t address, const uint8_t* data, size_t count) {
    WrapCopy(eeprom, address, data, count);
    ++eepromWrites;
    eepromBytes += count;
    dirty = true;
}

bool LoadState(const std::string& dir, BoardMemory& memory, std::string& error) {
    const std::filesystem::path base(dir);
    // Flash goes first: when the EEPROM file is refused, the flash has already been replaced.
    return LoadOne(base / kFlashFile, memory.flash, error) &&
           LoadOne(base / kEepromFile, memory.eeprom, error);
}

bool SaveState(const std::string& dir, BoardMemory& memory, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = dir + ": " + ec.message();
        return false;
    }
    const std::filesystem::path base(dir);
    const std::string flash(memory.flash.begin(), memory.flash.end());
    const std::string eeprom(memory.eeprom.begin(), memory.eeprom.end());
    if (!WriteFileAtomically((base / kFlashFile).string(), flash, error) ||
        !WriteFileAtomically((base / kEepromFile).string(), eeprom, error))
        return false;
    // Reached only after both writes; if the second fails, the new flash file stays and dirty
    // remains set.
    memory.dirty = false;
    return true;
}

} // namespace kzbsim
