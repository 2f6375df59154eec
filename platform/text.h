// Byte-level text helpers for settings files: UTF-8 checks, cutting UTF-8 text to a
// byte budget, and Shift-JIS (CP932) conversion through glibc's iconv.
#pragma once
#include <optional>
#include <string>
#include <string_view>

bool IsValidUtf8(std::string_view bytes);

// The longest prefix of at most maxBytes bytes that does not split a UTF-8 character:
// a character that would not fit whole is dropped whole.
std::string_view CutUtf8(std::string_view text, size_t maxBytes);

// CP932 to UTF-8. A byte sequence that is not CP932 becomes U+FFFD, so the result is
// always valid UTF-8.
std::string Cp932ToUtf8(std::string_view bytes);

// UTF-8 to CP932; nullopt when the text holds a character CP932 lacks.
std::optional<std::string> Utf8ToCp932(std::string_view text);
