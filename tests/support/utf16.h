// Settings files in UTF-16, as the tests write them.
#pragma once
#include <string>
#include <string_view>

// text in UTF-16 with its byte-order mark (FF FE little-endian, FE FF big-endian).
inline std::string Utf16(std::u16string_view text, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : text) {
        const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}
