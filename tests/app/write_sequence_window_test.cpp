// The write on the real window, offscreen: the engine on its own thread, the Qt
// widgets on the window's. A pty plays the board on COM3, a shell script named
// avrdude first on PATH plays the programmer.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDynamicPropertyChangeEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <sys/wait.h>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ids.h"
#include "kzbwriter_dlg.h"
#include "msgbox.h"
#include "pty_board.h"
#include "qt_message_box.h"
#include "qt_test_app.h"
#include "record_store.h"
#include "result_checks.h"
#include "window_records.h"
#include "script_dir.h"
#include "board_stand_ins.h"
#include "write_engine.h"

namespace {
using namespace stand_in;

constexpr int kPassLimitMs = 30000; // a whole write takes a few seconds

// Each text the stage label is given, as it is given: the control keeps the text in
// a dynamic property, and Qt delivers that property's change to the label at once.
class StageSpy : public QObject {
public:
    std::vector<std::string> texts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::DynamicPropertyChange &&
            static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "kzbText")
            texts.push_back(watched->property("kzbText").toString().toStdString());
        return false;
    }
};

// Runs the event loop until done() holds; false when limitMs passed first.
bool RunUntil(const std::function<bool()>& done, int limitMs = kPassLimitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

size_t Count(const PtyBoard::Bytes& bytes, uint8_t b) {
    return std::count(bytes.begin(), bytes.end(), b);
}

// The main window in a scratch directory with both images and a settings file that
// maps COM3 to the board, with stage texts and bar positions recorded as they change.
struct WindowRig {
    ScratchCwd cwd;
    ScriptDir scripts;
    PtyBoard board;
    std::unique_ptr<PathGuard> path;
    std::unique_ptr<CKZBWriterDlg> dlg;
    StageSpy stages;
    std::vector<int> progress; // IDC_PROGRESS positions, each change
    int detailMax = 0;

    // system: more lines of the settings file's [SYSTEM] section.
    WindowRig(Board kind, int flashExit = 0, int eepromExit = 0, const std::string& system = {}) {
        TestApp();
        Play(board, kind);
        cwd.AddImages();
        const std::string device = kind == Board::NoPort ? "/dev/kzb-test-no-such-port" : board.Path();
        WriteFile(cwd / "KZBWriter.ini", "[SYSTEM]\r\nPORT=3\r\n" + system + "[PORTS]\r\nCOM3=" + device + "\r\n");
        scripts.WriteScript("bin/avrdude", kProgrammer);
        path = std::make_unique<PathGuard>(scripts / "bin");
        setenv("FLASH_EXIT", std::to_string(flashExit).c_str(), 1);
        setenv("EEPROM_EXIT", std::to_string(eepromExit).c_str(), 1);
        unsetenv("PROGRAMMER_SLEEP");

        dlg = std::make_unique<CKZBWriterDlg>();
        Dialog::SetMainDialog(dlg.get());
        EXPECT_TRUE(dlg->Create());
        dlg->Window()->activateWindow();
        QApplication::setActiveWindow(dlg->Window());
        Item(IDC_STAGE)->installEventFilter(&stages);
        QObject::connect(Bar(IDC_PROGRESS), &QProgressBar::valueChanged,
                         [this](int v) { progress.push_back(v); });
        QObject::connect(Bar(IDC_DETAIL_PROGRESS), &QProgressBar::valueChanged,
                         [this](int v) { detailMax = std::max(detailMax, v); });
    }
    // The window goes first: its destruction writes the settings file in the scratch
    // directory.
    ~WindowRig() {
        dlg.reset();
        Dialog::SetMainDialog(nullptr);
    }

    QWidget* Item(int id) const { return dlg->Item(id); }
    QProgressBar* Bar(int id) const { return qobject_cast<QProgressBar*>(Item(id)); }
    std::string Stage() const { return qobject_cast<QLabel*>(Item(IDC_STAGE))->text().toStdString(); }

    // No write runs, and the Close button, which every write disables until it is
    // over, is enabled again.
    bool Idle() const { return !dlg->IsWriting() && Item(IDCANCEL)->isEnabled(); }
    bool WaitIdle() {
        const bool idle = RunUntil([this] { return Idle(); });
        QCoreApplication::processEvents(); // nothing may start after the end
        return idle && Idle();
    }
    std::string LogText() const {
        return qobject_cast<QPlainTextEdit*>(Item(IDC_LOG))->toPlainText().toStdString();
    }

    // The memory each avrdude run was asked to write, in order. The record of a
    // write asks avrdude for its version ("-?"), which writes nothing.
    std::vector<std::string> Runs() const {
        std::vector<std::string> runs;
        for (const std::string& args : ProgrammerRuns(scripts.Path()))
            if (args != "-?")
                runs.push_back(args.find("flash:w:") != std::string::npos ? "flash" : "eeprom");
        return runs;
    }
};



struct Case {
    const char* name;
    Board board;
    Start start;
    int flashExit, eepromExit;
    std::vector<std::string> stages;
    std::vector<int> progress;
    std::vector<std::string> messages;
    std::vector<int> progressAtMessage;
    std::vector<std::string> runs; // memories avrdude was asked to write
    size_t restarts;               // "!" bytes the board received
    const char* finalStage;
};

// clang-format off
const std::vector<std::string> kFullStages = {"初期化", "接続確認処理", "フラッシュ書込み", "接続確認処理",
                                              "EEPROM書込み", "詳細"};

const Case kCases[] = {
    {"CompleteWrite", Board::Firmware, Start::Complete, 0, 0, kFullStages, {1, 11, 21, 50, 60, 70, 100},
     {kSuccess}, {100}, {"flash", "eeprom"}, 1, "詳細"},
    {"PortCannotBeOpened", Board::NoPort, Start::Complete, 0, 0, {"初期化", "接続確認処理"}, {1, 100},
     {kPortOpen}, {1}, {}, 0, "接続確認処理"},
    {"BoardAnswersNothing", Board::Silent, Start::Complete, 0, 0, {"初期化", "接続確認処理"},
     {1, 11, 21, 100}, {kConnect}, {11}, {}, 0, "接続確認処理"},
    {"FlashRunFails", Board::Firmware, Start::Complete, 1, 0,
     {"初期化", "接続確認処理", "フラッシュ書込み"}, {1, 11, 21, 100}, {kWriteError}, {21}, {"flash"}, 0,
     "フラッシュ書込み"},
    {"EepromRunFails", Board::Firmware, Start::Complete, 0, 1, kFullStages, {1, 11, 21, 50, 60, 70, 100},
     {kWriteError}, {70}, {"flash", "eeprom"}, 1, "詳細"},
    // A fresh window: the bar starts at 0 and the pass continues from ProgressValue 1.
    {"FlashPassAlone", Board::Firmware, Start::FlashOnly, 0, 0, {"接続確認処理", "フラッシュ書込み", "詳細"},
     {11, 21, 100}, {}, {}, {"flash"}, 1, "詳細"},
    // The board's EEPROM is read first, then what it lacks is written.
    {"EepromPassAlone", Board::Firmware, Start::EepromOnly, 0, 0,
     {"接続確認処理", "EEPROM読出し", "接続確認処理", "EEPROM書込み", "詳細"}, {11, 21, 100}, {kSuccess}, {100},
     {"eeprom", "eeprom"}, 1, "詳細"},
};
// clang-format on

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class WriteOnWindow : public ::testing::TestWithParam<Case> {};

TEST_P(WriteOnWindow, ShowsStagesProgressAndMessagesInOrder) {
    const Case& c = GetParam();
    WindowRig rig(c.board, c.flashExit, c.eepromExit);
    std::vector<std::string> messages;
    std::vector<int> progressAtMessage;
    std::vector<size_t> restartsAtMessage;
    MessageBoxHandler previous = SetMessageBoxHandler([&](std::string_view text, std::string_view caption) {
        const std::string t(text);
        messages.push_back(std::string(caption) + "|" + t.substr(0, t.find('\n')));
        progressAtMessage.push_back(rig.Bar(IDC_PROGRESS)->value());
        restartsAtMessage.push_back(Count(rig.board.ReceivedBytes(), '!'));
    });

    switch (c.start) {
    case Start::Complete:
        QTest::mouseClick(rig.Item(IDC_WRITE), Qt::LeftButton);
        break;
    case Start::FlashOnly: // the hidden buttons' clicks, through the dialog's routing
        rig.dlg->SendCommand(IDC_FLASH_WRITE);
        break;
    case Start::EepromOnly:
        rig.dlg->SendCommand(IDC_EEPROM_WRITE);
        break;
    }
    ASSERT_FALSE(rig.Idle()) << "the click started a write";
    const bool ended = rig.WaitIdle();
    SetMessageBoxHandler(std::move(previous));
    ASSERT_TRUE(ended) << "the write did not end within " << kPassLimitMs << " ms";

    EXPECT_EQ(rig.stages.texts, c.stages);
    EXPECT_EQ(rig.Stage(), c.finalStage) << "the label shows the last text it was given";
    EXPECT_EQ(rig.progress, c.progress);
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(progressAtMessage, c.progressAtMessage);
    EXPECT_EQ(rig.Runs(), c.runs);
    EXPECT_EQ(rig.dlg->Settings().PORT, 3);

    // The restart command goes out after every box of the pass has been closed.
    const PtyBoard::Bytes received = rig.board.ReceivedBytes();
    EXPECT_EQ(Count(received, '!'), c.restarts);
    EXPECT_EQ(restartsAtMessage, std::vector<size_t>(c.messages.size(), 0));
    if (c.restarts > 0) {
        EXPECT_EQ(received.back(), '!');
        EXPECT_EQ(rig.Bar(IDC_DETAIL_PROGRESS)->value(), 0);
    }
    if (!c.runs.empty()) {
        EXPECT_GT(rig.detailMax, 1) << "the runner moved the detail bar";
    }

    for (int id : {IDC_FLASH_WRITE, IDC_EEPROM_WRITE, IDCANCEL, IDC_WRITE, IDC_PORT, IDC_DETAILS})
        EXPECT_TRUE(rig.Item(id)->isEnabled()) << id;
    EXPECT_EQ(rig.dlg->FocusedItem(), IDCANCEL);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteOnWindow, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The board's adapter pulled out while avrdude writes the flash: avrdude is stopped
// at once (its stand-in would take 30 s over the flash), the write's one message
// says what happened on its second line, and the window is ready again.
TEST(WriteOnWindowUnplugged, TheMessageSaysSoAndTheWindowStaysUsable) {
    WindowRig rig(Board::Firmware);
    rig.scripts.WriteScript("bin/avrdude", "here=\"$(dirname \"$0\")/..\"\n"
                                           "echo \"$@\" >> \"$here/args.log\"\n"
                                           "printf 'avrdude: AVR device initialized\\n'\n"
                                           "case \"$*\" in *flash:w:*) sleep 30 ;; esac\n");
    std::vector<std::string> messages;
    MessageBoxHandler previous = SetMessageBoxHandler([&](std::string_view text, std::string_view caption) {
        messages.push_back(std::string(caption) + "|" + std::string(text));
    });
    const auto start = std::chrono::steady_clock::now();
    QTest::mouseClick(rig.Item(IDC_WRITE), Qt::LeftButton);
    ASSERT_TRUE(RunUntil([&] { return !rig.Runs().empty(); })) << "avrdude did not start";
    rig.board.Hangup();
    const bool ended = rig.WaitIdle();
    SetMessageBoxHandler(std::move(previous));
    ASSERT_TRUE(ended);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25)) << "waited for avrdude's own end";
    EXPECT_EQ(messages, std::vector<std::string>{"ERROR!!|Write Error!!\nthe adapter of COM3 (" + rig.board.Path() +
                                                 ") was unplugged"});
    EXPECT_EQ(rig.Runs(), std::vector<std::string>{"flash"}) << "no EEPROM pass after the pull";
    EXPECT_NE(rig.LogText().find("kzbwriter: the adapter of COM3"), std::string::npos) << rig.LogText();
    for (int id : {IDC_FLASH_WRITE, IDC_EEPROM_WRITE, IDCANCEL, IDC_WRITE, IDC_PORT, IDC_DETAILS})
        EXPECT_TRUE(rig.Item(id)->isEnabled()) << id;
}

