// ISO 8601 times as the records keep them: UTC, milliseconds, "Z", so that text
// order is time order.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

// "2026-12-16", "2026-12-16T03:04", "2026-12-16T03:04:05", "2026-12-16 03:04:05.25",
// each optionally with "Z" or an offset ("+09:00", "+0900", "+09"). Without a zone
// the time is UTC. Milliseconds since 1970, or nullopt when the text is no such date.
std::optional<int64_t> ParseIso8601(const std::string& text);
// "2026-12-16T03:04:05.000Z".
std::string FormatIso8601(int64_t ms);
// The text in the records' form, or nullopt.
std::optional<std::string> NormalIso8601(const std::string& text);
// Now, in the records' form.
std::string NowIso8601Ms();
