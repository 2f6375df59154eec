// The chip's memories in a state folder ("flash.bin", "eeprom.bin", raw bytes),
// updated piece by piece as the chip writes them, so that a process killed in
// the middle of a write (a power cut) leaves what the chip had written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kzbchip {

class StateFiles {
public:
    // Reads the files that exist into the memories (a missing one leaves the
    // memory as it is; a file of the wrong size is an error).
    static bool Load(const std::string& dir, std::vector<uint8_t>& flash, std::vector<uint8_t>& eeprom,
                     std::string& error);

    // Writes both memories whole and keeps the files open for Update.
    bool Open(const std::string& dir, const uint8_t* flash, size_t flashSize, const uint8_t* eeprom,
              size_t eepromSize, std::string& error);

    // Writes bytes [address, address + length) of one memory.
    void UpdateFlash(const uint8_t* flash, size_t address, size_t length);
    void UpdateEeprom(const uint8_t* eeprom, size_t address, size_t length);

    bool IsOpen() const { return flash_.is_open(); }

private:
    static void Update(std::fstream& file, const uint8_t* memory, size_t address, size_t length);
    std::fstream flash_, eeprom_;
};

} // namespace kzbchip
