/*
 * Gives one board its serial number by writing it into a separate copy of the EEPROM image and
 * pointing the caller's file name at that copy. The image is read and checked before a number is
 * reserved, and the copy comes last. The destructor removes the copy, so the object must live
 * until the EEPROM pass has ended.
 */
#include "board_numbering.h"

#include <cstdio>

#include "files.h"
#include "image_file.h"
#include "interrupt.h"

BoardNumbering::~BoardNumbering() {
    if (!copy_.empty()) {
        // The stop registration is withdrawn before the file is removed and the string it was
        // given is destroyed.
        SetStopRemove(nullptr);
        RemoveFile(copy_);
    }
}

bool BoardNumbering::Prepare(std::string& eepromFile, WriteFacts& facts, std::string& text) {
    // The image as it is now: the copy is made of exactly these bytes.
    FirmwareImage image;
    std::string reason;
    if (!ReadFirmwareImage(eepromFile, Memory::Eeprom, image, reason)) {
        text = ImageErrorText(eepromFile, reason) + "; nothing was written";
        return false;
    }
    // Checked before reserving, so an image whose place is taken uses up no number.
    if (const std::string problem = SerialPlaceProblem(image, numbering_.address); !problem.empty()) {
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
    facts.eepromSha256 = image.sha256;
    copy_ = WriteNumberedCopy(image, numbering_.address, *number_, tag_, error);
    if (copy_.empty()) {
        text = error + "; nothing was written, and serial number " + std::to_string(*number_) + " is not used again";
        return false;
    }
    SetStopRemove(copy_.c_str()); // a stopped write leaves no copy behind
    char address[16];
    // Address 16 prints as 0x0010; even a full 32-bit value takes ten characters and fits.
    std::snprintf(address, sizeof address, "0x%04X", numbering_.address);
    text = "serial number " + std::to_string(*number_) + " (" + SerialBytesText(*number_) + ") goes to EEPROM address " +
           address + " of this board's copy of " + eepromFile + ": " + copy_;
    // Changed last, after text has used the original name; a false return leaves the caller's file
    // name as it was.
    eepromFile = copy_;
    return true;
}

std::string SerialPlaceProblemOf(const WriterSettings& settings, uint32_t address) {
    FirmwareImage image;
    std::string reason;
    if (!ReadFirmwareImage(settings.EEPROM_FILE, Memory::Eeprom, image, reason))
        return {};
    return SerialPlaceProblem(image, address);
}
