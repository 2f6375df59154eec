/*
 * Computes every byte from its address, the letter and the seed, so equal arguments give equal
 * images.
 */
#include "image_pattern.h"

namespace kzbsim {
namespace {

constexpr size_t kRow = 16;
constexpr size_t kHeader = 7; // "KZB", letter, 3 address bytes

// splitmix32-style mixing: every (seed, address) gives independent bytes.
uint32_t Mix(uint32_t x) {
    x += 0x9E3779B9u;
    x = (x ^ (x >> 16)) * 0x85EBCA6Bu;
    x = (x ^ (x >> 13)) * 0xC2B2AE35u;
    return x ^ (x >> 16);
}

} // namespace

std::vector<uint8_t> MakePatternImage(size_t size, char memoryLetter, uint32_t seed) {
    std::vector<uint8_t> image(size);
    for (size_t at = 0; at < size; ++at) {
        // For address 0x1234 the row is 0x1230 and the column 4. Columns 4 to 6 shift the row by
        // 16, 8 and 0 bits, giving 00 12 30.
        const size_t row = at - at % kRow;
        const size_t column = at % kRow;
        uint8_t b;
        if (column < 3)
            b = static_cast<uint8_t>("KZB"[column]);
        else if (column == 3)
            b = static_cast<uint8_t>(memoryLetter);
        else if (column < kHeader)
            b = static_cast<uint8_t>(row >> (8 * (kHeader - 1 - column)));
        else
            b = static_cast<uint8_t>(Mix(seed * 0x01000193u ^ static_cast<uint32_t>(at)) >> 8);
        image[at] = b;
    }
    // The empty test must come first, since back() needs an element.
    if (!image.empty() && image.back() == 0xFF)
        image.back() = 0x00;
    return image;
}

} // namespace kzbsim
