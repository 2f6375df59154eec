/*
 * Loads and saves memory images, with IsHexPath choosing between Intel HEX and raw bytes in both
 * directions. Whole files pass through memory as one string, and failures come back as false with
 * a message in error.
 */
#include "intel_hex.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kzbsim {

bool IsHexPath(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return false;
    // "A.HEX" gives "hex" after lowering; a name without a dot has already been taken as raw.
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
    // An empty file inserts nothing and yields empty text, which counts as success.
    all << in.rdbuf();
    text = all.str();
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& text, std::string& error) {
    // The temporary file sits beside the target, so the rename stays within one file system.
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = temp + ": " + std::strerror(errno);
            return false;
        }
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Flushing here brings buffered write errors to light before the old file is replaced; the
        // enclosing block then closes the stream ahead of the rename.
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
