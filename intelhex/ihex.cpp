/*
 * Turns a memory's bytes into Intel HEX text and back. Both formatters walk the bytes in rows
 * aligned to 16, put an address record before a row whose upper 16 address bits differ from the
 * last one written, and leave the digits and checksum to one shared helper. The parser takes the
 * text line by line, decodes a line into raw bytes, and checks length and checksum before its type
 * is acted on. A running base address carries over from one record to the next, so the order of
 * records matters.
 */
#include "ihex.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace intelhex {
namespace {

constexpr uint8_t kData = 0x00;
constexpr uint8_t kEnd = 0x01;
constexpr uint8_t kSegment = 0x02;
constexpr uint8_t kStartSegment = 0x03;
constexpr uint8_t kLinear = 0x04;
constexpr uint8_t kStartLinear = 0x05;
constexpr size_t kRowBytes = 16;

// Sums count, both address bytes, type and data modulo 256, and ends the record with the negated
// sum, so that all its bytes add up to zero. For the end record the sum is 1 and its negation FF,
// giving ":00000001FF". The count must fit in one byte; data may be null when it is 0.
void AppendRecord(std::string& out, uint8_t type, uint16_t address, const uint8_t* data, size_t count) {
    char field[4];
    uint8_t sum = static_cast<uint8_t>(count + (address >> 8) + (address & 0xFF) + type);
    std::snprintf(field, sizeof field, "%02X", static_cast<unsigned>(count));
    out += ':';
    out += field;
    std::snprintf(field, sizeof field, "%02X", static_cast<unsigned>(address >> 8));
    out += field;
    std::snprintf(field, sizeof field, "%02X", static_cast<unsigned>(address & 0xFF));
    out += field;
    std::snprintf(field, sizeof field, "%02X", static_cast<unsigned>(type));
    out += field;
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(field, sizeof field, "%02X", static_cast<unsigned>(data[i]));
        out += field;
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    std::snprintf(field, sizeof field, "%02X", static_cast<unsigned>(static_cast<uint8_t>(-sum)));
    out += field;
    out += '\n';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Decodes the hex pairs after the colon; false on an odd count or a bad digit.
bool DecodeRecord(std::string_view line, std::vector<uint8_t>& raw) {
    raw.clear();
    // The colon is not part of a pair, so it is taken off first; the line must not be empty, or
    // the subtraction would wrap around.
    if ((line.size() - 1) % 2 != 0)
        return false;
    for (size_t i = 1; i + 1 < line.size(); i += 2) {
        const int hi = HexDigit(line[i]);
        const int lo = HexDigit(line[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        raw.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

std::string Hex(size_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%05zX", value);
    return text;
}

} // namespace

std::string FormatIntelHex(const std::vector<uint8_t>& bytes, bool skipFill) {
    std::string out;
    // A full row takes 44 characters: colon, 2 for the count, 4 for the address, 2 for the type,
    // 32 of data, 2 for the checksum and the newline.
    out.reserve(bytes.size() * 45 / kRowBytes + 32);
    uint32_t upper = 0; // address bits 16..31 of the last 04 record
    for (size_t at = 0; at < bytes.size(); at += kRowBytes) {
        const size_t count = std::min(kRowBytes, bytes.size() - at);
        if (skipFill) {
            bool allFill = true;
            for (size_t i = 0; i < count && allFill; ++i)
                allFill = bytes[at + i] == 0xFF;
            if (allFill)
                continue;
        }
        const uint32_t rowUpper = static_cast<uint32_t>(at >> 16);
        // Tested only for rows that are written, so a 64 KiB block of nothing but skipped fill
        // gets no address record. At 0x10000 the upper half becomes 1 and the record is
        // ":020000040001F9".
        if (rowUpper != upper) {
            const uint8_t base[2] = {static_cast<uint8_t>(rowUpper >> 8), static_cast<uint8_t>(rowUpper)};
            AppendRecord(out, kLinear, 0, base, 2);
            upper = rowUpper;
        }
        AppendRecord(out, kData, static_cast<uint16_t>(at & 0xFFFF), &bytes[at], count);
    }
    AppendRecord(out, kEnd, 0, nullptr, 0);
    return out;
}

std::string FormatIntelHex(const std::vector<uint8_t>& bytes, const std::vector<bool>& given) {
    std::string out;
    uint32_t upper = 0;
    const size_t size = std::min(bytes.size(), given.size());
    for (size_t at = 0; at < size;) {
        if (!given[at]) {
            ++at;
            continue;
        }
        // A record holds a run of given bytes within one 16-byte row.
        size_t end = at + 1;
        // Stopping at the row's end also keeps a record from crossing a 64 KiB boundary, where its
        // 16-bit address would no longer fit. Given addresses 14 to 17 become two records, 14 to
        // 15 and 16 to 17.
        while (end < size && given[end] && end % kRowBytes != 0)
            ++end;
        const uint32_t rowUpper = static_cast<uint32_t>(at >> 16);
        if (rowUpper != upper) {
            const uint8_t base[2] = {static_cast<uint8_t>(rowUpper >> 8), static_cast<uint8_t>(rowUpper)};
            AppendRecord(out, kLinear, 0, base, 2);
            upper = rowUpper;
        }
        AppendRecord(out, kData, static_cast<uint16_t>(at & 0xFFFF), &bytes[at], end - at);
        at = end;
    }
    AppendRecord(out, kEnd, 0, nullptr, 0);
    return out;
}

bool ParseIntelHex(std::string_view text, std::vector<uint8_t>& bytes, std::string& error, size_t memorySize) {
    std::vector<bool> given;
    return ParseIntelHex(text, bytes, given, error, memorySize);
}

// On failure both vectors keep what the earlier records gave, so the caller must not use them
// unless the result is true. The error text is set only on failure.
bool ParseIntelHex(std::string_view text, std::vector<uint8_t>& bytes, std::vector<bool>& given, std::string& error,
                   size_t memorySize) {
    bytes.clear();
    given.clear();
    std::vector<uint8_t> raw;
    uint32_t base = 0;
    int lineNo = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // Blank lines count too, so the number in a message matches the one an editor shows.
        ++lineNo;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (line.empty())
            continue;
        const std::string where = "line " + std::to_string(lineNo) + ": ";
        // A line that lost its colon would otherwise be a hole in the image.
        if (line[0] != ':' || !DecodeRecord(line, raw) || raw.size() < 5) {
            error = where + "not an Intel HEX record";
            return false;
        }
        const size_t count = raw[0];
        // The five bytes beyond the data are the count, two of address, the type and the checksum.
        if (raw.size() != count + 5) {
            error = where + "the record's length does not match its byte count";
            return false;
        }
        uint8_t sum = 0;
        for (uint8_t b : raw)
            sum = static_cast<uint8_t>(sum + b);
        if (sum != 0) {
            error = where + "checksum mismatch";
            return false;
        }
        const uint32_t offset = (static_cast<uint32_t>(raw[1]) << 8) | raw[2];
        const uint8_t type = raw[3];
        const uint8_t* data = &raw[4];
        if (type == kData) {
            const size_t first = static_cast<size_t>(base) + offset;
            const size_t last = first + count; // one past
            // Checked before the vectors grow, so a far address fails instead of allocating memory
            // up to it.
            if (last > memorySize) {
                error = where + "data up to address " + Hex(last - 1) + " lies outside the memory (" +
                        std::to_string(memorySize) + " bytes)";
                return false;
            }
            // Records may come in any order: a higher one extends both vectors together, a lower
            // one fills in a gap.
            if (last > bytes.size()) {
                bytes.resize(last, 0xFF);
                given.resize(last, false);
            }
            // Two records for one address: which of them avrdude would take is not
            // the image's to say, unless they agree.
            for (size_t i = 0; i < count; ++i)
                if (first + i < given.size() && given[first + i] && bytes[first + i] != data[i]) {
                    error = where + "gives address " + Hex(first + i) + " a second time, with another byte";
                    return false;
                }
            std::memcpy(&bytes[first], data, count);
            std::fill(given.begin() + static_cast<ptrdiff_t>(first), given.begin() + static_cast<ptrdiff_t>(last), true);
        } else if (type == kEnd) {
            return true;
        } else if (type == kSegment || type == kLinear) {
            if (count != 2) {
                error = where + "an address record needs 2 bytes, this one has " + std::to_string(count);
                return false;
            }
            const uint32_t value = (static_cast<uint32_t>(data[0]) << 8) | data[1];
            // The new base replaces the old one and holds until the next address record. A segment
            // value of 0x1000 and a linear value of 0x0001 both give 0x10000.
            base = type == kSegment ? value << 4 : value << 16;
        } else if (type != kStartSegment && type != kStartLinear) {
            error = where + "unknown record type " + std::to_string(type);
            return false;
        }
    }
    // Reached only when the text runs out before an end record; text of blank lines alone gets the
    // second message.
    error = lineNo == 0 ? "the file is empty" : "no end-of-file record (the file may be cut short)";
    return false;
}

} // namespace intelhex
