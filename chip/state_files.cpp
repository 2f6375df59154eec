/*
 * Keeps the two memories as raw files in which a byte's offset equals its address in the memory.
 * Load has to run before Open, since Open empties both files and writes them anew from the
 * memories it is given. After that, an update rewrites just the changed range through the streams
 * that Open left open.
 */
#include "state_files.h"

#include <filesystem>

namespace kzbchip {
namespace {

bool LoadOne(const std::filesystem::path& path, std::vector<uint8_t>& memory, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return true;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened sets failbit without eofbit, which this test catches.
    if (!in.good() && !in.eof()) {
        error = path.string() + ": cannot be read";
        return false;
    }
    if (bytes.size() != memory.size()) {
        error = path.string() + ": " + std::to_string(bytes.size()) + " bytes, not " +
                std::to_string(memory.size());
        return false;
    }
    memory = std::move(bytes);
    return true;
}

bool CreateOne(const std::filesystem::path& path, const uint8_t* memory, size_t size, std::fstream& file,
               std::string& error) {
    file.open(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(memory), static_cast<std::streamsize>(size));
    // Flushing before the test makes a failed write, as on a full disk, show up here and not at a
    // later update.
    file.flush();
    if (!file.good()) {
        error = path.string() + ": cannot be written";
        return false;
    }
    return true;
}

} // namespace

bool StateFiles::Load(const std::string& dir, std::vector<uint8_t>& flash, std::vector<uint8_t>& eeprom,
                      std::string& error) {
    const std::filesystem::path base(dir);
    return LoadOne(base / "flash.bin", flash, error) && LoadOne(base / "eeprom.bin", eeprom, error);
}

bool StateFiles::Open(const std::string& dir, const uint8_t* flash, size_t flashSize, const uint8_t* eeprom,
                      size_t eepromSize, std::string& error) {
    std::error_code ec;
    // A folder that could not be made shows up below, as a failed open in CreateOne.
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path base(dir);
    return CreateOne(base / "flash.bin", flash, flashSize, flash_, error) &&
           CreateOne(base / "eeprom.bin", eeprom, eepromSize, eeprom_, error);
}

// memory points to the start of the whole memory, not of the change: address 256 with length 256
// copies bytes 256 to 511 to the same offsets in the file.
void StateFiles::Update(std::fstream& file, const uint8_t* memory, size_t address, size_t length) {
    if (!file.is_open())
        return;
    file.seekp(static_cast<std::streamoff>(address));
    file.write(reinterpret_cast<const char*>(memory + address), static_cast<std::streamsize>(length));
    file.flush(); // in the kernel's hands now: a killed process loses nothing
}

void StateFiles::UpdateFlash(const uint8_t* flash, size_t address, size_t length) {
    Update(flash_, flash, address, length);
}

void StateFiles::UpdateEeprom(const uint8_t* eeprom, size_t address, size_t length) {
    Update(eeprom_, eeprom, address, length);
}

} // namespace kzbchip
