// Intel HEX text: reading it into the bytes of a memory, and writing bytes as it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace intelhex {

// Text of an Intel HEX file for bytes placed at address 0: 16-byte data records,
// an extended linear address record (04) at every 64 KiB boundary, the end record.
// With skipFill, rows made only of 0xFF bytes are left out.
std::string FormatIntelHex(const std::vector<uint8_t>& bytes, bool skipFill = false);
// The same for only the addresses marked in given (as ParseIntelHex marks them):
// a gap stays a gap, so avrdude writes the same bytes as from the file read.
std::string FormatIntelHex(const std::vector<uint8_t>& bytes, const std::vector<bool>& given);

// Reads records 00 (data), 01 (end of file), 02 (extended segment address) and 04
// (extended linear address); 03 and 05 (start addresses) are accepted and ignored.
// Every line but blank ones must be a whole record: a colon, hex digit pairs, the
// byte count that matches them, a right checksum. Reading stops at the end-of-file
// record, which must be there. A data byte at or above memorySize is an error, and
// so is a record that gives an address another byte than an earlier one did.
// The result spans address 0 to the highest byte given; gaps are 0xFF. False,
// with a reason that names the line, otherwise.
bool ParseIntelHex(std::string_view text, std::vector<uint8_t>& bytes, std::string& error,
                   size_t memorySize = SIZE_MAX);
// The same, also marking which addresses a data record gave (given[i]; the size of
// bytes), since a gap and a given 0xFF byte count differently when avrdude writes.
bool ParseIntelHex(std::string_view text, std::vector<uint8_t>& bytes, std::vector<bool>& given,
                   std::string& error, size_t memorySize = SIZE_MAX);

} // namespace intelhex
