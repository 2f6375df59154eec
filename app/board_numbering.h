// A batch write's serial number: reserved from the records store once the board has
// answered, and written into the board's own copy of the EEPROM image, which the
// EEPROM pass then writes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "serial_number.h"
#include "settings.h"
#include "write_facts.h"

class BoardNumbering {
public:
    // location: where the records go (the store that hands out the numbers);
    // tag: the board's port, in the copy's name.
    BoardNumbering(const SerialNumbering& numbering, std::string location, std::string tag)
        : numbering_(numbering), location_(std::move(location)), tag_(std::move(tag)) {}
    ~BoardNumbering();
    BoardNumbering(const BoardNumbering&) = delete;
    BoardNumbering& operator=(const BoardNumbering&) = delete;

    // The write job's beforeWrite: reserves the number, makes the copy and points the
    // EEPROM pass at it. The number and the SHA-256 of the image the copy is made of
    // go into facts.
    bool Prepare(std::string& eepromFile, WriteFacts& facts, std::string& text);

    // The number reserved for this board; nothing before Prepare or when none could be had.
    std::optional<uint32_t> Number() const { return number_; }
    uint32_t Address() const { return numbering_.address; }

private:
    SerialNumbering numbering_;
    std::string location_, tag_;
    std::optional<uint32_t> number_;
    std::string copy_; // the board's copy of the EEPROM image; removed with this object
};

// Whether the EEPROM image the settings name leaves the number's place free; the
// text of the usage error otherwise. An image that cannot be read is not this
// check's business (the write reports it).
std::string SerialPlaceProblemOf(const WriterSettings& settings, uint32_t address);
