// The Qt controls the write sequence and the runner act through: the log view's
// byte handling, bar clamping, the combo box, the timer host and message boxes.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <string>
#include <vector>

#include "qt_controls.h"
#include "qt_log_view.h"
#include "qt_message_box.h"
#include "qt_test_app.h"
#include "qt_timer_host.h"

namespace {
// Chunks as the runner hands them over, and what the view shows in the end.
TEST(LogTextDecoder, LineEndsAndSplitCharacters) {
    // Each row is fed to the decoder chunk by chunk. `shown` is everything the Feed calls
    // returned, joined, and `pending` is what the decoder still holds after the last chunk. So
    // "a\r" gives "a" and holds the CR, because a following "\n" would make the two a single
    // break.
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::string shown;
        std::string pending;
    };
    const Case cases[] = {
        {"crlf is one break", {"a\r\nb\r\n"}, "a\nb\n", ""},
        {"lone cr is nothing", {"50%\r75%\r\n"}, "50%75%\n", ""},
        {"lone lf is a break", {"a\nb"}, "a\nb", ""},
        {"cr lf split between chunks", {"a\r", "\nb"}, "a\nb", ""},
        {"cr at the end waits", {"a\r"}, "a", "\r"},
        {"two crs then lf", {"a\r\r\nb"}, "a\nb", ""},
        {"utf-8 split after lead", {"\xE6", "\x9B\xB8"}, "\xE6\x9B\xB8", ""},
        {"utf-8 split after two", {"x\xE6\x9B", "\xB8y"}, "x\xE6\x9B\xB8y", ""},
        {"4-byte split", {"\xF0\x9F", "\x98", "\x80"}, "\xF0\x9F\x98\x80", ""},
        {"incomplete tail waits", {"ok\xE6\x9B"}, "ok", "\xE6\x9B"},
        {"invalid byte shows as U+FFFD",
         {"a\xFF"
          "b"},
         "a\xEF\xBF\xBD"
         "b",
         ""},
        {"stray continuation is not held", {"a\x80"}, "a\xEF\xBF\xBD", ""},
        {"byte by byte", {"\xE8", "\xA9", "\xB3", "\r", "\n"}, "\xE8\xA9\xB3\n", ""},
    };
    for (const Case& c : cases) {
        // A new decoder for each row, because held bytes carry over from one Feed call to the
        // next.
        LogTextDecoder decoder;
        std::string shown;
        for (const std::string& chunk : c.chunks)
            shown += decoder.Feed(chunk);
        EXPECT_EQ(shown, c.shown) << c.name;
        // Checked apart from the text: an incomplete tail such as E6 9B must be kept, neither
        // shown early nor dropped.
        EXPECT_EQ(decoder.Pending(), c.pending) << c.name;
    }
}

class QtControlsTest : public ::testing::Test {
protected:
    // Qt widgets need a QApplication before the first one is constructed. TestApp creates it on
    // the first call and returns the same one afterwards.
    void SetUp() override { TestApp(); }
};

TEST_F(QtControlsTest, LogViewAppendsAtTheEndOnly) {
    QPlainTextEdit edit;
    QtLogView log;
    log.Attach(&edit);
    log.SetText("avrdude: Device signature = 0x1e9702\r\n");
    // This is the position where appended text must start: 36 characters and one break make 37, as
    // the CR LF counts once.
    const int before = edit.document()->characterCount() - 1; // without the final paragraph mark

    // The document reports each change: appending must neither remove nor re-insert
    // what is there (that would lay out the whole text again on every chunk).
    std::vector<std::array<int, 3>> changes;
    // Connected only after SetText, so that the first fill is not among the recorded changes.
    QObject::connect(edit.document(), &QTextDocument::contentsChange,
                     [&](int position, int removed, int added) {
                         changes.push_back({position, removed, added});
                     });
    log.Append("Writing | ####");
    log.Append("####\r\n");
    // One change for each Append. This is an ASSERT because the lines below index into the vector.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0][0], before);
    EXPECT_EQ(changes[0][1], 0);
    EXPECT_EQ(changes[1][1], 0);
    EXPECT_EQ(log.ShownText(), "avrdude: Device signature = 0x1e9702\nWriting | ########\n");
}

