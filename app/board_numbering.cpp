#include "board_numbering.h"

#include <cstdio>

#include "image_file.h"
#include "record_store.h"
#include "stop_record.h"

Result<std::string> BoardNumbering::Prepare(FirmwareImage& eeprom, WriteFacts& facts) {
    if (const Result<void> free = CheckSerialPlace(eeprom, numbering_.address); !free)
        return Fail(free.Reason() + "; nothing was written");
    // What the record says when nothing else ever can (the program killed, the
    // machine gone): it is on disk with the number before the board gets it.
    WriteFacts now = facts;
    now.exitStatus = kExitKilled;
    now.caption.clear();
    now.message = "the write ended without a word after its serial number was reserved (killed, or the machine "
                  "went down); the board may hold the number";
    WriteRecord provisional = RecordOfWrite(now);
    NameRecord(records_, provisional);
    const Result<uint32_t> number =
        ReserveSerialNumber(ChooseRecordsLocation(records_.location), numbering_.first, &provisional);
    if (!number)
        return Fail("no serial number for this board: " + number.Reason() + "; nothing was written");
    number_ = *number;
    facts.serialNumber = *number_;
    provisional.serialNumber = *number_;
    ArmStopRecord(records_, provisional, stopped);
    armed_ = true;
    eeprom = NumberedImage(eeprom, numbering_.address, *number_);
    char address[16];
    std::snprintf(address, sizeof address, "0x%04X", numbering_.address);
    return "serial number " + std::to_string(*number_) + " (" + SerialBytesText(*number_) +
           ") goes to EEPROM address " + address + " of this board's copy of " + eeprom.path;
}

void BoardNumbering::Release() {
    if (armed_)
        DisarmStopRecord();
    armed_ = false;
}

Result<void> CheckSerialPlaceOf(const WriterSettings& settings, uint32_t address) {
    // An image that cannot be read is said by the image check.
    const Result<FirmwareImage> image = ReadFirmwareImage(settings.EEPROM_FILE, Memory::Eeprom);
    return image ? CheckSerialPlace(*image, address) : Done();
}
