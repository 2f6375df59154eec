// Our private-profile (INI) layer: sections and keys case-insensitive, blanks around
// "=" trimmed, one pair of surrounding quotes removed, first match wins (the first
// section of a name, and in it the first line of a key), ";" starts a comment line.
// Files may be UTF-8 (with or without a byte-order mark), Shift-JIS (CP932) or UTF-16
// with a byte-order mark; values come back as UTF-8. A value ends at its first NUL.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class IniFile {
public:
    // A missing or unreadable file, or one that is not a regular file, gives an empty
    // IniFile; problem, when given, then gets the reason. Never waits on a FIFO.
    static IniFile Load(const std::string& path, std::string* problem = nullptr);
    static IniFile Parse(std::string_view bytes);

    // The value as written (decoded, trimmed, unquoted), or nullopt when the section
    // or key is missing.
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;

    // GetPrivateProfileInt: missing or empty gives def; otherwise an optional sign,
    // decimal or 0x hexadecimal digits, reading up to the first other character.
    int GetInt(std::string_view section, std::string_view key, int def) const;

    // GetPrivateProfileString into a buffer of bufferSize bytes: at most
    // bufferSize - 1 bytes in the file's encoding (Shift-JIS bytes for a Shift-JIS
    // file, UTF-8 otherwise), never cutting a character in two.
    std::string GetString(std::string_view section, std::string_view key, std::string_view def,
                          size_t bufferSize) const;

    // Every key and value of a section, in file order (first match kept per key).
    std::vector<std::pair<std::string, std::string>> Section(std::string_view section) const;

private:
    // Only the first section of a name is kept, and in it the first line of each key.
    struct Entry {
        std::string key, value; // UTF-8
        std::string raw;        // the value's Shift-JIS bytes, in a Shift-JIS file
    };
    struct SectionData {
        std::string name;
        std::vector<Entry> keys;
    };
    const SectionData* Find(std::string_view section) const;
    const Entry* FindKey(std::string_view section, std::string_view key) const;
    std::vector<SectionData> sections_;
    bool cp932_ = false;
};

// WritePrivateProfileString for one key: changes only that key's line (or adds the key,
// and the section when missing) and keeps every other byte of the file, in its own
// encoding and line ends. It writes a temporary file in the same directory and
// renames it into place; where that cannot be done, or would split hard links or
// change the file's owner, it rewrites the file in place (mode, owner and group
// stay). A symbolic link keeps pointing where it did: its target is written.
// Returns false when the file could not be written, is no regular file, or holds
// text that could not be written back byte for byte in its encoding; the old file
// is then left as it was.
bool IniWriteString(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view value);