// The window takes the batch mode's path: options that would let avrdude do what
// a pass must not are refused with a "Settings Error" before the board is touched.
// The records kept in store, as lines of JSON; empty when it cannot be read.
std::string RecordsIn(const std::string& store) {
    std::string error;
    auto records = Opened(OpenRecordStore(store, StoreOptions{}), error);
    if (!records)
        return {};
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    const bool exported = Took(records->Export(ExportFormat::Json, "", out), error);
    std::fclose(out);
    const std::string lines = exported ? std::string(text, size) : std::string();
    std::free(text);
    return lines;
}

// The write's record is kept before the success box is shown: a window that is
// killed while the box waits for its OK has kept it. The box still comes before
// the board's restart.
TEST(WriteOnWindowRecords, TheRecordIsKeptBeforeTheSuccessBox) {
    WindowRig rig(Board::Firmware);
    const std::string store = rig.cwd / "records.sqlite";
    RecordsChoice choice;
    choice.location = store;
    UseRecordsInWindow(choice);
    std::string atSuccess = "(no success box)";
    size_t restartsAtSuccess = 99;
    MessageBoxHandler previous = SetMessageBoxHandler([&](std::string_view, std::string_view caption) {
        if (caption == "SUCCESS") {
            atSuccess = RecordsIn(store);
            restartsAtSuccess = Count(rig.board.ReceivedBytes(), '!');
        }
    });
    QTest::mouseClick(rig.Item(IDC_WRITE), Qt::LeftButton);
    const bool ended = rig.WaitIdle();
    SetMessageBoxHandler(std::move(previous));
    UseRecordsInWindow({});
    ASSERT_TRUE(ended);
    EXPECT_EQ(std::count(atSuccess.begin(), atSuccess.end(), '\n'), 1) << atSuccess;
    EXPECT_NE(atSuccess.find("\"result\":\"success\""), std::string::npos) << atSuccess;
    EXPECT_EQ(restartsAtSuccess, 0u);
    EXPECT_EQ(Count(rig.board.ReceivedBytes(), '!'), 1u);
    const std::string after = RecordsIn(store);
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 1) << "kept once: " << after;
}

