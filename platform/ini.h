// Our private-profile (INI) layer: sections and keys case-insensitive, blanks around
// "=" trimmed, one pair of surrounding quotes removed, first match wins (the first
// section of a name, and in it the first line of a key), ";" starts a comment line.
// Files may be UTF-8 (with or without a byte-order mark) or Shift-JIS (CP932); values
// come back as UTF-8.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class IniFile {
public:
    // A missing or unreadable file gives an empty IniFile.
    static IniFile Load(const std::string& path);
    static IniFile Parse(std::string_view bytes);

    // The value as written (decoded, trimmed, unquoted), or nullopt when the section
    // or key is missing.
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;

    // GetPrivateProfileInt: missing or empty gives def; otherwise an optional sign,
    // decimal or 0x hexadecimal digits, reading up to the first other character.
    int GetInt(std::string_view section, std::string_view key, int def) const;

    // GetPrivateProfileString into a buffer of bufferSize bytes: at most
    // bufferSize - 1 bytes, never cutting a UTF-8 character in two.
    std::string GetString(std::string_view section, std::string_view key, std::string_view def,
                          size_t bufferSize) const;

    // Every key and value of a section, in file order (first match kept per key).
    std::vector<std::pair<std::string, std::string>> Section(std::string_view section) const;

private:
    // Only the first section of a name is kept, and in it the first line of each key.
    struct SectionData {
        std::string name;
        std::vector<std::pair<std::string, std::string>> keys;
    };
    const SectionData* Find(std::string_view section) const;
    std::vector<SectionData> sections_;
};

// WritePrivateProfileString for one key: changes only that key's line (or adds the key,
// and the section when missing) and keeps every other byte of the file, writing a
// temporary file in the same directory and renaming it into place. Returns false when
// the file could not be written; the old file is then left as it was.
bool IniWriteString(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view value);
