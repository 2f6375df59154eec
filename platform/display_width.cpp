#include "display_width.h"

namespace {
struct Range {
    char32_t first, last;
};

// Characters of two columns: the East Asian Wide and Fullwidth blocks.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Characters of no column: combining marks, zero-width spaces and joiners, variation selectors.
constexpr Range kZero[] = {
    {0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF},
    {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
};

template <size_t N>
bool In(const Range (&ranges)[N], char32_t c) {
    for (const Range& r : ranges)
        if (c >= r.first && c <= r.last)
            return true;
    return false;
}

// The character at the start of text and its length in bytes; an invalid byte is
// a character of its own.
char32_t Decode(std::string_view text, size_t& length) {
    const auto b = static_cast<unsigned char>(text[0]);
    const int more = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    length = 1;
    if (more <= 0 || text.size() < static_cast<size_t>(more) + 1)
        return more == 0 ? b : 0xFFFD;
    char32_t c = b & (0x3F >> more);
    for (int i = 1; i <= more; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return 0xFFFD;
        c = (c << 6) | (next & 0x3F);
    }
    length = static_cast<size_t>(more) + 1;
    return c;
}

int Columns(char32_t c) {
    if (In(kZero, c))
        return 0;
    return In(kWide, c) ? 2 : 1;
}
} // namespace

int DisplayWidth(std::string_view utf8) {
    int width = 0;
    for (size_t at = 0, length = 0; at < utf8.size(); at += length)
        width += Columns(Decode(utf8.substr(at), length));
    return width;
}

std::string FitToWidth(std::string_view utf8, int columns) {
    int width = 0;
    size_t at = 0;
    for (size_t length = 0; at < utf8.size(); at += length) {
        const int w = Columns(Decode(utf8.substr(at), length));
        if (width + w > columns)
            break;
        width += w;
    }
    return std::string(utf8.substr(0, at));
}
