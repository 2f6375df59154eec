#include "file_kind.h"

#include <cctype>

#include "file_peek.h"

namespace {
constexpr size_t kLookAt = 8192;

bool IsHexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// ":LLAAAATT...CC": a colon, then only hex digits, at least the ten of an empty record.
bool IsHexRecord(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    if (line.size() < 11 || line.front() != ':')
        return false;
    for (char c : line.substr(1))
        if (!IsHexDigit(c))
            return false;
    return true;
}
} // namespace

FileKind KindOfSettingsText(std::string_view bytes) {
    // UTF-16 is full of NUL bytes; with its byte order mark it is a text file.
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
        return FileKind::Settings;
    if (bytes.find('\0') != std::string_view::npos)
        return FileKind::Binary;
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    // The first line that holds anything decides: an INI line is never a HEX record.
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        if (end == std::string_view::npos)
            end = bytes.size();
        std::string_view line = bytes.substr(at, end - at);
        const size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string_view::npos)
            return IsHexRecord(line.substr(first)) ? FileKind::FirmwareImage : FileKind::Settings;
        at = end + 1;
    }
    return FileKind::Settings;
}

FileKind KindOfSettingsFile(const std::string& path) {
    return KindOfSettingsText(FileStart(path, kLookAt));
}

Result<void> CheckSettingsKind(const std::string& name, FileKind kind) {
    switch (kind) {
    case FileKind::Settings:
        return Done();
    case FileKind::FirmwareImage:
        return Fail(name + " is a firmware image, not a settings file; to write it, use --flash " + name);
    case FileKind::Binary:
        return Fail(name + " is a binary file, not a settings file");
    }
    return Done();
}