TEST_F(QtControlsTest, LogViewSetTextMatchesTheSameBytesAppended) {
    // Holds a CR LF, a three-byte character and a lone CR. Fed one byte at a time below, each
    // sequence is split at every possible place.
    const std::string bytes = "a\r\nb\xE6\x9B\xB8\rc\r\n";
    QPlainTextEdit whole, pieces;
    QtLogView a, b;
    a.Attach(&whole);
    b.Attach(&pieces);
    a.SetText(bytes);
    b.SetText("");
    for (char ch : bytes)
        b.Append(std::string(1, ch));
    EXPECT_EQ(a.ShownText(), b.ShownText());
    // SetText starts over: nothing pending from before survives.
    b.Append("\xE6");
    // If the held lead byte E6 survived, it would meet "z" as a broken character and a replacement
    // mark would show before it.
    b.SetText("z");
    EXPECT_EQ(b.ShownText(), "z");
}

TEST_F(QtControlsTest, LogViewWrapsWithoutScrollBarsAndScrollsToTheEnd) {
    QPlainTextEdit edit;
    edit.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Far too low for 40 lines, so there is something to scroll. With a maximum of 0, the
    // comparison of value and maximum would hold without any scrolling.
    edit.resize(200, 50);
    edit.show();
    QtLogView log;
    log.Attach(&edit);
    for (int i = 0; i < 40; ++i)
        log.Append("line\r\n");
    log.ScrollToEnd();
    QScrollBar* bar = edit.verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(QtControlsTest, ProgressBarClampsToItsRange) {
    QProgressBar widget;
    QtProgressBar bar;
    bar.Attach(&widget);
    // A new QProgressBar reports -1 until it is given a value, so the 0 has to come from the
    // control.
    EXPECT_EQ(bar.Pos(), 0); // range 0..100, position 0 from the start
    struct Step {
        int low, high, pos, expected;
    };
    const Step steps[] = {
        {1, 100, 1, 1}, {1, 100, 150, 100}, {1, 100, -5, 1}, {0, 52, 60, 52}, {0, 52, 30, 30},
    };
    // The steps share one bar, so each range is set while the position of the step before is still
    // in place.
    for (const Step& s : steps) {
        bar.SetRange(s.low, s.high);
        bar.SetPos(s.pos);
        EXPECT_EQ(bar.Pos(), s.expected) << s.pos << " in " << s.low << ".." << s.high;
    }
    // The range is still 0..52 from the last step, so 52 is its top. QProgressBar itself resets
    // when its value falls outside a new range; the control must end at 20 instead.
    bar.SetPos(52);
    bar.SetRange(0, 20); // a narrower range takes the position along
    EXPECT_EQ(bar.Pos(), 20);
}

TEST_F(QtControlsTest, ComboBoxKeepsOrderAndClearsOnBadIndex) {
    QComboBox widget;
    QtComboBox combo;
    combo.Attach(&widget);
    for (const char* name : {"COM2", "COM10", "COM1"})
        combo.AddString(name);
    EXPECT_EQ(combo.Count(), 3);
    EXPECT_EQ(combo.ItemText(1), "COM10");
    combo.SetCurSel(2);
    EXPECT_EQ(combo.CurSel(), 2);
    // Valid indexes are 0 to 2. One past the end drops the selection instead of keeping item 2.
    combo.SetCurSel(3);
    EXPECT_EQ(combo.CurSel(), -1);
}

TEST_F(QtControlsTest, ControlsOutliveTheirWidgets) {
    QtButton button;
    QtLogView log;
    {
        // The widgets die at the end of this block while the controls, declared outside it, live
        // on.
        QPushButton widget("x");
        QPlainTextEdit edit;
        button.Attach(&widget);
        log.Attach(&edit);
        button.Enable(false);
        EXPECT_FALSE(button.IsEnabled());
    }
    button.SetText("gone"); // must not touch freed memory
    log.Append("gone\r\n");
    // Without a widget the control reports an empty text, not the one just passed to SetText.
    EXPECT_EQ(button.Text(), "");
}

TEST_F(QtControlsTest, StaticTextsDropMnemonicMarksUnlessNoPrefix) {
    struct Case {
        const char* text;
        const char* shown;
    };
    // In "&&&x" the first two marks make one literal "&", and the third only marks the x and is
    // dropped, which leaves "&x".
    const Case cases[] = {{"a&b", "ab"}, {"a&&b", "a&b"}, {"end&", "end"}, {"&&&x", "&x"}};
    for (const Case& c : cases) {
        QLabel label;
        QtStatic text;
        text.Attach(&label);
        text.SetText(c.text);
        EXPECT_EQ(label.text().toStdString(), c.shown) << c.text;
        // The control gives back the text as it was set, marks included; only the label shows the
        // reduced form.
        EXPECT_EQ(text.Text(), c.text);
        label.setProperty("kzbNoPrefix", true);
        text.SetText(c.text);
        EXPECT_EQ(label.text().toStdString(), c.text);
    }
}

// A pass blocks the event loop; the stage text must reach the screen all the same.
TEST_F(QtControlsTest, StaticTextPaintsAtOnceWithoutTheEventLoop) {
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            // Counts the paint events and returns false, so that the label still handles them
            // itself.
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    QLabel label;
    label.resize(200, 20);
    label.show();
    // Lets the paints caused by show() happen before the filter is installed, so they are not
    // counted.
    QCoreApplication::processEvents();
    label.installEventFilter(&counter);
    QtStatic text;
    text.Attach(&label);
    text.SetText("接続確認処理");
    // No events are processed after SetText, so a paint counted here happened inside that call.
    EXPECT_GE(counter.paints, 1);
}

TEST_F(QtControlsTest, TimerSetAgainReplacesTheOldOne) {
    std::vector<int> fired;
    QtTimerHost host([&](int id) { fired.push_back(id); }, [](int) {});
    host.SetTimer(100, 10);
    host.SetTimer(100, 20);
    host.SetTimer(101, 5);
    // Killed before the event loop has run at all, so 101 cannot have fired and must not appear in
    // `fired`.
    host.KillTimer(101);
    EXPECT_TRUE(host.IsArmed(100));
    EXPECT_FALSE(host.IsArmed(101));
    QTimer guard;
    guard.setSingleShot(true);
    guard.start(2000); // ms; generous
    // Ends when 100 has fired and is no longer armed, or when the guard runs out, so a timer that
    // never fires fails the test instead of hanging it.
    while (guard.isActive() && host.IsArmed(100))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, std::vector<int>{100}); // once: one-shot, and the first setting was replaced
}

