// Byte-level text helpers for settings files: UTF-8 checks, cutting UTF-8 or
// Shift-JIS text to a byte budget, and Shift-JIS (CP932) and UTF-16 conversion
// through glibc's iconv.
#pragma once
#include <optional>
#include <string>
#include <string_view>

bool IsValidUtf8(std::string_view bytes);

// The length of the valid UTF-8 character at bytes[at] (1 to 4), or 0 where none
// begins (no overlong forms, surrogates or code points above U+10FFFF).
size_t Utf8CharLength(std::string_view bytes, size_t at);

// The longest prefix of at most maxBytes bytes that does not split a UTF-8 character:
// a character that would not fit whole is dropped whole.
std::string_view CutUtf8(std::string_view text, size_t maxBytes);

// CP932 to UTF-8. A byte sequence that is not CP932 becomes U+FFFD, so the result is
// always valid UTF-8.
std::string Cp932ToUtf8(std::string_view bytes);

// UTF-8 to CP932; nullopt when the text holds a character CP932 lacks.
std::optional<std::string> Utf8ToCp932(std::string_view text);

// The longest prefix of at most maxBytes bytes of CP932 text that does not split a
// double-byte character (lead bytes 81-9F and E0-FC take the next byte with them).
std::string_view CutCp932(std::string_view bytes, size_t maxBytes);

// UTF-16 (without a byte-order mark) to UTF-8; what is not UTF-16 (a lone
// surrogate, an odd last byte) becomes U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian);

// UTF-8 to UTF-16 without a byte-order mark; nullopt for text that is not UTF-8.
std::optional<std::string> Utf8ToUtf16(std::string_view text, bool bigEndian);

// A file name as a shell takes it back: as it is when it is valid UTF-8 without
// quotes, blanks or control characters, else $'...' with every other byte as \xNN
// (how `mv` can be told a name whose bytes are Shift-JIS).
std::string ShellWord(std::string_view name);

// The text with what a terminal or a line-by-line reader would take for more than
// a character replaced by "\xNN" for each byte: control characters (C0, DEL and
// C1), and bytes that are no part of valid UTF-8. The rest, valid UTF-8 text,
// stays as it is. For names the program did not make (files, devices, adapters,
// stations) wherever it prints or logs them.
std::string EscapeControls(std::string_view text);
