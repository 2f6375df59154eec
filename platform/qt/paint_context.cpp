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
    const int left = align_ == TextAlign::Right ? x - metrics.horizontalAdvance(s) : x;
    painter_.drawText(QPoint(left, y + metrics.ascent()), s);
}

void PaintContext::DrawIcon(int x, int y, int size, const Icon& icon) {
    icon.Get().paint(&painter_, QRect(x, y, size, size));
}
