// Fitting a status line to the terminal's width: Japanese takes two columns per
// character, and a cut never splits a character.
#include <gtest/gtest.h>

#include "display_width.h"

namespace {

TEST(DisplayWidth, FitsTextToColumns) {
    struct Case {
        const char* text;
        int columns;
        const char* fitted;
        int width; // of the whole text
    };
    // clang-format off
    const Case cases[] = {
        {"progress", 20, "progress", 8},
        {"progress", 4, "prog", 8},
        {"progress", 0, "", 8},
        {"", 5, "", 0},
        {"フラッシュ書込み", 50, "フラッシュ書込み", 16},
        {"フラッシュ書込み", 7, "フラッ", 16},       // the 4th character would straddle the edge
        {"フラッシュ書込み", 8, "フラッシ", 16},
        {"[###   ] 50%  EEPROM書込み  detail  12%", 20, "[###   ] 50%  EEPROM", 39},
        {"[###   ] 50%  EEPROM書込み  detail  12%", 21, "[###   ] 50%  EEPROM", 39},
        {"[###   ] 50%  EEPROM書込み  detail  12%", 22, "[###   ] 50%  EEPROM書", 39},
        {"ＡＢ", 3, "Ａ", 4},                          // full-width forms
        {"e\xCC\x81t\xC3\xA9", 2, "e\xCC\x81t", 3},   // a combining accent takes no column
        {"\xE3\x83", 5, "\xE3\x83", 2},                // a cut-off sequence: one column per byte
        {"a\xFF" "b", 2, "a\xFF", 3},                  // an invalid byte counts as one column
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(FitToWidth(c.text, c.columns), c.fitted) << c.text << " in " << c.columns;
        EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
        EXPECT_LE(DisplayWidth(FitToWidth(c.text, c.columns)), c.columns) << c.text;
    }
}

} // namespace
