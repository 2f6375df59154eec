/*
 * Puts a unique number into a board's EEPROM image. The place is checked first, then a number is
 * reserved from the records store and written into a copy of the image. Checking and copying share
 * no state and rely on the same address. A failure comes back as a reason in the Result.
 */
#include "serial_number.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "record_store.h"

Result<void> CheckSerialPlace(const FirmwareImage& eeprom, uint32_t address) {
    std::string held;
    for (size_t i = address; i < address + kSerialNumberBytes; ++i) {
        // A byte is free when it lies past the image's end, is not given, or is given as 0xFF;
        // other bytes are collected, so the message names them all.
        if (i < eeprom.bytes.size() && i < eeprom.given.size() && eeprom.given[i] && eeprom.bytes[i] != 0xFF) {
            char text[48];
            std::snprintf(text, sizeof text, "%s0x%02X at 0x%04zX", held.empty() ? "" : ", ", eeprom.bytes[i], i);
            held += text;
        }
    }
    if (held.empty())
        return Done();
    return Fail("the EEPROM image " + eeprom.path + " holds data where the serial number would go (" + held +
                "); choose an address the image leaves out or fills with 0xFF");
}

std::string SerialBytesText(uint32_t number) {
    std::string text;
    for (size_t i = 0; i < kSerialNumberBytes; ++i) {
        char byte[8];
        std::snprintf(byte, sizeof byte, "%s0x%02X", i == 0 ? "" : " ", (number >> (8 * i)) & 0xFF);
        text += byte;
    }
    return text;
}

Result<uint32_t> ReserveSerialNumber(const std::string& location, int64_t first,
                                     const WriteRecord* provisional) {
    const Result<std::unique_ptr<RecordStore>> opened = OpenRecordStore(location, StoreOptions{});
    if (!opened)
        return Fail(opened.Reason());
    const RecordStore& store = **opened;
    const Result<int64_t> number = (*opened)->ReserveSerialNumber(first, provisional);
    if (!number)
        return Fail(number.Reason());
    // Tested while still 64 bits wide: the cast below would turn 4294967296 into 0, a number
    // possibly in use.
    if (*number < 0 || *number > kLastSerialNumber)
        return Fail("the records " + store.Location() +
                    " have no serial number left: " + std::to_string(*number) +
                    " is past the last number, 4294967294 (0xFFFFFFFF is what an erased EEPROM holds)");
    return static_cast<uint32_t>(*number);
}

FirmwareImage NumberedImage(const FirmwareImage& eeprom, uint32_t address, uint32_t number) {
    FirmwareImage numbered = eeprom;
    const size_t end = address + kSerialNumberBytes;
    // Bytes added here are 0xFF and not given, so a gap does not count as data: 10 bytes with
    // address 16 grow to 20, and 10 to 15 stay not given.
    if (numbered.bytes.size() < end) {
        numbered.bytes.resize(end, 0xFF);
        numbered.given.resize(end, false);
    }
    for (size_t i = 0; i < kSerialNumberBytes; ++i) {
        // Counted before the flag is set, so a place already given as 0xFF is not counted twice.
        numbered.dataBytes += numbered.given[address + i] ? 0 : 1;
        numbered.bytes[address + i] = static_cast<uint8_t>(number >> (8 * i));
        numbered.given[address + i] = true;
    }
    return numbered;
}

std::string SerialNumberSource(const std::string& location) {
    if (IsServerLocation(location))
        return "the records server " + HidePassword(location);
    return "the local file " + location + ", not shared with other stations";
}
