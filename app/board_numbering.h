// A batch write's serial number: reserved from the records store once the board has
// answered, and put into the bytes the EEPROM pass writes (the board's own image;
// the user's file is never written). The number is in a record from that moment:
// the reservation keeps a provisional one, and a signal that stops the write keeps
// one that names the signal.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "keep_record.h"
#include "result.h"
#include "serial_number.h"
#include "settings.h"
#include "write_facts.h"

class BoardNumbering {
public:
    // records: where the records go (the store that hands out the numbers).
    BoardNumbering(const SerialNumbering& numbering, RecordsChoice records)
        : numbering_(numbering), records_(std::move(records)) {}

    // The write job's beforeWrite: reserves the number, with the write's record so
    // far, and puts it into the EEPROM image the pass writes. The number goes into
    // facts. From then on until Release a signal keeps the write's record with the
    // signal's status, and calls stopped with it (see ArmStopRecord).
    // The log's line for the number, or why there is none ("...; nothing was written").
    Result<std::string> Prepare(FirmwareImage& eeprom, WriteFacts& facts);
    std::function<void(const WriteRecord&, RecordKept)> stopped;
    // The write's own record is kept: a signal no longer keeps one.
    void Release();

    // The number reserved for this board; nothing before Prepare or when none could be had.
    std::optional<uint32_t> Number() const { return number_; }
    uint32_t Address() const { return numbering_.address; }

private:
    SerialNumbering numbering_;
    RecordsChoice records_;
    std::optional<uint32_t> number_;
    bool armed_ = false;
};

// Whether the EEPROM image the settings name leaves the number's place free; the
// text of the usage error otherwise. An image that cannot be read is not this
// check's business (the write reports it).
Result<void> CheckSerialPlaceOf(const WriterSettings& settings, uint32_t address);
