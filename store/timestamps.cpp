/*
 * Converts between ISO 8601 text and milliseconds since 1970 without using the machine's time
 * zone. ParseIso8601 checks the text from left to right, moving a position past each optional
 * part, and turns the result into UTC; FormatIso8601 writes the one fixed form. NormalIso8601
 * chains the two, so different spellings of one instant end as the same text.
 */
#include "timestamps.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

// Takes exactly count digits, no sign or blank, and checks the length first, so callers may pass a
// position beyond the end.
bool Digits(const std::string& s, size_t pos, size_t count, int& value) {
    if (pos + count > s.size())
        return false;
    value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// Counts years from March, which puts the leap day last and lets one formula give the day of the
// year. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
// 135080 - 719468 is 0.
int64_t DaysFromCivil(int y, int m, int d) { // proleptic Gregorian, days since 1970-01-01
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

} // namespace

std::optional<int64_t> ParseIso8601(const std::string& s) {
    int year, month, day, hour = 0, minute = 0, second = 0, ms = 0;
    if (!Digits(s, 0, 4, year) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, month) || s[7] != '-' ||
        !Digits(s, 8, 2, day))
        return std::nullopt;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && LeapYear(year)))
        return std::nullopt;
    size_t pos = 10;
    int64_t offsetMinutes = 0;
    if (pos < s.size() && (s[pos] == 'T' || s[pos] == ' ')) {
        if (!Digits(s, pos + 1, 2, hour) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !Digits(s, pos + 4, 2, minute))
            return std::nullopt;
        pos += 6;
        if (pos < s.size() && s[pos] == ':') {
            if (!Digits(s, pos + 1, 2, second))
                return std::nullopt;
            pos += 3;
            if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
                ++pos;
                // Each digit weighs a tenth of the one before: ".25" gives 200 + 50 = 250 ms. From
                // the fourth digit on the scale is 0, so finer digits are cut off, not rounded.
                int scale = 100, digits = 0;
                while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                    ms += (s[pos] - '0') * scale;
                    scale /= 10;
                    ++pos;
                    ++digits;
                }
                if (digits == 0)
                    return std::nullopt;
            }
        }
        // Second 60 is let in for leap seconds; the sum below carries it into the next minute.
        if (hour > 23 || minute > 59 || second > 60)
            return std::nullopt;
        if (pos < s.size() && s[pos] == 'Z') {
            ++pos;
        } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
            const int sign = s[pos] == '-' ? -1 : 1;
            int oh = 0, om = 0;
            if (!Digits(s, pos + 1, 2, oh))
                return std::nullopt;
            pos += 3;
            if (pos < s.size() && s[pos] == ':')
                ++pos;
            if (pos < s.size()) {
                if (!Digits(s, pos, 2, om))
                    return std::nullopt;
                pos += 2;
            }
            if (oh > 23 || om > 59)
                return std::nullopt;
            offsetMinutes = sign * (oh * 60 + om);
        }
    }
    if (pos != s.size())
        return std::nullopt;
    // The offset is subtracted because local time east of Greenwich is ahead: 12:00+09:00 becomes
    // 03:00 UTC.
    const int64_t seconds =
        DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offsetMinutes * 60;
    return seconds * 1000 + ms;
}

std::string FormatIso8601(int64_t ms) {
    int64_t seconds = ms / 1000, rest = ms % 1000;
    // Division rounds toward zero, so times before 1970 need a borrow: -1 ms becomes second -1
    // with 999 ms left, 1969-12-31T23:59:59.999Z.
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    const time_t t = static_cast<time_t>(seconds);
    tm utc{};
    gmtime_r(&t, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(rest));
    return text;
}

std::optional<std::string> NormalIso8601(const std::string& text) {
    const auto ms = ParseIso8601(text);
    if (!ms)
        return std::nullopt;
    return FormatIso8601(*ms);
}

std::string NowIso8601Ms() {
    using namespace std::chrono;
    return FormatIso8601(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}
