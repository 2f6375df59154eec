#include "intel_hex.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kzbsim {
namespace {

constexpr uint8_t kData = 0x00;
constexpr uint8_t kEnd = 0x01;
constexpr uint8_t kSegment = 0x02;
constexpr uint8_t kStartSegment = 0x03;
constexpr uint8_t kLinear = 0x04;
constexpr uint8_t kStartLinear = 0x05;
constexpr size_t kRowBytes = 16;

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
bool DecodeRecord(const std::string& line, std::vector<uint8_t>& raw) {
    raw.clear();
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

} // namespace

std::string FormatIntelHex(const std::vector<uint8_t>& bytes, bool skipFill) {
    std::string out;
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

bool ParseIntelHex(const std::string& text, std::vector<uint8_t>& bytes, std::string& error) {
    bytes.clear();
    std::istringstream in(text);
    std::string line;
    std::vector<uint8_t> raw;
    uint32_t base = 0;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line.empty())
            continue;
        const std::string where = "line " + std::to_string(lineNo) + ": ";
        if (line[0] != ':' || !DecodeRecord(line, raw) || raw.size() < 5) {
            error = where + "not an Intel HEX record";
            return false;
        }
        const size_t count = raw[0];
        if (raw.size() != count + 5) {
            error = where + "length does not match the byte count";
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
            const size_t end = static_cast<size_t>(base) + offset + count;
            if (end > bytes.size())
                bytes.resize(end, 0xFF);
            std::memcpy(&bytes[base + offset], data, count);
        } else if (type == kEnd) {
            return true;
        } else if ((type == kSegment || type == kLinear) && count == 2) {
            const uint32_t value = (static_cast<uint32_t>(data[0]) << 8) | data[1];
            base = type == kSegment ? value << 4 : value << 16;
        } else if (type != kStartSegment && type != kStartLinear) {
            error = where + "unknown record type " + std::to_string(type);
            return false;
        }
    }
    error = "no end record";
    return false;
}

bool IsHexPath(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "hex" || ext == "ihex" || ext == "ihx";
}

bool ReadWholeFile(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& text, std::string& error) {
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = temp + ": " + std::strerror(errno);
            return false;
        }
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out.flush()) {
            error = temp + ": write failed";
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

bool LoadImageFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::string text;
    if (!ReadWholeFile(path, text, error))
        return false;
    if (IsHexPath(path)) {
        if (!ParseIntelHex(text, bytes, error)) {
            error = path + ": " + error;
            return false;
        }
        return true;
    }
    bytes.assign(text.begin(), text.end());
    return true;
}

bool SaveImageFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    if (IsHexPath(path))
        return WriteFileAtomically(path, FormatIntelHex(bytes), error);
    return WriteFileAtomically(path, std::string(bytes.begin(), bytes.end()), error);
}

} // namespace kzbsim
