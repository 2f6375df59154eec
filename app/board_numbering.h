// A batch write's serial number: reserved from the records store once the board has
// answered, and put into the bytes the EEPROM pass writes (the board's own image;
// the user's file is never written).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "serial_number.h"
#include "settings.h"
#include "write_facts.h"

class BoardNumbering {
public:
    // location: where the records go (the store that hands out the numbers).
    BoardNumbering(const SerialNumbering& numbering, std::string location)
        : numbering_(numbering), location_(std::move(location)) {}

    // The write job's beforeWrite: reserves the number and puts it into the EEPROM
    // image the pass writes. The number goes into facts.
    bool Prepare(FirmwareImage& eeprom, WriteFacts& facts, std::string& text);

    // The number reserved for this board; nothing before Prepare or when none could be had.
    std::optional<uint32_t> Number() const { return number_; }
    uint32_t Address() const { return numbering_.address; }

private:
    SerialNumbering numbering_;
    std::string location_;
    std::optional<uint32_t> number_;
};

// Whether the EEPROM image the settings name leaves the number's place free; the
// text of the usage error otherwise. An image that cannot be read is not this
// check's business (the write reports it).
std::string SerialPlaceProblemOf(const WriterSettings& settings, uint32_t address);