TEST(WriteOnWindowSettings, RefusedOptionsTouchNothing) {
    const struct {
        const char* system;
        const char* message;
    } cases[] = {
        {"FLASH_OP=-p m128 -c stk500v1 -n -U\r\n", "Settings Error|FLASH_OP: -n makes avrdude write nothing"},
        {"EEPROM_OP=-p m128 -c stk500v1 -e -U\r\n", "Settings Error|EEPROM_OP: -e erases the whole chip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        WindowRig rig(Board::Firmware, 0, 0, c.system);
        std::vector<std::string> messages;
        MessageBoxHandler previous = SetMessageBoxHandler([&](std::string_view text, std::string_view caption) {
            messages.push_back(std::string(caption) + "|" + std::string(text));
        });
        QTest::mouseClick(rig.Item(IDC_WRITE), Qt::LeftButton);
        const bool ended = rig.WaitIdle();
        SetMessageBoxHandler(std::move(previous));
        ASSERT_TRUE(ended);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].rfind(c.message, 0), 0u) << messages[0];
        EXPECT_TRUE(rig.Runs().empty()) << "avrdude never ran";
        EXPECT_TRUE(rig.board.ReceivedBytes().empty()) << "the board got nothing";
        EXPECT_EQ(rig.dlg->FocusedItem(), IDCANCEL);
        EXPECT_TRUE(rig.Item(IDC_WRITE)->isEnabled());
    }
}

