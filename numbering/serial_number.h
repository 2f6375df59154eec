// Serial numbers: each board of a series gets a number of its own, written as 4
// bytes, least significant first, at one EEPROM address. The number comes from the
// records store, so that stations sharing a store never hand out the same one; it
// goes into a copy of the EEPROM image made for that board, never into the user's
// image file.
#pragma once
#include <cstdint>
#include <string>

#include "image_file.h"
#include "result.h"
#include "write_record.h"

struct SerialNumbering {
    uint32_t address = 0; // --serial-at: the EEPROM address of the number's first byte
    int64_t first = 0;    // --serial-first: the number a new series starts with
};

// Whether the number can go at address in this EEPROM image: the image leaves those
// bytes out, or gives them as 0xFF (a place kept for it). Why not when it gives
// another byte there (data that the number would replace).
Result<void> CheckSerialPlace(const FirmwareImage& eeprom, uint32_t address);

// The number's bytes as written, "0x39 0x30 0x00 0x00".
std::string SerialBytesText(uint32_t number);

// The next free number of the store at location (at least first). Why not, when
// the store cannot be reached or has no number left: a number is never taken from
// anywhere else, which could hand it out twice. A provisional record, when given,
// is kept with the number as it is reserved (RecordStore).
Result<uint32_t> ReserveSerialNumber(const std::string& location, int64_t first,
                                     const WriteRecord* provisional = nullptr);

// Where the numbers come from, for people: "the records server postgresql://..."
// or "the local file ..., not shared with other stations".
std::string SerialNumberSource(const std::string& location);

// The board's own image: the same addresses as the image, and the number's four at
// address. Its path and SHA-256 stay those of the image it was made of.
FirmwareImage NumberedImage(const FirmwareImage& eeprom, uint32_t address, uint32_t number);
