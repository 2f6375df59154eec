// Texts drawn whole at 2x scaling (QT_SCALE_FACTOR=2, set before the application
// starts): a one-line label shows the descenders of its letters.
#include <gtest/gtest.h>

#include <QLabel>
#include <QScreen>

#include "about_dlg.h"
#include "kzbwriter_dlg.h"
#include "qt_test_app.h"

namespace {
// The lowest pixel row with ink (a dark, opaque pixel); -1 for none.
int LowestInkRow(const QImage& shot) {
    const QImage image = shot.convertToFormat(QImage::Format_ARGB32);
    for (int y = image.height() - 1; y >= 0; --y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) > 128 && qGray(p) < 128)
                return y;
        }
    return -1;
}

// The label drawn as it is, and a twin of it three times as high: a label that cuts
// its text has its lowest ink above the twin's.
void ExpectDrawnWhole(QLabel* label, const char* dialog) {
    const QImage shot = label->grab().toImage();
    QLabel twin;
    twin.setFont(label->font());
    twin.setTextFormat(label->textFormat());
    twin.setAlignment(label->alignment());
    twin.setWordWrap(label->wordWrap());
    twin.setText(label->text());
    twin.resize(label->width(), 3 * label->height());
    const QImage whole = twin.grab().toImage();
    ASSERT_GE(LowestInkRow(whole), 0) << dialog << ": '" << label->text().toStdString() << "' draws nothing";
    EXPECT_GE(LowestInkRow(shot), LowestInkRow(whole))
        << dialog << ": '" << label->text().toStdString() << "' is cut at " << label->height()
        << " px high (its font: ascent " << label->fontMetrics().ascent() << ", descent "
        << label->fontMetrics().descent() << ")";
}

void ExpectLabelsDrawnWhole(QWidget* window, const char* dialog) {
    int seen = 0;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->pixmap().isNull() || label->text().isEmpty() || !label->isVisibleTo(window))
            continue;
        ExpectDrawnWhole(label, dialog);
        ++seen;
    }
    EXPECT_GE(seen, 2) << dialog;
}

class ScaledText : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qputenv("QT_SCALE_FACTOR", "2");
        TestApp();
    }
};
} // namespace

TEST_F(ScaledText, LabelsOfTheAboutBoxAndTheMainWindowShowTheirDescenders) {
    ASSERT_DOUBLE_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
    ScratchCwd cwd;
    cwd.AddImages();
    CKZBWriterDlg main;
    Dialog::SetMainDialog(&main);
    ASSERT_TRUE(main.Create());
    CAboutDlg about;
    ASSERT_TRUE(about.Create());
    ExpectLabelsDrawnWhole(about.Window(), "About box");
    ExpectLabelsDrawnWhole(main.Window(), "main window");
    about.DestroyWindow();
    main.DestroyWindow();
    Dialog::SetMainDialog(nullptr);
}
