// Intel HEX images: our own reader and writer, plus raw binary, chosen by the
// file's extension (".hex" is Intel HEX, anything else raw bytes).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kzbsim {

// Text of an Intel HEX file for bytes placed at address 0: 16-byte data records,
// an extended linear address record (04) at every 64 KiB boundary, the end record.
// With skipFill, rows made only of 0xFF bytes are left out.
std::string FormatIntelHex(const std::vector<uint8_t>& bytes, bool skipFill = false);

// Parses records 00 (data), 01 (end), 02 (extended segment), 04 (extended linear);
// 03 and 05 (start addresses) are accepted and ignored. The result spans address 0
// to the highest byte given; gaps are 0xFF. False, with a reason, on a bad record
// or checksum.
bool ParseIntelHex(const std::string& text, std::vector<uint8_t>& bytes, std::string& error);

bool IsHexPath(const std::string& path);

// Reads or writes a memory image as Intel HEX or raw binary by the extension.
// Writing goes to a temporary file renamed into place, so a reader never sees
// half a file.
bool LoadImageFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
bool SaveImageFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

bool ReadWholeFile(const std::string& path, std::string& text, std::string& error);
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string& error);

} // namespace kzbsim
