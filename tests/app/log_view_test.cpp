// The log view as a read-only edit control: selection by mouse and keyboard, the
// wheel, Ctrl+C, and its own context menu (Copy, Select All) while the rest of the
// window keeps the window menu. Offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <functional>

#include "app_fixture.h"
#include "ids.h"
#include "language.h"

namespace {
// Acts on the popup menu once it is open, from inside its loop; records its items.
class OnPopup {
public:
    explicit OnPopup(std::function<void(QMenu&)> act) : act_(std::move(act)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible())
                return;
            timer_.stop();
            for (const QAction* action : menu->actions())
                if (!action->isSeparator())
                    items << action->text();
            act_(*menu);
        });
        timer_.start(10); // ms
    }
    QStringList items;

private:
    std::function<void(QMenu&)> act_;
    QTimer timer_;
};

QAction* ActionNamed(QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

class LogViewTest : public MainDialogTest {
public:
    // The window expanded, the log holding `lines` numbered lines, with the focus
    // in the window.
    QPlainTextEdit* OpenWithLog(int lines) {
        CKZBWriterDlg& dlg = Open();
        dlg.OnDetails();
        dlg.Window()->show();
        Activate();
        QtLogView view;
        view.Attach(Item(IDC_LOG));
        for (int n = 1; n <= lines; ++n)
            view.Append("line " + std::to_string(n) + "\r\n");
        auto* log = qobject_cast<QPlainTextEdit*>(Item(IDC_LOG));
        EXPECT_NE(log, nullptr);
        return log;
    }
    // A right click at this point of the widget: the press, then the context menu
    // event that the window delivers to the widget under the mouse (passed on to its
    // parents while they ignore it).
    static void RightClick(QWidget* widget, QPoint at) {
        QTest::mouseClick(widget, Qt::RightButton, {}, at);
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
        QApplication::sendEvent(widget, &click);
    }
};

TEST_F(LogViewTest, MouseDragSelectsAndCtrlCCopies) {
    QPlainTextEdit* log = OpenWithLog(3);
    QWidget* port = log->viewport();
    const QRect first = log->cursorRect(QTextCursor(log->document()));
    const QPoint from(first.left() + 1, first.center().y());
    const QPoint to(port->width() - 4, first.center().y() + first.height()); // the end of line 2
    QTest::mousePress(port, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, to, port->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &move);
    QTest::mouseRelease(port, Qt::LeftButton, {}, to);
    EXPECT_EQ(log->textCursor().selectedText(), QString("line 1") + QChar::ParagraphSeparator + "line 2");

    QApplication::clipboard()->setText("before");
    QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "line 1\nline 2");
}

// The keyboard moves and extends the selection once the log has the focus (a click
// gives it; it is no tab stop), and nothing the keys do changes the text.
TEST_F(LogViewTest, KeyboardSelectsAndLeavesTheTextAlone) {
    QPlainTextEdit* log = OpenWithLog(3);
    QTest::mouseClick(log->viewport(), Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_TRUE(log->hasFocus());
    QTest::keyClick(log, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(log, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(log, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(log->textCursor().selectedText(), QString("line 1") + QChar::ParagraphSeparator + "line 2");
    QTest::keyClick(log, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(log->textCursor().selectedText().size(), log->toPlainText().size());
    QTest::keyClicks(log, "typed");
    QTest::keyClick(log, Qt::Key_Delete);
    QTest::keyClick(log, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(log->toPlainText(), "line 1\nline 2\nline 3\n");
}

TEST_F(LogViewTest, WheelScrollsTheLog) {
    QPlainTextEdit* log = OpenWithLog(40);
    QScrollBar* bar = log->verticalScrollBar();
    bar->setValue(0);
    ASSERT_GT(bar->maximum(), 0) << "40 lines are more than the log shows";
    const QPoint at = log->viewport()->rect().center();
    QWheelEvent down(at, log->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(log->viewport(), &down);
    EXPECT_GT(bar->value(), 0);
}

// Right-click on the log: Copy (only with a selection) and Select All, in the
// window's language; Copy puts the selection on the clipboard. Elsewhere in the
// window the window menu with its About item opens as before.
TEST_F(LogViewTest, RightClickOffersCopyAndSelectAllOnlyOnTheLog) {
    struct Case {
        Language language;
        const char* copy;
        const char* selectAll;
        const char* about;
    };
    const Case cases[] = {
        {Language::Japanese, "コピー(&C)", "すべて選択(&A)", "バージョン情報 KZBWriter(&A)..."},
        {Language::English, "&Copy", "Select &All", "About KZBWriter(&A)..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copy);
        SetLanguage(c.language);
        QPlainTextEdit* log = OpenWithLog(3);
        QApplication::clipboard()->setText("before");

        bool copyEnabled = true;
        OnPopup nothingSelected([&](QMenu& menu) {
            if (QAction* copy = ActionNamed(menu, c.copy))
                copyEnabled = copy->isEnabled();
            if (QAction* all = ActionNamed(menu, c.selectAll))
                all->trigger();
            menu.close();
        });
        RightClick(log->viewport(), QPoint(5, 5));
        EXPECT_EQ(nothingSelected.items, (QStringList{c.copy, c.selectAll}));
        EXPECT_FALSE(copyEnabled) << "nothing was selected";
        EXPECT_EQ(log->textCursor().selectedText().size(), log->toPlainText().size()) << "Select All";

        OnPopup copying([&](QMenu& menu) {
            if (QAction* copy = ActionNamed(menu, c.copy))
                copy->trigger();
            menu.close();
        });
        RightClick(log->viewport(), QPoint(5, 5));
        EXPECT_EQ(QApplication::clipboard()->text(), "line 1\nline 2\nline 3\n");

        OnPopup windowMenu([](QMenu& menu) { menu.close(); });
        RightClick(dlg_->Window(), QPoint(20, 20));
        ASSERT_FALSE(windowMenu.items.isEmpty());
        EXPECT_EQ(windowMenu.items.back(), c.about);

        dlg_.reset();
        Dialog::SetMainDialog(nullptr);
    }
    SetLanguage(Language::Japanese);
}
} // namespace
