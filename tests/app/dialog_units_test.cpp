// Dialog units to pixels: rounding, base units from font metrics, and the main
// template's controls for known base units.
#include <gtest/gtest.h>

#include "dialog_template.h"
#include "dialog_units.h"
#include "ids.h"

namespace {
// Exact halves go away from zero: 1*3/2 = 1.5 gives 2, and -1.5 gives -2. A zero divisor gives -1.
// The product in the last row, 0x7FFFFFFF*2, does not fit in 32 bits, so MulDiv must multiply in a
// wider type to pass.
TEST(MulDiv, RoundsHalvesAwayFromZero) {
    struct Case {
        int a, b, c, expected;
    };
    const Case cases[] = {
        {1, 3, 2, 2}, {-1, 3, 2, -2}, {5, 1, 2, 3},  {-5, 1, 2, -3}, {4, 1, 3, 1},
        {5, 1, 3, 2}, {3, 1, -2, -2}, {7, 6, 4, 11}, {1, 1, 0, -1},  {0x7FFFFFFF, 2, 2, 0x7FFFFFFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

// The width is that of 52 letters, so 338 / 52 = 6.5 becomes 7 while 337 / 52 = 6.48 stays 6. The
// height passes through unchanged.
TEST(BaseUnits, AverageOfTheAlphabetRoundedAtHalf) {
    struct Case {
        int alphabetWidth, height;
        BaseUnits expected;
    };
    const Case cases[] = {
        {312, 12, {6, 12}}, // 6.0 per letter
        {337, 12, {6, 12}}, // 6.48
        {338, 13, {7, 13}}, // 6.5 rounds up
        {366, 12, {7, 12}}, // 7.04
        {416, 16, {8, 16}},
    };
    for (const Case& c : cases) {
        const BaseUnits b = BaseUnitsFromMetrics(c.alphabetWidth, c.height);
        EXPECT_EQ(b.x, c.expected.x) << c.alphabetWidth;
        EXPECT_EQ(b.y, c.expected.y) << c.alphabetWidth;
    }
}

PixelRect ControlPixels(int id, const BaseUnits& base) {
    const DialogTemplate* t = FindDialogTemplate(IDD_WRITER_DIALOG);
    for (const ControlTemplate& c : t->controls)
        if (c.id == id)
            return MapDialogRect(c.x, c.y, c.cx, c.cy, base);
    // ASSERT_ macros need a void function, so the failure is recorded here and the caller goes on
    // with a default rectangle.
    ADD_FAILURE() << "no control " << id;
    return {};
}

// Each value is rounded on its own, so a right edge is not always x + cx rounded.
TEST(MainTemplate, ControlsInPixelsForKnownBaseUnits) {
    struct Case {
        const char* name;
        BaseUnits base;
        int id;
        PixelRect expected;
    };
    // x and width scale by base.x / 4, y and height by base.y / 8. The close button starts at 210
    // units and is 58 wide: at base 7 that is 367.5 and 101.5, so 368 and 102. Its right edge is
    // then 470, though 268 units converted at once give 469.
    const Case cases[] = {
        {"close 6x12", {6, 12}, IDCANCEL, {315, 200, 87, 47}},
        {"write 6x12", {6, 12}, IDC_WRITE, {11, 200, 87, 45}},
        {"log 6x12", {6, 12}, IDC_LOG, {11, 260, 390, 53}},
        {"flash 6x12", {6, 12}, IDC_FLASH_WRITE, {278, 138, 87, 21}},
        {"progress 6x12", {6, 12}, IDC_PROGRESS, {155, 144, 245, 21}},
        {"close 7x12", {7, 12}, IDCANCEL, {368, 200, 102, 47}},
        {"write 7x12", {7, 12}, IDC_WRITE, {12, 200, 102, 45}},
        {"log 7x12", {7, 12}, IDC_LOG, {12, 260, 455, 53}},
        {"flash 7x12", {7, 12}, IDC_FLASH_WRITE, {324, 138, 102, 21}},
        {"progress 7x12", {7, 12}, IDC_PROGRESS, {180, 144, 285, 21}},
        {"close 8x16", {8, 16}, IDCANCEL, {420, 266, 116, 62}},
        {"log 8x16", {8, 16}, IDC_LOG, {14, 346, 520, 70}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ControlPixels(c.id, c.base), c.expected) << c.name;
}

// The full client size, and the collapsed one: the log view's height and 10 pixels less.
TEST(MainTemplate, WindowSizesForKnownBaseUnits) {
    struct Case {
        BaseUnits base;
        int width, fullHeight, collapsedHeight;
    };
    const Case cases[] = {
        {{6, 12}, 413, 323, 260},
        {{7, 12}, 481, 323, 260},
        {{8, 16}, 550, 430, 350},
    };
    const DialogTemplate* t = FindDialogTemplate(IDD_WRITER_DIALOG);
    ASSERT_NE(t, nullptr);
    for (const Case& c : cases) {
        const PixelRect full = MapDialogRect(t->x, t->y, t->cx, t->cy, c.base);
        const PixelRect log = ControlPixels(IDC_LOG, c.base);
        EXPECT_EQ(full.width, c.width) << c.base.x;
        EXPECT_EQ(full.height, c.fullHeight) << c.base.y;
        // The 10 is taken off after the conversion and does not scale with the base: 323 - 53 - 10
        // = 260, and 430 - 70 - 10 = 350.
        EXPECT_EQ(full.height - log.height - 10, c.collapsedHeight) << c.base.y;
    }
}
} // namespace
