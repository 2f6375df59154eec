// The banner as painted: the band's colour and extent, the three texts in their
// colour at their positions (the notice ending at its x), and fonts from the file.
#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QImage>
#include <QPainterPath>
#include <QPixmap>
#include <QRegularExpression>
#include <QRawFont>
#include <QTextLayout>

#include "app_fixture.h"
#include "font_map.h"
#include "ids.h"

namespace {
// Ink: pixels nearer to the text colour than to the colour behind the text.
struct InkBox {
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1, count = 0;
    int Height() const { return bottom - top + 1; }
};

int Distance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

InkBox FindInk(const QImage& image, const QRect& area, QRgb ink, QRgb behind) {
    InkBox box;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (Distance(p, ink) >= Distance(p, behind))
                continue;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
            ++box.count;
        }
    return box;
}

class BannerTest : public MainDialogTest {
public:
    QImage Paint() {
        Open();
        return dlg_->Window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    int BandBottom() const { return ClientRectOf(IDC_FLASH_WRITE).top - 10; }
};

constexpr QRgb kBlue = 0xFF0000FF;  // BACK_COLOR 0xFF0000: blue in bits 16-23
constexpr QRgb kRed = 0xFFFF0000;   // FONT_COLOR 0x0000FF: red in bits 0-7
constexpr QRgb kWhite = 0xFFFFFFFF; // the default band
constexpr QRgb kBlack = 0xFF000000; // the default text

TEST_F(BannerTest, BandAndTextsInTheirColoursAndPlaces) {
    WriteIni("[DISPLAY]\nBACK_COLOR=0xFF0000\nFONT_COLOR=255\nOEM=KZB\nVER=V1.0\nCPY=(C) KZB\n"
             "CPY_X=400\nCPY_Y=60\n");
    const QImage image = Paint();
    const int bottom = BandBottom();
    const int right = image.width() - 1;

    // The band spans the client width down to 10 pixels above the hidden button.
    EXPECT_EQ(image.pixel(0, 0), kBlue);
    EXPECT_EQ(image.pixel(right, 0), kBlue);
    EXPECT_EQ(image.pixel(right, bottom - 1), kBlue);
    EXPECT_NE(image.pixel(right, bottom), kBlue);
    EXPECT_NE(image.pixel(0, bottom), kBlue);

    // Title at (5, 5), 32 high: its top-left corner is the point.
    const InkBox title = FindInk(image, QRect(0, 0, 300, 50), kRed, kBlue);
    ASSERT_GT(title.count, 50);
    EXPECT_GE(title.left, 5);
    EXPECT_LE(title.left, 5 + 8);
    EXPECT_GE(title.top, 5);
    EXPECT_LE(title.top, 5 + 12);
    EXPECT_LE(title.bottom, 5 + 32);

    // Version at (5, 65), 18 high.
    const InkBox version = FindInk(image, QRect(0, 60, 300, bottom - 60), kRed, kBlue);
    ASSERT_GT(version.count, 10);
    EXPECT_GE(version.left, 5);
    EXPECT_LE(version.left, 5 + 6);
    EXPECT_GE(version.top, 65);
    EXPECT_LE(version.bottom, 65 + 18);

    // Notice: right-aligned, its text ends at x = 400.
    const InkBox notice = FindInk(image, QRect(300, 55, right - 300, 20), kRed, kBlue);
    ASSERT_GT(notice.count, 5);
    EXPECT_LE(notice.right, 400);
    EXPECT_GE(notice.right, 400 - 4);
    EXPECT_LT(notice.left, 400 - 20);
    EXPECT_GE(notice.top, 60);
}

TEST_F(BannerTest, DefaultsWhiteBandBlackTextsNoticeOffToTheLeft) {
    WriteIni("[DISPLAY]\nVER=\n"); // the version text would share rows with the notice
    const QImage image = Paint();
    const int bottom = BandBottom();
    EXPECT_EQ(image.pixel(image.width() - 1, bottom - 1), kWhite);
    EXPECT_GT(FindInk(image, QRect(0, 0, 300, 45), kBlack, kWhite).count, 50);
    // The notice ends at x = 5: nearly all of it lies left of the window.
    EXPECT_LT(FindInk(image, QRect(0, 78, image.width(), 14), kBlack, kWhite).count, 40);
}

TEST_F(BannerTest, TextBelowTheBandIsStillDrawn) {
    WriteIni("[DISPLAY]\nOEM=\nVER=\nCPY=below\nCPY_X=450\nCPY_Y=0\n");
    const int y = [&] {
        Open();
        return BandBottom() + 1;
    }();
    dlg_.reset();
    WriteIni(("[DISPLAY]\nOEM=\nVER=\nCPY=below\nCPY_X=450\nCPY_Y=" + std::to_string(y) + "\n").c_str());
    const QImage image = Paint();
    const QRgb behind = image.pixel(image.width() - 1, y + 12);
    const InkBox below = FindInk(image, QRect(300, y, 151, 12), kBlack, behind);
    EXPECT_GT(below.count, 5);
    // An empty title draws nothing; the band is filled all the same.
    EXPECT_EQ(FindInk(image, QRect(0, 0, 300, y - 11), kBlack, kWhite).count, 0);
    EXPECT_EQ(image.pixel(2, 2), kWhite);
}

TEST_F(BannerTest, SizeAndFaceFromTheFileTakeEffect) {
    const auto titleInk = [&](const char* ini) {
        WriteIni(ini);
        const QImage image = Paint();
        const InkBox box = FindInk(image, QRect(0, 0, image.width(), BandBottom()), kBlack, kWhite);
        const QImage ink = image.copy(QRect(0, 0, image.width(), BandBottom()));
        dlg_.reset();
        return std::make_pair(box, ink);
    };
    const auto [normal, normalInk] = titleInk("[DISPLAY]\nVER=\nCPY=\n");
    const auto [tall, tallInk] = titleInk("[DISPLAY]\nVER=\nCPY=\nFONTL_W=64\nFONTL_H=24\n");
    EXPECT_GT(tall.Height(), normal.Height() * 3 / 2);
    const auto [wide, wideInk] = titleInk("[DISPLAY]\nVER=\nCPY=\nFONTL_H=48\n");
    EXPECT_GT(wide.right - wide.left, (normal.right - normal.left) * 3 / 2);
    EXPECT_LT(std::abs(wide.Height() - normal.Height()), 4);

    const auto [serif, serifInk] = titleInk("[DISPLAY]\nVER=\nCPY=\nFONT_NAME=DejaVu Serif\n");
    EXPECT_NE(serifInk, normalInk);
}

// Every 32-bit value paints without overflow (the sanitizer build aborts on one):
// sizes at the ends of the range give the largest or smallest font, positions far
// outside the window draw nothing in it, and the band is painted all the same.
TEST_F(BannerTest, ExtremeNumbersPaintWithoutOverflow) {
    struct Case {
        const char* name;
        const char* display; // keys under [DISPLAY]
        bool inkInTitleRows; // whether any text ink may show in the top 45 rows
    };
    const Case cases[] = {
        {"title height INT_MIN", "FONTL_W=-2147483648\n", true},
        {"title width INT_MIN", "FONTL_H=-2147483648\n", true},
        {"title height INT_MAX", "FONTL_W=2147483647\n", true},
        {"title width INT_MAX", "FONTL_H=2147483647\n", true},
        {"all sizes at the ends", "FONTL_W=-2147483648\nFONTL_H=2147483647\nFONTS_W=2147483647\n"
                                  "FONTS_H=-2147483648\nFONTC_W=-2147483648\nFONTC_H=-2147483648\n", true},
        {"title at the bottom end", "OEM_Y=2147483647\n", false},
        {"title at the top-left end", "OEM_X=-2147483648\nOEM_Y=-2147483648\n", false},
        {"title at the right end", "OEM_X=2147483647\n", false},
        {"notice ending at the left end", "CPY_X=-2147483648\nCPY_Y=5\n", false},
        {"notice ending at the right end, bottom", "CPY_X=2147483647\nCPY_Y=2147483647\n", false},
        {"tall title at the bottom end", "OEM_Y=2147483647\nFONTL_W=2147483647\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the text under test: the title, or the notice when the title moves away.
        const bool notice = std::string_view(c.display).find("CPY_") != std::string_view::npos;
        WriteIni(std::string("[DISPLAY]\nVER=\n") + (notice ? "OEM=\n" : "CPY=\n") + c.display);
        const QImage image = Paint();
        ASSERT_FALSE(image.isNull());
        const int bottom = BandBottom();
        if (!c.inkInTitleRows) {
            EXPECT_EQ(FindInk(image, QRect(0, 0, image.width(), std::min(45, bottom)), kBlack, kWhite).count, 0);
            EXPECT_EQ(image.pixel(image.width() - 1, bottom - 1), kWhite);
        }
        dlg_.reset();
    }
}

TEST_F(BannerTest, MinimisedShowsTheIconCentredAndNoBand) {
    CKZBWriterDlg& dlg = Open();
    dlg.Window()->showMinimized();
    if (!dlg.IsIconic())
        GTEST_SKIP() << "this platform plugin does not minimise windows";
    const QImage image = dlg.Window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_NE(image.pixel(image.width() - 1, 0), kWhite);
    const int size = dlg.IconSize();
    const int x = (image.width() - size + 1) / 2, y = (image.height() - size + 1) / 2;
    // The icon's board is green: a quarter of the icon at least, nothing outside it.
    const auto green = [&](const QRect& area) {
        int count = 0;
        for (int j = area.top(); j <= area.bottom(); ++j)
            for (int i = area.left(); i <= area.right(); ++i) {
                const QRgb p = image.pixel(i, j);
                count += qGreen(p) > qRed(p) + 30 && qGreen(p) > qBlue(p) + 30;
            }
        return count;
    };
    const QRect icon(x, y, size, size);
    EXPECT_GT(green(icon), size * size / 4);
    EXPECT_EQ(green(image.rect()), green(icon));
}
// A banner font named in the file draws every character it has, Latin letters and
// digits after Japanese ones included; the Japanese fallback draws only the rest.
// (Glyphs are counted per font: no text here has a ligature.)
TEST(BannerFont, TheNamedFontDrawsEveryCharacterItHas) {
    TestApp();
    const char* const faces[] = {"DejaVu Serif", "DejaVu Sans Mono"};
    const QString texts[] = {QStringLiteral("書き換えABC"), QStringLiteral("KZB書き換えTool 2007/04/12"),
                             QStringLiteral("Ver.1 書き換え (x) 書き換えyz")};
    for (const char* face : faces)
        for (const QString& text : texts) {
            const QFont font = LogicalFont(32, 24, 300, face);
            QFont alone = font;
            alone.setFamilies({QString::fromUtf8(face)});
            const QRawFont named = QRawFont::fromFont(alone);
            ASSERT_EQ(named.familyName(), QString::fromUtf8(face)) << "the font is not installed";
            int has = 0;
            for (const QChar c : text)
                has += !c.isSpace() && named.supportsCharacter(c);
            QTextLayout layout(text, font);
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            int drawn = 0, others = 0;
            for (const QGlyphRun& run : layout.glyphRuns()) {
                for (const quint32 glyph : run.glyphIndexes()) {
                    if (run.rawFont().pathForGlyph(glyph).isEmpty())
                        continue; // a space
                    ++(run.rawFont().familyName() == named.familyName() ? drawn : others);
                }
            }
            EXPECT_EQ(drawn, has) << face << ": " << text.toStdString();
            EXPECT_EQ(others, text.count(QRegularExpression(QStringLiteral("[書き換え]")))) << face << ": " << text.toStdString();
        }
}

} // namespace
