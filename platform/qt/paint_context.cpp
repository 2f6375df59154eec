#include "paint_context.h"

#include <QFontMetrics>
#include <QIcon>
#include <QPainter>

#include "font_map.h"
#include "icon.h"

namespace {
QColor FromColorRef(ColorRef color) {
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}
} // namespace

void PaintContext::FillRect(const Rect& rect, ColorRef color) {
    // Right and bottom edges are outside the rectangle: Rect is half-open.
    if (rect.Width() > 0 && rect.Height() > 0)
        painter_.fillRect(QRect(rect.left, rect.top, rect.Width(), rect.Height()), FromColorRef(color));
}

void PaintContext::SelectFont(const FontSpec& font) {
    painter_.setFont(LogicalFont(font.height, font.width, font.weight, font.face));
}

void PaintContext::SetTextColor(ColorRef color) {
    painter_.setPen(FromColorRef(color));
}

void PaintContext::TextOut(int x, int y, std::string_view text) {
    if (text.empty())
        return;
    const QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
    const QFontMetrics metrics(painter_.font());
    // Positions come from the settings and reach both ends of the int range: the
    // text's box is worked out in 64 bits, and text whose box (with a margin for
    // overhanging glyphs) misses the painted area draws nothing. What is left lies
    // near the area, well inside int.
    const int64_t advance = metrics.horizontalAdvance(s);
    const int64_t left = align_ == TextAlign::Right ? int64_t{x} - advance : int64_t{x};
    const int64_t margin = int64_t{metrics.height()} + metrics.maxWidth();
    const QRect area = painter_.window();
    if (left > int64_t{area.right()} + margin || left + advance < int64_t{area.left()} - margin ||
        int64_t{y} > int64_t{area.bottom()} + margin || int64_t{y} + metrics.height() < int64_t{area.top()} - margin)
        return;
    painter_.drawText(QPoint(static_cast<int>(left), static_cast<int>(int64_t{y} + metrics.ascent())), s);
}

void PaintContext::DrawIcon(int x, int y, int size, const Icon& icon) {
    icon.Get().paint(&painter_, QRect(x, y, size, size));
}