TEST_F(QtControlsTest, PostedCommandArrivesAfterTheHandlerReturns) {
    std::vector<std::string> order;
    QtTimerHost* self = nullptr;
    QtTimerHost host([](int) {}, [&](int id) { order.push_back("command " + std::to_string(id)); });
    self = &host;
    QTimer::singleShot(0, [&] {
        order.push_back("handler starts");
        self->PostCommand(1001);
        order.push_back("handler ends");
    });
    // The first round runs the handler; the second is there for the posted command, should it not
    // arrive in the same round.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(order, (std::vector<std::string>{"handler starts", "handler ends", "command 1001"}));
}

TEST_F(QtControlsTest, MessageBoxHasOneOkNoIconAndTheCaption) {
    QWidget owner;
    owner.show();
    struct Seen {
        QString title, text;
        // The icon and the button count start at values the checks reject, so a box that was never
        // seen cannot pass.
        QMessageBox::Icon icon = QMessageBox::Information;
        int buttons = 0;
        QWidget* parent = nullptr;
    } seen;
    // Queued before the box opens, because the call below returns only once the box is closed. The
    // box's own event loop runs this, which reads the box and then clicks OK to end it.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen = {box->windowTitle(), box->text(), box->icon(), int(box->buttons().size()),
                box->parentWidget()};
        box->button(QMessageBox::Ok)->click();
    });
    // The message comes first and the caption second.
    QtMessageBoxHandler (&owner)("Connect Error!!", "Error!!");
    EXPECT_EQ(seen.title, "Error!!");
    EXPECT_EQ(seen.text, "Connect Error!!");
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen.buttons, 1);
    EXPECT_EQ(seen.parent, &owner);
}
} // namespace
