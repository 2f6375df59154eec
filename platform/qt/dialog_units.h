// Dialog units to pixels, so that the templates' layouts keep their proportions: the
// horizontal base unit is the average width of "A".."Z" "a".."z" in the dialog font,
// the vertical one the font's height; one dialog unit is a quarter (x) or an eighth
// (y) of its base unit, each value rounded to the nearest pixel on its own.
#pragma once

struct BaseUnits {
    int x = 0; // pixels
    int y = 0; // pixels
};

struct PixelRect {
    int x, y, width, height;
    bool operator==(const PixelRect&) const = default;
};

// a * b / c rounded to the nearest integer, halves away from zero; -1 when c is 0.
int MulDiv(int a, int b, int c);

// alphabetWidth: width in pixels of the 52 letters A-Z a-z side by side;
// height: the font's height (ascent + descent) in pixels.
BaseUnits BaseUnitsFromMetrics(int alphabetWidth, int height);

int DialogXToPixels(int x, const BaseUnits& base);
int DialogYToPixels(int y, const BaseUnits& base);
PixelRect MapDialogRect(int x, int y, int cx, int cy, const BaseUnits& base);
