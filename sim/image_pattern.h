// Sample memory images with a pattern that shows where every byte belongs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kzbsim {

// Every 16-byte row starts with "KZB", the memory letter ('F' or 'E') and the
// row's address (3 bytes, high byte first), followed by 9 pseudo-random bytes
// from the seed. A byte written to the wrong address therefore never matches.
// The last byte is never 0xFF, so the image's length survives avrdude's trimming
// of trailing 0xFF bytes.
std::vector<uint8_t> MakePatternImage(size_t size, char memoryLetter, uint32_t seed);

} // namespace kzbsim
