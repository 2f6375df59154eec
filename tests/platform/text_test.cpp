// UTF-8 checks and Shift-JIS conversion: what decides how a settings file is decoded.
#include "text.h"

#include <gtest/gtest.h>

namespace {
TEST(Utf8, Validity) {
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"日本語 ｶﾅ ①", true},
        {"\xF0\x9F\x98\x80", true},  // U+1F600
        {"\x93\xfa\x96\x7b", false}, // "日本" in Shift-JIS
        {"\xE6\x97", false},         // cut short
        {"\xC0\xAF", false},         // overlong "/"
        {"\xE0\x80\xAF", false},     // overlong "/"
        {"\xED\xA0\x80", false},     // UTF-16 surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\x80", false},             // stray continuation byte
        {"\xFF", false},
    };
    for (const auto& [bytes, valid] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(IsValidUtf8(bytes), valid);
    }
}

TEST(Cp932, DecodesToUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"\x93\xfa\x96\x7b\x8c\xea", "日本語"},
        {"\xb6\xc5", "ｶﾅ"},           // one-byte half-width katakana
        {"\x95\x5c\x8e\xa6", "表示"}, // 0x5C as a second byte is no backslash
        {"\x87\x40", "①"},            // NEC special row, CP932 only
        {"A\x82", "A\xEF\xBF\xBD"},   // truncated pair ends as U+FFFD
        {"\x80"
         "B",
         "\xEF\xBF\xBD"
         "B"}, // undefined byte becomes U+FFFD
        {"", ""},
    };
    for (const auto& [sjis, utf8] : cases) {
        SCOPED_TRACE(utf8);
        const std::string decoded = Cp932ToUtf8(sjis);
        EXPECT_EQ(decoded, utf8);
        EXPECT_TRUE(IsValidUtf8(decoded));
    }
}

TEST(Cp932, EncodesFromUtf8AndRefusesWhatItLacks) {
    EXPECT_EQ(Utf8ToCp932("①表示"), "\x87\x40\x95\x5c\x8e\xa6");
    EXPECT_EQ(Utf8ToCp932("PORT=3"), "PORT=3");
    EXPECT_EQ(Utf8ToCp932("😀"), std::nullopt);
}

TEST(Cp932, LongTextCrossesConversionChunks) {
    std::string sjis, utf8;
    for (int i = 0; i < 2000; ++i) {
        sjis += "\x93\xfa";
        utf8 += "日";
    }
    EXPECT_EQ(Cp932ToUtf8(sjis), utf8);
}

// What a terminal would act on is shown as bytes; readable text, Japanese
// included, stays as it is.
TEST(Escape, ControlBytesOfNamesAreShownAsBytes) {
    const struct {
        std::string given, shown;
    } cases[] = {
        {"/home/me/kzb7_flush.hex", "/home/me/kzb7_flush.hex"},
        {"新しい フラッシュ.hex", "新しい フラッシュ.hex"},
        {"a\x1b]0;title\x07" "b", "a\\x1b]0;title\\x07b"},
        {"line\nnext\rback\ttab", "line\\x0anext\\x0dback\\x09tab"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b" "2J", "c1 \\xc2\\x9b2J"},     // CSI written as UTF-8
        {"raw \x9b" "2J", "raw \\x9b2J"},               // CSI as a byte of its own
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},              // past C1: text
        {"sjis \x93\xfa", "sjis \\x93\\xfa"},          // no UTF-8
        {"cut \xe6\x97", "cut \\xe6\\x97"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeControls(c.given), c.shown) << c.given;
}
} // namespace