// While a pass shows a real, modal box, a second start (the write button's
// handler, as a nested event loop could deliver it) is turned away: no second write
// runs inside the first one.
TEST(WriteOnWindowBusy, StartDuringAnOpenMessageBoxIsTurnedAway) {
    WindowRig rig(Board::Silent);
    int shown = 0;
    MessageBoxHandler real = QtMessageBoxHandler(*rig.dlg); // as the application installs it
    MessageBoxHandler previous = SetMessageBoxHandler([&](std::string_view text, std::string_view caption) {
        ++shown;
        real(text, caption);
    });

    // Watches for boxes from every event loop, the boxes' own included.
    std::vector<std::string> boxes;
    bool writingInsideBox = false;
    QPointer<QMessageBox> current;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == current)
            return;
        current = box;
        boxes.push_back(box->windowTitle().toStdString() + "|" + box->text().toStdString());
        if (boxes.size() == 1) {
            rig.dlg->OnWrite();
            rig.dlg->OnEepromWrite();
            writingInsideBox = rig.dlg->IsWriting();
        }
        QTimer::singleShot(300, box, [box] { box->button(QMessageBox::Ok)->click(); });
    });
    watch.start();

    rig.dlg->SendCommand(IDC_FLASH_WRITE);
    const bool ended = rig.WaitIdle();
    watch.stop();
    SetMessageBoxHandler(std::move(previous));
    ASSERT_TRUE(ended) << "the pass did not end within " << kPassLimitMs << " ms";

    ASSERT_TRUE(writingInsideBox) << "no box was seen open during the write";
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(boxes, std::vector<std::string>{kConnect});
    // One connection check's bytes: the probe and the loader's sign-on, nothing more.
    PtyBoard::Bytes check = kProbe;
    check.insert(check.end(), kSignOn.begin(), kSignOn.end());
    EXPECT_EQ(rig.board.ReceivedBytes(), check);
    EXPECT_EQ(rig.stages.texts, std::vector<std::string>{"接続確認処理"});
    EXPECT_TRUE(rig.Runs().empty());

    // The first pass ended as a failed check ends.
    EXPECT_EQ(rig.progress, (std::vector<int>{11, 21, 100}));
    for (int id : {IDC_FLASH_WRITE, IDC_EEPROM_WRITE, IDCANCEL, IDC_WRITE, IDC_PORT, IDC_DETAILS})
        EXPECT_TRUE(rig.Item(id)->isEnabled()) << id;
}

