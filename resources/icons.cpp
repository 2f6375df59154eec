/*
 * Finds an icon's images by resource id; the one set held here runs from 16 to 256 pixels.
 */
#include "icons.h"

#include "ids.h"

namespace {
// Rendered from icons/kzbwriter.svg (see icons/render.sh).
constexpr IconImage kMainframe[] = {
    {16, ":/kzbwriter/icons/kzbwriter-16.png"},   {32, ":/kzbwriter/icons/kzbwriter-32.png"},
    {48, ":/kzbwriter/icons/kzbwriter-48.png"},   {64, ":/kzbwriter/icons/kzbwriter-64.png"},
    {128, ":/kzbwriter/icons/kzbwriter-128.png"}, {256, ":/kzbwriter/icons/kzbwriter-256.png"},
};
} // namespace

std::span<const IconImage> FindIcon(int id) {
    // The span views a constant array, so it stays valid throughout.
    if (id == IDR_MAINFRAME)
        return kMainframe;
    return {};
}
