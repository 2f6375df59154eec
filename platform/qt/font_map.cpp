#include "font_map.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "dialog_units.h"

namespace {
// The one place where face names from templates and settings files meet installed fonts.
// fonts-vlgothic (a dependency) gives VL PGothic (proportional) and VL Gothic
// (fixed pitch) with full Japanese coverage; the other names follow for systems
// that have them, "sans-serif" last, so fontconfig's own Japanese fallback serves
// whatever is left.
//
//   face name                     families, best first
struct FaceMapping {
    const char* face;
    QStringList families;
};
const FaceMapping kFaceMap[] = {
    {"MS UI Gothic", {"VL PGothic", "IPAPGothic", "Noto Sans CJK JP", "TakaoPGothic", "sans-serif"}},
    {"Tahoma", {"VL PGothic", "DejaVu Sans", "Noto Sans CJK JP", "sans-serif"}},
    {"MS PGothic", {"VL PGothic", "IPAPGothic", "Noto Sans CJK JP", "sans-serif"}},
    {"ＭＳ Ｐゴシック", {"VL PGothic", "IPAPGothic", "Noto Sans CJK JP", "sans-serif"}},
    {"MS Gothic", {"VL Gothic", "IPAGothic", "Noto Sans Mono CJK JP", "monospace"}},
    {"ＭＳ ゴシック", {"VL Gothic", "IPAGothic", "Noto Sans Mono CJK JP", "monospace"}},
    {"", {"VL PGothic", "IPAPGothic", "Noto Sans CJK JP", "sans-serif"}}, // no face given
};
const QStringList kFallbacks = {"VL PGothic", "sans-serif"};

constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int kDefaultPixelHeight = 12; // the dialog font's size at 96 dpi

int LogicalDpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? int(std::lround(screen->logicalDotsPerInchY())) : 96;
}

QFont BaseFont(std::string_view face) {
    QFont font;
    font.setFamilies(FamiliesForFace(face));
    font.setStyleHint(QFont::SansSerif);
    return font;
}
} // namespace

QStringList FamiliesForFace(std::string_view face) {
    const QString name = QString::fromUtf8(face.data(), qsizetype(face.size())).trimmed();
    for (const FaceMapping& m : kFaceMap)
        if (name.compare(QString::fromUtf8(m.face), Qt::CaseInsensitive) == 0)
            return m.families;
    return QStringList{name} + kFallbacks;
}

QFont DialogFont(std::string_view face, int pointSize) {
    QFont font = BaseFont(face);
    font.setPixelSize(MulDiv(pointSize, LogicalDpi(), 72));
    return font;
}

BaseUnits MeasureBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    return BaseUnitsFromMetrics(metrics.horizontalAdvance(QString::fromLatin1(kAlphabet)), metrics.height());
}

// Font sizes from the settings are held to this many pixels, far more than a window
// shows; it also keeps Qt's fixed-point text metrics clear of their limits.
constexpr int kMaxFontPixels = 1024;

// Qt sizes fonts by their em; a cell height is turned into an em through the face's
// own ratio. The average width is the mean advance of A-Z a-z (the dialog manager's
// measure: Japanese faces give a full-width figure as their own average), and the
// font is stretched horizontally to reach it. Every int is taken: the arithmetic
// runs in floating point and is clamped before it turns back into an int.
QFont LogicalFont(int height, int width, int weight, std::string_view face) {
    QFont font = BaseFont(face);
    int pixels = kDefaultPixelHeight;
    if (height < 0) {
        pixels = static_cast<int>(std::min(-static_cast<double>(height), double(kMaxFontPixels)));
    } else if (height > 0) {
        QFont probe = font;
        probe.setPixelSize(100);
        const double cellPerEm = QFontMetricsF(probe).height() / 100.0;
        const double em = height / (cellPerEm > 0 ? cellPerEm : 1.0);
        pixels = static_cast<int>(std::lround(std::clamp(em, 1.0, double(kMaxFontPixels))));
    }
    font.setPixelSize(pixels);
    font.setWeight(weight > 0 ? QFont::Weight(std::clamp(weight, 1, 1000)) : QFont::Normal);
    if (width != 0) {
        const double natural = QFontMetricsF(font).horizontalAdvance(QString::fromLatin1(kAlphabet)) / 52.0;
        if (natural > 0) {
            const double stretch = 100.0 * std::abs(static_cast<double>(width)) / natural;
            font.setStretch(static_cast<int>(std::lround(std::clamp(stretch, 1.0, 4000.0))));
        }
    }
    return font;
}