// The window's event loop runs while avrdude writes: a timer ticks during the flash
// pass. Closing the window then (close box, Escape) leaves the write to finish, the
// log says so, and the write still ends with its success message; afterwards the
// window closes as usual.
TEST(WriteOnWindowBusy, WindowAnswersDuringTheWriteAndCloseWaitsForIt) {
    WindowRig rig(Board::Firmware);
    setenv("PROGRAMMER_SLEEP", "1.5", 1);
    std::vector<std::string> messages;
    MessageBoxHandler previous = SetMessageBoxHandler([&](std::string_view text, std::string_view caption) {
        messages.push_back(std::string(caption) + "|" + std::string(text));
    });
    int ticksInFlashPass = 0;
    bool closeTried = false;
    QTimer tick;
    tick.setInterval(50);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (rig.Stage() != "フラッシュ書込み")
            return;
        ++ticksInFlashPass;
        if (!closeTried && ticksInFlashPass >= 3) {
            closeTried = true;
            rig.dlg->Window()->close();
            QTest::keyClick(rig.Item(IDC_LOG), Qt::Key_Escape);
        }
    });
    tick.start();

    QTest::mouseClick(rig.Item(IDC_WRITE), Qt::LeftButton);
    const bool ended = rig.WaitIdle();
    tick.stop();
    unsetenv("PROGRAMMER_SLEEP");
    SetMessageBoxHandler(std::move(previous));
    ASSERT_TRUE(ended);

    EXPECT_GE(ticksInFlashPass, 3) << "the event loop ran while avrdude wrote the flash";
    ASSERT_TRUE(closeTried);
    EXPECT_TRUE(rig.dlg->HasWindow()) << "the window stayed while the board was written";
    const std::string log = rig.LogText();
    EXPECT_NE(log.find("the write goes on"), std::string::npos) << log;
    EXPECT_EQ(log.find("the write goes on"), log.rfind("the write goes on")) << "said once: " << log;
    EXPECT_EQ(rig.Runs(), (std::vector<std::string>{"flash", "eeprom"}));
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.empty() ? "" : messages[0].substr(0, messages[0].find('\n')), kSuccess);
    EXPECT_EQ(Count(rig.board.ReceivedBytes(), '!'), 1u);

    rig.dlg->Window()->close(); // now the close box closes it
    EXPECT_TRUE(QTest::qWaitFor([&] { return !rig.dlg->HasWindow(); }, 5000));
}
// Asked to close while avrdude's progress row is open, the window says in the log
// that the write goes on: on a line of its own below the row, which stays whole,
// and there for good, also once the EEPROM pass has shown the log afresh.
TEST(WriteOnWindowBusy, CloseNoteStandsBelowTheRowItCameIn) {
    WindowRig rig(Board::Firmware);
    setenv("ROW_SLEEP", "2", 1);
    MessageBoxHandler previous = SetMessageBoxHandler([](std::string_view, std::string_view) {});
    const auto lastLine = [&rig] {
        std::string log = rig.LogText();
        return log.substr(log.find_last_of('\n') == std::string::npos ? 0 : log.find_last_of('\n') + 1);
    };
    bool closeTried = false;
    std::vector<std::string> seen; // the log as shown after the close, tick by tick
    QTimer tick;
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (closeTried)
            seen.push_back(rig.LogText());
        if (!closeTried && rig.Stage() == "フラッシュ書込み" && lastLine().rfind("Writing | #", 0) == 0) {
            closeTried = true;
            rig.dlg->Window()->close();
        }
    });
    tick.start();
    QTest::mouseClick(rig.Item(IDC_WRITE), Qt::LeftButton);
    const bool ended = rig.WaitIdle();
    tick.stop();
    unsetenv("ROW_SLEEP");
    SetMessageBoxHandler(std::move(previous));
    ASSERT_TRUE(ended);
    ASSERT_TRUE(closeTried) << "the row was never seen open:\n" << rig.LogText();

    std::vector<std::string> lines;
    std::istringstream log(rig.LogText());
    for (std::string line; std::getline(log, line);)
        lines.push_back(line.substr(0, line.find('\r')));
    const std::string row = "Writing | " + std::string(50, '#') + " | 100% 0.10s";
    const std::string note = "kzbwriter: the write goes on: closing the window now would leave the board "
                             "half-written. Close it once the write has ended.";
    std::vector<size_t> rows, notes;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("Writing | ", 0) == 0) {
            EXPECT_EQ(lines[i], row) << "the row, whole:\n" << rig.LogText();
            rows.push_back(i);
        }
        if (lines[i].find("the write goes on") != std::string::npos) {
            EXPECT_EQ(lines[i], note) << "a line of its own:\n" << rig.LogText();
            notes.push_back(i);
        }
    }
    ASSERT_EQ(rows.size(), 2u) << rig.LogText();
    ASSERT_EQ(notes.size(), 1u) << rig.LogText();
    EXPECT_GT(notes[0], rows[0]) << "below the flash pass's row:\n" << rig.LogText();
    EXPECT_LT(notes[0], rows[1]) << "before the EEPROM pass's row:\n" << rig.LogText();
    // Nor was the row ever shown broken while it grew.
    const std::regex whole("Writing \\| #*( \\| 100% 0\\.10s)?");
    std::string broken;
    for (const std::string& shown : seen) {
        std::istringstream in(shown);
        for (std::string line; std::getline(in, line) && broken.empty();)
            if (line.rfind("Writing | ", 0) == 0 && !std::regex_match(line.substr(0, line.find('\r')), whole))
                broken = line;
    }
    EXPECT_EQ(broken, "") << "a row shown with something inside it";
    // Said where it happened: right below the row it came in, before the pass's
    // last lines.
    EXPECT_EQ(notes[0], rows[0] + 1) << rig.LogText();
}

