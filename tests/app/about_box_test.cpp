// The About item of the window menu and the modal About box.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>

#include "app_fixture.h"
#include "ids.h"

namespace {
// Acts on the next modal window or popup once it appears, from inside its loop.
class WhenShown {
public:
    explicit WhenShown(std::function<bool()> act) : act_(std::move(act)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (act_())
                timer_.stop();
        });
        timer_.start(10); // ms
    }

private:
    std::function<bool()> act_;
    QTimer timer_;
};

struct AboutSeen {
    bool shown = false;
    QString title;
    QStringList texts;
    bool icon = false;
    QPoint centre;
};

// Records the About box and closes it with the given key. The key goes to the box
// itself (its focused child, or the box): the application's focus moves to a new
// window only once the window system has activated it, and until then a key sent
// to QApplication::focusWidget() reaches the main window instead, leaving the box
// open for good. Until the box has closed, the next tick tries again.
std::function<bool()> RecordAbout(AboutSeen& seen, Qt::Key key) {
    return [&seen, key] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box || box->windowTitle() != "About KZBWriter" || !box->isVisible())
            return false;
        seen.shown = true;
        seen.title = box->windowTitle();
        seen.texts.clear();
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (!label->pixmap().isNull())
                seen.icon = true;
            else
                seen.texts << label->text();
        }
        seen.centre = box->geometry().center();
        QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, key);
        return !box->isVisible();
    };
}

// Records the items of the next popup menu, then presses key in it (the About
// item's mnemonic, say) or, with none, closes it.
std::function<bool()> RecordMenu(QStringList& items, std::optional<Qt::Key> key = std::nullopt) {
    return [&items, key] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return false;
        for (const QAction* action : menu->actions())
            items << (action->isSeparator() ? "-" : action->text());
        if (key)
            QTest::keyClick(menu, *key);
        else
            menu->close();
        return true;
    };
}

TEST_F(MainDialogTest, F1OpensTheAboutBoxCentredOverTheWindow) {
    CKZBWriterDlg& dlg = Open();
    Activate();
    AboutSeen seen;
    WhenShown closer(RecordAbout(seen, Qt::Key_Return));
    QTest::keyClick(Item(IDC_WRITE), Qt::Key_F1);
    ASSERT_TRUE(seen.shown);
    EXPECT_TRUE(seen.texts.contains("KZBWriter Version 4.0.0.0"));
    EXPECT_TRUE(seen.texts.contains("Copyright (C) 2007 KZB Project"));
    EXPECT_TRUE(seen.icon);
    const QPoint main = dlg.Window()->geometry().center();
    EXPECT_LE((seen.centre - main).manhattanLength(), 2);
    // Enter pressed OK (the default button); the main window is unchanged.
    EXPECT_TRUE(dlg.HasWindow());
    EXPECT_FALSE(dlg.IsTimerArmed(102));
}

TEST_F(MainDialogTest, WindowMenuEndsWithSeparatorAndAboutItem) {
    CKZBWriterDlg& dlg = Open();
    QStringList items;
    AboutSeen seen;
    WhenShown pick(RecordMenu(items, Qt::Key_A)); // the item's mnemonic
    WhenShown closer(RecordAbout(seen, Qt::Key_Escape));
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(20, 20),
                            dlg.Window()->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(dlg.Window(), &click);
    ASSERT_GE(items.size(), 2);
    EXPECT_EQ(items[items.size() - 2], "-");
    EXPECT_EQ(items.back(), "バージョン情報 KZBWriter(&A)...");
    EXPECT_TRUE(seen.shown);
    EXPECT_TRUE(dlg.HasWindow()); // Escape closed the box only
}
// Shift+F10, the usual key for a context menu, opens the one of the control that
// has the focus, as a right click there would: the window menu with the About
// item, or the log's own. (The Menu key is the window system's to turn into a
// context menu; the desktop tests press it under X.)
TEST_F(MainDialogTest, ContextMenuKeysOpenTheFocusedControlsMenu) {
    CKZBWriterDlg& dlg = Open();
    Activate();
    dlg.OnDetails(); // the log is shown: it can take the focus
    struct Case {
        const char* name;
        int focus;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString last; // the menu's last item
    };
    const Case cases[] = {
        {"Shift+F10 on the write button", IDC_WRITE, Qt::Key_F10, Qt::ShiftModifier, "バージョン情報 KZBWriter(&A)..."},
        {"Shift+F10 in the log", IDC_LOG, Qt::Key_F10, Qt::ShiftModifier, "すべて選択(&A)"},
        {"Shift+F10 on the port list", IDC_PORT, Qt::Key_F10, Qt::ShiftModifier, "バージョン情報 KZBWriter(&A)..."},
    };
    for (const Case& c : cases) {
        QStringList items;
        WhenShown pick(RecordMenu(items));
        Item(c.focus)->setFocus();
        QTest::keyClick(Item(c.focus), c.key, c.modifiers);
        if (!QTest::qWaitFor([&] { return !items.isEmpty(); }, 5000))
            ADD_FAILURE() << c.name << ": no menu";
        else
            EXPECT_EQ(items.back(), c.last) << c.name;
    }
    // Shift+F10, then the item's mnemonic: the About box.
    AboutSeen seen;
    QStringList items;
    WhenShown pick(RecordMenu(items, Qt::Key_A));
    WhenShown closer(RecordAbout(seen, Qt::Key_Escape));
    Item(IDC_WRITE)->setFocus();
    QTest::keyClick(Item(IDC_WRITE), Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_TRUE(seen.shown);
    EXPECT_TRUE(dlg.HasWindow());
}
} // namespace
