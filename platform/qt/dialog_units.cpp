/*
 * Scales dialog-template coordinates to pixels in 64-bit integer arithmetic, with each conversion
 * passing through MulDiv and the base unit as multiplier.
 */
#include "dialog_units.h"

#include <cstdint>

int MulDiv(int a, int b, int c) {
    if (c == 0)
        return -1;
    const int64_t product = int64_t(a) * b;
    const bool negative = (product < 0) != (c < 0);
    const uint64_t magnitude = product < 0 ? uint64_t(-product) : uint64_t(product);
    const uint64_t divisor = c < 0 ? uint64_t(-int64_t(c)) : uint64_t(c);
    // Adding half the divisor rounds halves up on the magnitude, and the sign returns afterwards:
    // 5 * 6 / 4 gives (30 + 2) / 4 = 8, and -5 gives -8.
    const uint64_t rounded = (magnitude + divisor / 2) / divisor;
    return negative ? -int(rounded) : int(rounded);
}

BaseUnits BaseUnitsFromMetrics(int alphabetWidth, int height) {
    // Twice the width of one letter, rounded up at .5, then halved: the rounded mean.
    return {(alphabetWidth / 26 + 1) / 2, height};
}

int DialogXToPixels(int x, const BaseUnits& base) {
    return MulDiv(x, base.x, 4);
}
int DialogYToPixels(int y, const BaseUnits& base) {
    return MulDiv(y, base.y, 8);
}

PixelRect MapDialogRect(int x, int y, int cx, int cy, const BaseUnits& base) {
    return {DialogXToPixels(x, base), DialogYToPixels(y, base), DialogXToPixels(cx, base),
            DialogYToPixels(cy, base)};
}