// The window and the batch mode drive one engine: on the same scripted board and
// the same stand-in programmer they show the same stages (the window's idle caption
// is the batch mode's restart line), the same overall progress (the batch mode
// prints it as a percentage of the bar), the same messages, the same avrdude runs
// and the same restarts.
TEST(WriteOnWindowAndBatch, SameBoardSameTrace) {
    for (const int flashExit : {0, 1}) {
        SCOPED_TRACE(flashExit == 0 ? "a good write" : "the flash run fails");
        WindowRig rig(Board::Firmware, flashExit);
        std::vector<std::string> windowMessages;
        MessageBoxHandler previous = SetMessageBoxHandler([&](std::string_view text, std::string_view caption) {
            const std::string t(text);
            windowMessages.push_back(std::string(caption) + ": " + t.substr(0, t.find('\n')));
        });
        QTest::mouseClick(rig.Item(IDC_WRITE), Qt::LeftButton);
        const bool ended = rig.WaitIdle();
        SetMessageBoxHandler(std::move(previous));
        ASSERT_TRUE(ended);
        const std::vector<std::string> windowRuns = rig.Runs();
        const size_t windowRestarts = Count(rig.board.ReceivedBytes(), '!');
        std::vector<std::string> windowPercent;
        for (const int position : rig.progress)
            windowPercent.push_back(std::to_string(position * 100 / 100) + "%");

        // The batch mode in the same folder, with the same settings file and PATH.
        const std::string out = rig.cwd / "batch.out", err = rig.cwd / "batch.err";
        const std::string command = std::string("'") + KZBWRITER_PATH + "' --batch --no-records >'" + out + "' 2>'" +
                                    err + "' </dev/null";
        const int status = std::system(command.c_str());
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, flashExit == 0 ? 0 : 6);
        std::vector<std::string> batchStages, batchPercent, batchMessages;
        std::ifstream outLines(out), errLines(err);
        for (std::string line; std::getline(outLines, line);) {
            if (line.rfind("stage: ", 0) == 0)
                batchStages.push_back(line.substr(7));
            else if (line.rfind("restart: ", 0) == 0)
                batchStages.push_back("詳細");
            else if (line.rfind("progress: ", 0) == 0)
                batchPercent.push_back(line.substr(10));
        }
        for (std::string line; std::getline(errLines, line);)
            if (line.rfind("kzbwriter: ", 0) == 0)
                batchMessages.push_back(line.substr(11));
        std::vector<std::string> batchRuns = rig.Runs();
        batchRuns.erase(batchRuns.begin(), batchRuns.begin() + static_cast<long>(windowRuns.size()));

        EXPECT_EQ(batchStages, rig.stages.texts);
        EXPECT_EQ(batchPercent, windowPercent);
        EXPECT_EQ(batchRuns, windowRuns);
        EXPECT_EQ(Count(rig.board.ReceivedBytes(), '!'), 2 * windowRestarts);
        EXPECT_EQ(batchMessages, windowMessages);
    }
}
} // namespace
