// The window in both languages (--lang ja, the default, and --lang en): one layout,
// other texts. Offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <map>

#include "app_fixture.h"
#include "dialog_template.h"
#include "ids.h"
#include "language.h"
#include "string_table.h"

namespace {
// What one window showed, copied out as plain values, because Build destroys the window before it
// returns.
struct Built {
    int templateId = 0;
    QString title;
    std::vector<int> ids;              // creation order
    std::vector<int> tabOrder;         // the focus chain's tab stops
    std::vector<PixelRect> dialogUnits; // each control's client rectangle, in dialog units
    std::map<int, QString> texts;      // shown buttons' and labels' texts by id (IDC_STATIC: joined)
    QString details;                   // the details button after one toggle
    QString aboutItem;
};

// Kana, kanji and full-width forms lie at U+3000 or above; Latin letters and signs such as the
// ellipsis (U+2026) lie below and do not count.
bool HasJapanese(const QString& text) {
    for (QChar c : text)
        if (c.unicode() >= 0x3000)
            return true;
    return false;
}

class LanguageTest : public MainDialogTest {
public:
    // The language outlives the window, so it goes back to the default even when a test stops
    // early; later tests would otherwise run in English.
    void TearDown() override {
        SetLanguage(Language::Japanese);
        MainDialogTest::TearDown();
    }

    Built Build(Language language) {
        // Set before Open, because the window gets its template and texts while it is created.
        SetLanguage(language);
        CKZBWriterDlg& dlg = Open();
        Built b;
        b.templateId = dlg.TemplateId();
        b.title = dlg.Window()->windowTitle();
        const BaseUnits base = dlg.DialogBaseUnits();
        // Direct children only: the inner widgets of a composite control have no place in the
        // lists. A child without the kzbId property would be entered as 0.
        for (QWidget* w : dlg.Window()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const int id = w->property("kzbId").toInt();
            b.ids.push_back(id);
            // At base 7 an x of 368 pixels gives (368 * 4 + 3) / 7 = 210 units. The height is
            // entered as 0, so comparisons cover position and width only.
            const QRect r = w->geometry();
            // Back to dialog units, rounded: both variants must come from equal numbers.
            b.dialogUnits.push_back(PixelRect{(r.x() * 4 + base.x / 2) / base.x, (r.y() * 8 + base.y / 2) / base.y,
                                              (r.width() * 4 + base.x / 2) / base.x, 0});
            QString text;
            if (auto* button = qobject_cast<QAbstractButton*>(w))
                text = button->text();
            else if (auto* label = qobject_cast<QLabel*>(w))
                text = label->text();
            // isVisibleTo tells whether the control would show once its window does, so this works
            // before show() is called.
            if (!text.isEmpty() && w->isVisibleTo(dlg.Window()))
                b.texts[id] += (b.texts[id].isEmpty() ? "" : "|") + text;
        }
        // The focus chain is a ring that includes the window itself, so the walk ends on reaching
        // its first widget or the window again.
        QWidget* first = dlg.Window()->nextInFocusChain();
        for (QWidget* w = first;;) {
            if ((w->focusPolicy() & Qt::TabFocus) && w->property("kzbId").isValid() && w->isVisibleTo(dlg.Window()))
                b.tabOrder.push_back(w->property("kzbId").toInt());
            w = w->nextInFocusChain();
            if (w == first || w == dlg.Window())
                break;
        }
        // Toggled only after the texts and tab stops are read, so those describe the window as it
        // first opens.
        dlg.OnDetails();
        b.details = TextOf(IDC_DETAILS);

        dlg.Window()->show();
        // Armed before the click is sent, because the open menu runs its own event loop and this
        // timer fires inside it. Without a popup by then, aboutItem stays empty.
        QTimer::singleShot(50, [&b] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                b.aboutItem = menu->actions().back()->text();
                menu->close();
            }
        });
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(10, 10), dlg.Window()->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(dlg.Window(), &click);
        // Open builds the new dialog before it releases the old one, so the old one is destroyed
        // here to keep the two from existing together.
        dlg_.reset();
        Dialog::SetMainDialog(nullptr);
        return b;
    }
};

TEST_F(LanguageTest, BothWindowsShareIdsGeometryAndTabOrderNotTexts) {
    const Built ja = Build(Language::Japanese);
    const Built en = Build(Language::English);

    EXPECT_EQ(ja.templateId, IDD_WRITER_DIALOG);
    EXPECT_EQ(en.templateId, IDD_WRITER_DIALOG_EN);
    EXPECT_EQ(ja.title, en.title);
    // A fixed count, since two windows that both lack a control would still compare equal.
    EXPECT_EQ(ja.ids.size(), 14u);
    EXPECT_EQ(ja.ids, en.ids);
    EXPECT_EQ(ja.dialogUnits, en.dialogUnits);
    EXPECT_EQ(ja.tabOrder, (std::vector<int>{IDCANCEL, IDC_WRITE, IDC_PORT, IDC_DETAILS}));
    EXPECT_EQ(ja.tabOrder, en.tabOrder);

    // The same controls carry text; the ones in words differ, and English has no Japanese.
    ASSERT_EQ(ja.texts.size(), en.texts.size());
    // With equal sizes, finding each Japanese id in the English map proves that the id sets are
    // the same. Texts without Japanese may be equal in both windows.
    for (const auto& [id, text] : ja.texts) {
        ASSERT_TRUE(en.texts.count(id)) << id;
        const QString& english = en.texts.at(id);
        EXPECT_FALSE(HasJapanese(english)) << id << " " << english.toStdString();
        if (HasJapanese(text)) {
            EXPECT_NE(english, text) << id;
        }
    }
    EXPECT_EQ(en.texts.at(IDC_WRITE), "WRITE");
    EXPECT_EQ(ja.texts.at(IDC_WRITE), "書き換え");
    EXPECT_EQ(en.texts.at(IDC_STAGE), QString::fromUtf8(LoadUiTextIn(Language::English, UiText::StageIdle)));
    EXPECT_EQ(ja.details, "詳細閉じる<<");
    EXPECT_EQ(en.details, "Details<<");
    EXPECT_EQ(ja.aboutItem, "バージョン情報 KZBWriter(&A)...");
    EXPECT_EQ(en.aboutItem, "About KZBWriter(&A)...");
}

// Every text the program sets while it runs exists in both languages, and the
// English one is English.
TEST_F(LanguageTest, EveryRunTimeTextInBothLanguages) {
    // The cast relies on UiText running from 0 to kUiTextCount - 1 without gaps. An entry whose
    // Japanese text has no character from U+3000 up, such as a bare number, fails here.
    for (int i = 0; i < kUiTextCount; ++i) {
        const auto id = static_cast<UiText>(i);
        const QString ja = QString::fromUtf8(LoadUiTextIn(Language::Japanese, id));
        const QString en = QString::fromUtf8(LoadUiTextIn(Language::English, id));
        EXPECT_FALSE(ja.isEmpty()) << i;
        EXPECT_FALSE(en.isEmpty()) << i;
        EXPECT_FALSE(HasJapanese(en)) << i;
        EXPECT_TRUE(HasJapanese(ja)) << i;
        EXPECT_NE(ja, en) << i;
    }
}
} // namespace
