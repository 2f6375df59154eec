// Memory image files: Intel HEX (the shared reader and writer of intelhex/) or
// raw binary, chosen by the file's extension (".hex" is Intel HEX, anything else
// raw bytes).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ihex.h"

namespace kzbsim {

using intelhex::FormatIntelHex;
using intelhex::ParseIntelHex;

bool IsHexPath(const std::string& path);

// Reads or writes a memory image as Intel HEX or raw binary by the extension.
// Writing goes to a temporary file renamed into place, so a reader never sees
// half a file.
bool LoadImageFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
bool SaveImageFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

bool ReadWholeFile(const std::string& path, std::string& text, std::string& error);
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string& error);

} // namespace kzbsim
