#include "board_numbering.h"

#include <cstdio>

#include "image_file.h"

bool BoardNumbering::Prepare(FirmwareImage& eeprom, WriteFacts& facts, std::string& text) {
    if (const std::string problem = SerialPlaceProblem(eeprom, numbering_.address); !problem.empty()) {
        text = problem + "; nothing was written";
        return false;
    }
    std::string error;
    number_ = ReserveSerialNumber(location_, numbering_.first, error);
    if (!number_) {
        text = "no serial number for this board: " + error + "; nothing was written";
        return false;
    }
    facts.serialNumber = *number_;
    eeprom = NumberedImage(eeprom, numbering_.address, *number_);
    char address[16];
    std::snprintf(address, sizeof address, "0x%04X", numbering_.address);
    text = "serial number " + std::to_string(*number_) + " (" + SerialBytesText(*number_) + ") goes to EEPROM address " +
           address + " of this board's copy of " + eeprom.path;
    return true;
}

std::string SerialPlaceProblemOf(const WriterSettings& settings, uint32_t address) {
    FirmwareImage image;
    std::string reason;
    if (!ReadFirmwareImage(settings.EEPROM_FILE, Memory::Eeprom, image, reason))
        return {};
    return SerialPlaceProblem(image, address);
}
