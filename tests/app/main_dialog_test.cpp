// The main window right after start-up, its port list, closing, the details panel
// and the Enter key, offscreen.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <filesystem>
#include <sys/stat.h>
#include <functional>

#include "app_fixture.h"
#include "dialog_template.h"
#include "ids.h"
#include "msgbox.h"
#include "record_store.h"
#include "result_checks.h"
#include "window_records.h"
#include "qt_message_box.h"

namespace {
TEST_F(MainDialogTest, ControlsFollowTheTemplateInDialogUnitsOfTheDialogFont) {
    CKZBWriterDlg& dlg = Open();
    const BaseUnits base = dlg.DialogBaseUnits();
    // A 12-pixel font (9 points at 96 dpi): letters 5 to 8 pixels wide on average.
    EXPECT_GE(base.x, 5);
    EXPECT_LE(base.x, 8);
    EXPECT_GE(base.y, 12);
    EXPECT_LE(base.y, 16);

    const DialogTemplate* t = FindDialogTemplate(IDD_WRITER_DIALOG);
    for (const ControlTemplate& c : t->controls) {
        if (c.id == IDC_STATIC || c.id == IDC_PORT)
            continue; // several statics share one id; the combo box's height is its font's
        const PixelRect expected = MapDialogRect(c.x, c.y, c.cx, c.cy, base);
        const Rect got = ClientRectOf(c.id);
        if (c.cls == ControlClass::Static) { // a one-line label may grow to its font's height
            EXPECT_EQ((PixelRect{got.left, got.top, got.Width(), 0}), (PixelRect{expected.x, expected.y, expected.width, 0}))
                << "control " << c.id;
            EXPECT_GE(got.Height(), expected.height) << "control " << c.id;
            continue;
        }
        EXPECT_EQ((PixelRect{got.left, got.top, got.Width(), got.Height()}), expected) << "control " << c.id;
    }
    const Rect port = ClientRectOf(IDC_PORT);
    EXPECT_EQ(port.left, DialogXToPixels(135, base));
    EXPECT_EQ(port.top, DialogYToPixels(138, base));
    // The closed list ends before the details button below it begins.
    EXPECT_LE(port.bottom, ClientRectOf(IDC_DETAILS).top);

    const PixelRect full = MapDialogRect(0, 0, t->cx, t->cy, base);
    EXPECT_EQ(dlg.FullRect().Width(), full.width);
    EXPECT_EQ(dlg.FullRect().Height(), full.height);
}

TEST_F(MainDialogTest, DialogFontShowsJapanese) {
    CKZBWriterDlg& dlg = Open();
    const QFont font = dlg.Window()->font();
    EXPECT_EQ(QFontInfo(font).family(), "VL PGothic");
    const QFontMetrics metrics(font);
    for (QChar c : QStringLiteral("書き換え状況詳細表示閉じる"))
        EXPECT_TRUE(metrics.inFont(c)) << int(c.unicode());
}

TEST_F(MainDialogTest, StartsCollapsedWithPortListAndFocusOnWrite) {
    WriteIni("[SYSTEM]\nPORT=7\n");
    CKZBWriterDlg& dlg = Open();

    EXPECT_EQ(dlg.IsDetailsShown(), 0);
    EXPECT_FALSE(dlg.IsItemVisible(IDC_LOG));
    EXPECT_EQ(TextOf(IDC_DETAILS), "詳細表示>>");
    const Rect window = dlg.WindowRect();
    EXPECT_EQ(window.Width(), dlg.FullRect().Width());
    EXPECT_EQ(window.Height(), dlg.FullRect().Height() - dlg.ItemWindowRect(IDC_LOG).Height() - 10);

    auto* ports = qobject_cast<QComboBox*>(Item(IDC_PORT));
    ASSERT_NE(ports, nullptr);
    ASSERT_EQ(ports->count(), 127);
    for (int i = 0; i < 127; ++i)
        ASSERT_EQ(ports->itemText(i), QStringLiteral("COM%1").arg(i + 1));
    EXPECT_EQ(ports->currentIndex(), 6);

    EXPECT_EQ(dlg.FocusedItem(), IDC_WRITE);
    EXPECT_TRUE(messages_.empty());

    // Centred on the screen in its collapsed size.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect g = dlg.Window()->geometry();
    EXPECT_LE(std::abs(g.center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(g.center().y() - screen.center().y()), 1);
}

TEST_F(MainDialogTest, FourteenControlsInTemplateOrderFourOfThemHidden) {
    CKZBWriterDlg& dlg = Open();
    const int ids[] = {IDOK,       IDCANCEL,  IDC_BANNER_FRAME,    IDC_FLASH_WRITE, IDC_EEPROM_WRITE,
                       IDC_WRITE,  IDC_PORT,  IDC_STATIC,          IDC_LOG,         IDC_PROGRESS,
                       IDC_STATIC, IDC_STAGE, IDC_DETAIL_PROGRESS, IDC_DETAILS};
    const QList<QWidget*> children = dlg.Window()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(children.size(), 14);
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(children[i]->property("kzbId").toInt(), ids[i]) << i;
    for (int id : {IDOK, IDC_BANNER_FRAME, IDC_FLASH_WRITE, IDC_EEPROM_WRITE})
        EXPECT_FALSE(dlg.IsItemVisible(id)) << id;
    // The log view: read-only, no scroll bars, long lines wrap at its edge, no tab stop.
    auto* log = qobject_cast<QPlainTextEdit*>(Item(IDC_LOG));
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->isReadOnly());
    EXPECT_EQ(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(log->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_FALSE(log->focusPolicy() & Qt::TabFocus);
    dlg.OnDetails();
    dlg.OnDetails();
    for (int id : {IDOK, IDC_BANNER_FRAME, IDC_FLASH_WRITE, IDC_EEPROM_WRITE})
        EXPECT_FALSE(dlg.IsItemVisible(id)) << id;
}

TEST_F(MainDialogTest, StoredPortSelectedByThePortRule) {
    struct Case {
        const char* ini;
        int index;
    };
    const Case cases[] = {
        {nullptr, 0},
        {"[SYSTEM]\nPORT=10\n", 9},
        {"[SYSTEM]\nPORT=11\n", 0},
        {"[SYSTEM]\nPORT=0\n", 0},
        {"[SYSTEM]\nPORT=3\n", 2},
    };
    for (const Case& c : cases) {
        if (c.ini)
            WriteIni(c.ini);
        CKZBWriterDlg& dlg = Open();
        EXPECT_EQ(qobject_cast<QComboBox*>(Item(IDC_PORT))->currentIndex(), c.index)
            << (c.ini ? c.ini : "no file");
        EXPECT_EQ(dlg.Settings().PORT, c.index + 1);
        dlg_.reset();
    }
}

TEST_F(MainDialogTest, TabVisitsCloseWriteListDetailsAndWraps) {
    CKZBWriterDlg& dlg = Open();
    Activate();
    const int order[] = {IDC_PORT, IDC_DETAILS, IDCANCEL, IDC_WRITE, IDC_PORT};
    for (int id : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(dlg.FocusedItem(), id);
    }
}

// Each entry tells which device its COM number reaches; present ones are bold, and
// the list itself names the device of the selected entry.
TEST_F(MainDialogTest, PortEntriesShowTheirDevices) {
    WriteIni("[PORTS]\r\nCOM2=/dev/null\r\nCOM11=/nonexistent/kzb-port\r\n");
    CKZBWriterDlg& dlg = Open();
    Activate();
    auto* combo = qobject_cast<QComboBox*>(Item(IDC_PORT));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->itemData(1, Qt::ToolTipRole).toString(), "/dev/null");
    EXPECT_TRUE(combo->itemData(1, Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(combo->itemData(10, Qt::ToolTipRole).toString(), "/nonexistent/kzb-port (not present)");
    EXPECT_FALSE(combo->itemData(10, Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(combo->itemData(11, Qt::ToolTipRole).isValid()) << "COM12 reaches no device";

    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(dlg.Settings().PORT, 2);
    EXPECT_EQ(combo->toolTip(), "COM2 = /dev/null");
}

// The port list's 127 rows drop down 30 at a time, whatever the template's height.
TEST_F(MainDialogTest, PortListDropsDownThirtyRows) {
    Open();
    auto* combo = qobject_cast<QComboBox*>(Item(IDC_PORT));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), 127);
    EXPECT_EQ(combo->maxVisibleItems(), 30);
    // Dropped down, the list shows 30 rows and scrolls for the rest.
    combo->showPopup();
    QAbstractItemView* list = combo->view();
    const int row = list->sizeHintForRow(0);
    ASSERT_GT(row, 0);
    const int rows = list->viewport()->height() / row;
    combo->hidePopup();
    EXPECT_EQ(rows, 30) << "viewport " << list->viewport()->height() << " px, rows of " << row << " px";
}

// One-line labels are high enough for their font's ascent and descent (at 2x the
// template's 8 units fall short of them).
TEST_F(MainDialogTest, OneLineLabelsHoldTheirFontsAscentAndDescent) {
    CKZBWriterDlg& dlg = Open();
    int labels = 0;
    for (QLabel* label : dlg.Window()->findChildren<QLabel*>()) {
        const QFontMetrics metrics(label->font());
        if (!label->pixmap().isNull() || label->height() >= 2 * metrics.height())
            continue; // an icon, or room for more than one line
        EXPECT_GE(label->height(), metrics.ascent() + metrics.descent()) << label->text().toStdString();
        ++labels;
    }
    EXPECT_GE(labels, 2);
}

// The window manager is asked for the template's buttons only: minimise and close,
// no maximise (the window's size is fixed).
TEST_F(MainDialogTest, WindowAsksForMinimiseAndCloseOnly) {
    CKZBWriterDlg& dlg = Open();
    const Qt::WindowFlags flags = dlg.Window()->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
}

// A message box and the window's context menu speak in the dialog's font; the box
// asks the window manager for a close button only.
TEST_F(MainDialogTest, MessageBoxAndContextMenuUseTheDialogFont) {
    CKZBWriterDlg& dlg = Open();
    dlg.Window()->show();
    const QString family = QFontInfo(dlg.Window()->font()).family();
    ASSERT_NE(family, QFontInfo(QApplication::font()).family()) << "the test needs a dialog font of its own";

    QString boxFamily, menuFamily;
    Qt::WindowFlags boxFlags;
    QTimer::singleShot(50, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxFamily = QFontInfo(box->font()).family();
            boxFlags = box->windowFlags();
            box->button(QMessageBox::Ok)->click();
        }
    });
    QtMessageBoxHandler(dlg)("text", "caption");
    EXPECT_EQ(boxFamily, family);
    EXPECT_TRUE(boxFlags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(boxFlags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

    QTimer::singleShot(50, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            menuFamily = QFontInfo(menu->font()).family();
            menu->close();
        }
    });
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(10, 10), dlg.Window()->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(dlg.Window(), &click);
    EXPECT_EQ(menuFamily, family);
}

// The bold marks follow devices that come and go while the window is open: at once
// for a device in a folder that exists (the folder is watched), and, for one whose
// folder appeared only later, when the list is opened.
TEST_F(MainDialogTest, PortMarksFollowDevicesComingAndGoing) {
    TempDir elsewhere; // its sub-folder "later" is not there at the start, so not watched
    const std::string board = cwd_ / "board", late = elsewhere.Path() + "/later/board";
    WriteIni("[PORTS]\r\nCOM11=" + board + "\r\nCOM12=" + late + "\r\n");
    Open();
    Activate();
    auto* combo = qobject_cast<QComboBox*>(Item(IDC_PORT));
    ASSERT_NE(combo, nullptr);
    auto marked = [combo](int index) { return combo->itemData(index, Qt::FontRole).value<QFont>().bold(); };
    // Events are handled until the mark is as wanted (or 5 s have passed).
    auto settles = [&](int index, bool wanted) {
        for (int waited = 0; waited < 5000 && marked(index) != wanted; waited += 20)
            QTest::qWait(20);
        return marked(index) == wanted;
    };
    ASSERT_FALSE(marked(10));

    WriteFile(board, "");
    EXPECT_TRUE(settles(10, true)) << "a device that appears is marked";
    EXPECT_EQ(combo->itemData(10, Qt::ToolTipRole).toString().toStdString(), board);
    std::filesystem::remove(board);
    EXPECT_TRUE(settles(10, false)) << "a device that goes away is no longer marked";
    EXPECT_EQ(combo->itemData(10, Qt::ToolTipRole).toString().toStdString(), board + " (not present)");

    std::filesystem::create_directory(elsewhere.Path() + "/later");
    WriteFile(late, "");
    QTest::qWait(200);
    ASSERT_FALSE(marked(11)) << "nothing told the window yet";
    QTest::mouseClick(combo, Qt::LeftButton);
    EXPECT_TRUE(marked(11)) << "opening the list looks again";
    combo->hidePopup();
}

// Every way of closing stores the port selected last, once.
TEST_F(MainDialogTest, PortChosenByTheUserIsStoredAtCloseOnce) {
    struct Route {
        const char* name;
        std::function<void(MainDialogTest&)> close;
    };
    const Route routes[] = {
        {"close button", [](MainDialogTest& t) { QTest::mouseClick(t.Item(IDCANCEL), Qt::LeftButton); }},
        {"close box", [](MainDialogTest& t) { t.dlg_->Window()->close(); }},
        {"escape", [](MainDialogTest& t) { QTest::keyClick(t.Item(IDC_PORT), Qt::Key_Escape); }},
    };
    for (const Route& route : routes) {
        WriteIni("[SYSTEM]\r\nPORT=3\r\n");
        CKZBWriterDlg& dlg = Open();
        Activate();
        QWidget* ports = Item(IDC_PORT);
        ports->setFocus();
        QTest::keyClick(ports, Qt::Key_Down);
        QTest::keyClick(ports, Qt::Key_Down);
        EXPECT_EQ(dlg.Settings().PORT, 5) << route.name; // at once, before any write
        EXPECT_EQ(Ini(), "[SYSTEM]\r\nPORT=3\r\n") << route.name;

        route.close(*this);
        EXPECT_FALSE(dlg.HasWindow()) << route.name;
        EXPECT_EQ(Ini(), "[SYSTEM]\r\nPORT=5\r\n") << route.name;
        WriteIni("changed");
        dlg_.reset(); // destroying the object saves nothing more
        EXPECT_EQ(Ini(), "changed") << route.name;
    }
}

TEST_F(MainDialogTest, CloseIsRefusedWhileTheCloseButtonIsDisabled) {
    CKZBWriterDlg& dlg = Open();
    Item(IDCANCEL)->setEnabled(false); // as during a write
    dlg.Window()->close();
    QTest::keyClick(Item(IDC_WRITE), Qt::Key_Escape);
    EXPECT_TRUE(dlg.HasWindow());
    // Enter's default IDOK neither: between two passes it would leave a half-written board.
    Item(IDC_PORT)->setFocus();
    QTest::keyClick(Item(IDC_PORT), Qt::Key_Return);
    EXPECT_TRUE(dlg.HasWindow());
    EXPECT_EQ(Ini(), "(none)");
}

TEST_F(MainDialogTest, DetailsToggleGivesTheSameTwoSizesAndKeepsTheCorner) {
    CKZBWriterDlg& dlg = Open();
    const Rect collapsed = dlg.WindowRect();
    QTest::mouseClick(Item(IDC_DETAILS), Qt::LeftButton);
    const Rect expanded = dlg.WindowRect();
    EXPECT_EQ(dlg.IsDetailsShown(), 1);
    EXPECT_TRUE(dlg.IsItemVisible(IDC_LOG));
    EXPECT_EQ(TextOf(IDC_DETAILS), "詳細閉じる<<");
    EXPECT_EQ(expanded.Width(), dlg.FullRect().Width());
    EXPECT_EQ(expanded.Height(), dlg.FullRect().Height());
    EXPECT_EQ(expanded.left, collapsed.left);
    EXPECT_EQ(expanded.top, collapsed.top);
    // The log view fits in the expanded window, 7 units above its bottom.
    EXPECT_LT(ClientRectOf(IDC_LOG).bottom, expanded.Height());

    QTest::mouseClick(Item(IDC_DETAILS), Qt::LeftButton);
    EXPECT_EQ(dlg.WindowRect(), collapsed);
    EXPECT_EQ(TextOf(IDC_DETAILS), "詳細表示>>");

    // Moved by the user in between: the next toggle keeps the new corner.
    dlg.MoveWindow(40, 30, collapsed.Width(), collapsed.Height());
    QTest::mouseClick(Item(IDC_DETAILS), Qt::LeftButton);
    EXPECT_EQ(dlg.WindowRect(), (Rect{40, 30, 40 + expanded.Width(), 30 + expanded.Height()}));
}

TEST_F(MainDialogTest, OutputGatheredWhileCollapsedShowsWhenExpanded) {
    CKZBWriterDlg& dlg = Open();
    QtLogView log;
    log.Attach(Item(IDC_LOG));
    log.Append("avrdude done.  Thank you.\r\n");
    dlg.OnDetails();
    EXPECT_EQ(qobject_cast<QPlainTextEdit*>(Item(IDC_LOG))->toPlainText(), "avrdude done.  Thank you.\n");
}

// Enter on a pass button with the focus starts that pass and nothing else; elsewhere
// it is the dialog's: the focused button's click, or the default (IDOK), which ends
// the dialog. The pass buttons are hidden by the template, and a hidden control
// cannot take the focus, so the test shows them first, as a layout that shows them
// would. The write runs on a port with no device and ends with its message.
TEST_F(MainDialogTest, EnterOnPassButtonStartsItsPassOnly) {
    WriteIni("[SYSTEM]\r\nPORT=1\r\n[PORTS]\r\nCOM1=/nonexistent/kzb-port\r\n");
    for (const int focus : {IDC_FLASH_WRITE, IDC_EEPROM_WRITE}) {
        CKZBWriterDlg& dlg = Open();
        Activate();
        Item(focus)->show();
        Item(focus)->setFocus();
        ASSERT_EQ(dlg.FocusedItem(), focus);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_TRUE(dlg.IsWriting()) << focus;
        EXPECT_FALSE(Item(IDC_WRITE)->isEnabled()) << focus; // the handler ran
        EXPECT_TRUE(Item(IDC_DETAILS)->isEnabled()) << focus; // a single pass leaves it
        EXPECT_TRUE(dlg.HasWindow()) << focus;                // the default button did not act
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.IsWriting(); }, 20000)) << focus;
        EXPECT_EQ(messages_.size(), 1u) << focus;
        messages_.clear();
        dlg_.reset();
    }
    EXPECT_EQ(Ini().find("PORT=1"), Ini().find("PORT=")) << "nothing but the port written back";
}

TEST_F(MainDialogTest, EnterElsewhereIsTheDialogsOwn) {
    WriteIni("[SYSTEM]\r\nPORT=1\r\n[PORTS]\r\nCOM1=/nonexistent/kzb-port\r\n");
    CKZBWriterDlg& dlg = Open();
    Activate();
    QTest::keyClick(Item(IDC_WRITE), Qt::Key_Return); // the focused button
    EXPECT_TRUE(dlg.IsWriting());
    EXPECT_FALSE(Item(IDC_DETAILS)->isEnabled()) << "a complete write disables the details button too";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.IsWriting(); }, 20000));
    EXPECT_EQ(qobject_cast<QLabel*>(Item(IDC_STAGE))->text(), "接続確認処理") << "the stage where it stopped";

    Item(IDC_PORT)->setFocus();
    QTest::keyClick(Item(IDC_PORT), Qt::Key_Return); // no button focused: IDOK
    EXPECT_FALSE(dlg.HasWindow());
    EXPECT_NE(Ini().find("PORT=1"), std::string::npos);
}
} // namespace

// A write in the window leaves its record when it ends, also when it fails: here
// the port's device does not exist.
TEST_F(MainDialogTest, AWriteLeavesItsRecord) {
    WriteIni("[SYSTEM]\r\nPORT=1\r\n[PORTS]\r\nCOM1=/nonexistent/kzb-port\r\n");
    const std::string store = cwd_ / "records.sqlite";
    RecordsChoice choice;
    choice.location = store;
    choice.station = "bench-1";
    UseRecordsInWindow(choice);
    CKZBWriterDlg& dlg = Open();
    dlg.OnWrite();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Item(IDC_WRITE)->isEnabled(); }, 20000));
    UseRecordsInWindow({});

    std::string error;
    auto records = Opened(OpenRecordStore(store, StoreOptions{}), error);
    ASSERT_TRUE(records) << error;
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    ASSERT_TRUE(Took(records->Export(ExportFormat::Json, "", out), error)) << error;
    std::fclose(out);
    const std::string lines(text, size);
    std::free(text);
    ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    EXPECT_NE(lines.find("\"result\":\"port-error\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("\"exit_status\":4"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\"station\":\"bench-1\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("\"device\":\"/nonexistent/kzb-port\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("\"init_seconds\":0."), std::string::npos) << "the stages are timed: " << lines;
    ASSERT_FALSE(messages_.empty());
    const std::string shown = messages_.back().first;
    EXPECT_NE(lines.find(shown.substr(0, shown.find('\n'))), std::string::npos) << "the message shown is recorded";
}

// A record the store cannot keep (the records file is no database) is said in the
// window: a message of its own after the write's, and a line in the log.
TEST_F(MainDialogTest, ARecordNotKeptIsSaidInTheLogAndAMessage) {
    WriteIni("[SYSTEM]\r\nPORT=1\r\n[PORTS]\r\nCOM1=/nonexistent/kzb-port\r\n");
    const std::string store = cwd_ / "records.sqlite";
    WriteFile(store, "this is no database, only text that fills the first page of the file well enough\n");
    chmod(store.c_str(), 0600);
    RecordsChoice choice;
    choice.location = store;
    UseRecordsInWindow(choice);
    CKZBWriterDlg& dlg = Open();
    dlg.OnWrite();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Item(IDC_WRITE)->isEnabled(); }, 20000));
    UseRecordsInWindow({});

    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[0].second, "Error!!") << messages_[0].first; // the port's
    EXPECT_EQ(messages_[1].first.rfind("この書込みの記録を保存できませんでした", 0), 0u) << messages_[1].first;
    const std::string log = qobject_cast<QPlainTextEdit*>(Item(IDC_LOG))->toPlainText().toStdString();
    EXPECT_NE(log.find("この書込みの記録を保存できませんでした"), std::string::npos) << log;
}
