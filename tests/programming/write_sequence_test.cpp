// The write sequence end to end on its real link and runner code: a pty plays the
// board, a shell script plays avrdude, the dialog's controls and timers are fakes
// that record what the user would see, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_dialog.h"
#include "ids.h"
#include "msgbox.h"
#include "portmap.h"
#include "pty_board.h"
#include "runner.h"
#include "script_dir.h"
#include "board_stand_ins.h"
#include "write_sequence.h"

namespace {
using namespace stand_in;

// Execute fills this through a reference, so what the checks need outlives the board, the scripts
// and the sequence, which are gone when Execute returns. messages, progressAtMessage and
// bytesAtMessage grow by one entry per message box, so the same index in all three means the same
// box.
struct Outcome {
    FakeDialog d;
    std::vector<std::string> messages; // "caption|text (first line)"
    std::vector<int> progressAtMessage;
    std::vector<size_t> bytesAtMessage; // bytes the board had received when a box closed
    std::vector<std::string> programmerArgs;
    PtyBoard::Bytes received;
};

// Collapses repeats: the user sees a position change, not a repeated SetPos.
std::vector<std::string> Changes(const std::vector<std::string>& values) {
    std::vector<std::string> out;
    // Each value is compared only with the last one kept, so 1, 1, 11, 1 becomes 1, 11, 1: a bar
    // that moves back still shows up in the result.
    for (const auto& v : values)
        if (out.empty() || out.back() != v)
            out.push_back(v);
    return out;
}

size_t Count(const PtyBoard::Bytes& bytes, uint8_t b) { return std::count(bytes.begin(), bytes.end(), b); }

// The path does not exist, so the record holds what the loader gives when there is no file.
// Loading also resets the port map, so call this before setting a port, never between the setting
// and the run.
WriterSettings Defaults() {
    WriterSettings s;
    LoadSettingsFrom(s, "/nonexistent/KZBWriter.ini");
    return s;
}

// Returns void because ASSERT_TRUE leaves the function with a plain return; results go out through
// r. The settings come by value, so the PORT that the sequence writes lands in this copy, where
// the last check reads it, and the caller's record stays as it was. A default argument is
// evaluated before the body, so the port map reset in Defaults() comes before the Set below.
void Execute(Outcome& r, Board board, Start start, int flashExit, int eepromExit, WriterSettings s = Defaults(),
             const std::function<void(WriteSequence&)>& duringMessage = {}) {
    PtyBoard pty;
    ASSERT_TRUE(pty.Ok());
    Play(pty, board);
    // The map is shared by all tests in the process, so an entry left by an earlier run must go
    // first.
    CurrentPortMap().Clear();
    CurrentPortMap().Set(3, board == Board::NoPort ? "/dev/kzb-test-no-such-port" : pty.Path());

    ScriptDir dir;
    dir.WriteScript("bin/avrdude", kProgrammer);
    PathGuard path(dir / "bin");
    // c_str() ends each name at its first NUL, so "flash.hex\0junk" asks for the image
    // "flash.hex", the same name the programmer is expected to receive.
    const ImagesIn images(dir.Path(), {std::string(s.FLUSH_FILE.c_str()), std::string(s.EEPROM_FILE.c_str())});
    // The programmer is a child process, so the exit codes reach it through the environment. The
    // last argument 1 overwrites the value of an earlier run; nothing here unsets it.
    setenv("FLASH_EXIT", std::to_string(flashExit).c_str(), 1);
    setenv("EEPROM_EXIT", std::to_string(eepromExit).c_str(), 1);

    for (int n = 1; n <= 127; ++n)
        r.d.port.AddString("COM" + std::to_string(n));
    // Entries count from 0, so index 2 is "COM3", which matches key 3 in the port map and the PORT
    // value checked at the end.
    r.d.port.SetCurSel(2);
    WriteSequence seq(s,
                      WriterControls{r.d.flashWrite, r.d.eepromWrite, r.d.close, r.d.write, r.d.port, r.d.logView,
                                     r.d.progress, r.d.stage, r.d.detail, r.d.details},
                      r.d.host);
    // The order inside the handler matters: the bar position is taken as the box opens, then
    // duringMessage runs, and the byte count is taken last, standing for the moment the box
    // closes. The sequence goes on only after the handler returns.
    auto previous = SetMessageBoxHandler([&](std::string_view text, std::string_view caption) {
        const std::string t(text);
        r.messages.push_back(std::string(caption) + "|" + t.substr(0, t.find('\n')));
        r.progressAtMessage.push_back(r.d.progress.Pos());
        r.d.log.Add("msg:" + std::string(caption));
        if (duringMessage)
            duringMessage(seq);
        r.bytesAtMessage.push_back(pty.ReceivedBytes().size());
    });
    // This only starts the pass, as a button would; the steps that wait on timers run in the host
    // loop below.
    switch (start) {
    case Start::Complete:
        seq.OnWrite();
        break;
    case Start::FlashOnly:
        seq.OnFlashWrite();
        break;
    case Start::EepromOnly:
        seq.OnEepromWrite();
        break;
    }
    // The host hands due timers to the first callback and control ids to the second. Only
    // IDC_EEPROM_WRITE is passed on, to the same entry point that Start::EepromOnly uses; other
    // ids do nothing.
    r.d.host.Run([&](int id) { seq.OnTimer(id); },
                 [&](int id) {
                     if (id == IDC_EEPROM_WRITE)
                         seq.OnEepromWrite();
                 });
    // The handler holds references to locals such as pty and seq, so it must be replaced before
    // they go out of scope.
    SetMessageBoxHandler(previous);
    r.received = pty.ReceivedBytes();
    r.programmerArgs = ProgrammerRuns(dir.Path());
    EXPECT_EQ(s.PORT, 3) << "PORT follows the selected entry";
}

// One row gives the board's behaviour, the start button and the two exit codes, then what must be
// seen. progress is compared after repeats are collapsed, and each message is the caption, a bar
// sign and the first line of the text.
struct Case {
    const char* name;
    Board board;
    Start start;
    int flashExit, eepromExit;
    std::vector<std::string> stages;
    std::vector<std::string> progress;
    std::vector<std::string> messages;
    size_t programmerRuns;
    size_t restarts; // "!" bytes the board received
};

// A failed flash run ends the write with no restart byte, while a failed EEPROM run still reaches
// the last stage and restarts the board once. A port that cannot be opened goes from 1 straight to
// 100, since the steps at 11 and 21 are never reached. The flash pass alone succeeds without any
// message.
const Case kCases[] = {
    {"CompleteWrite", Board::Firmware, Start::Complete, 0, 0,
     {"初期化", "接続確認処理", "フラッシュ書込み", "接続確認処理", "EEPROM書込み", "詳細"},
     {"1", "11", "21", "50", "60", "70", "100"}, {kSuccess}, 2, 1},
    {"BoardAlreadyInLoader", Board::LoaderOnly, Start::Complete, 0, 0,
     {"初期化", "接続確認処理", "フラッシュ書込み", "接続確認処理", "EEPROM書込み", "詳細"},
     {"1", "11", "21", "50", "60", "70", "100"}, {kSuccess}, 2, 1},
    {"PortCannotBeOpened", Board::NoPort, Start::Complete, 0, 0, {"初期化", "接続確認処理"}, {"1", "100"},
     {kPortOpen}, 0, 0},
    {"BoardAnswersNothing", Board::Silent, Start::Complete, 0, 0, {"初期化", "接続確認処理"},
     {"1", "11", "21", "100"}, {kConnect}, 0, 0},
    {"FirmwareWithoutLoader", Board::NoLoader, Start::Complete, 0, 0, {"初期化", "接続確認処理"},
     {"1", "11", "21", "100"}, {kConnect}, 0, 0},
    {"FlashRunFails", Board::Firmware, Start::Complete, 1, 0, {"初期化", "接続確認処理", "フラッシュ書込み"},
     {"1", "11", "21", "100"}, {kWriteError}, 1, 0},
    {"EepromRunFails", Board::Firmware, Start::Complete, 0, 1,
     {"初期化", "接続確認処理", "フラッシュ書込み", "接続確認処理", "EEPROM書込み", "詳細"},
     {"1", "11", "21", "50", "60", "70", "100"}, {kWriteError}, 2, 1},
    {"FlashPassAlone", Board::Firmware, Start::FlashOnly, 0, 0, {"接続確認処理", "フラッシュ書込み", "詳細"},
     {"11", "21", "100"}, {}, 1, 1},
    {"EepromPassAlone", Board::Firmware, Start::EepromOnly, 0, 0, {"接続確認処理", "EEPROM書込み", "詳細"},
     {"11", "21", "100"}, {kSuccess}, 1, 1},
};

class WriteSequenceCase : public ::testing::TestWithParam<Case> {};

TEST_P(WriteSequenceCase, ShowsStagesProgressAndMessagesInOrder) {
    const Case& c = GetParam();
    Outcome r;
    Execute(r, c.board, c.start, c.flashExit, c.eepromExit);

    EXPECT_EQ(r.d.log.With("stage:"), c.stages);
    EXPECT_EQ(Changes(r.d.log.With("progress:")), c.progress);
    EXPECT_EQ(r.messages, c.messages);
    ASSERT_EQ(r.programmerArgs.size(), c.programmerRuns);
    EXPECT_EQ(Count(r.received, '!'), c.restarts);
    EXPECT_EQ(BusyFlag, 0);

    // Every pass ends with the six controls enabled again and the focus on Close.
    const auto& ev = r.d.log.events;
    ASSERT_GE(ev.size(), 7u);
    const std::vector<std::string> tail(ev.end() - 8, ev.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"enable:flash:1", "enable:eeprom:1", "enable:close:1", "enable:write:1",
                                              "enable:port:1", "enable:details:1", "progress:100", "focus:close"}));
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique, so
// the name of a new row must follow that too.
INSTANTIATE_TEST_SUITE_P(Cases, WriteSequenceCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriteSequence, CompleteWriteRunsFlashThenEepromWithTheMappedDevice) {
    Outcome r;
    Execute(r, Board::Firmware, Start::Complete, 0, 0);
    ASSERT_EQ(r.programmerArgs.size(), 2u);
    // The device is the last argument and a pty path has no blank, so the text after the last
    // blank is the whole path.
    const std::string device = r.programmerArgs[0].substr(r.programmerArgs[0].rfind(' ') + 1);
    EXPECT_EQ(r.programmerArgs[0], "-p m128 -c stk500v1 -U flash:w:kzb7_flush_20070412_1.hex -P " + device);
    EXPECT_EQ(r.programmerArgs[1], "-p m128 -c stk500v1 -D -U eeprom:w:kzb7_eeprom_20070412_1.hex -P " + device);
    EXPECT_EQ(device.rfind("/dev/pts/", 0), 0u);

    // The restart command goes out once, after the success message was closed.
    ASSERT_EQ(r.bytesAtMessage.size(), 1u);
    // Cuts the stream at the count taken when the box closed. No '!' before that point and one as
    // the very last byte together show that the restart came after the message.
    EXPECT_EQ(Count(PtyBoard::Bytes(r.received.begin(), r.received.begin() + r.bytesAtMessage[0]), '!'), 0u);
    EXPECT_EQ(r.received.back(), '!');

    // Both runs' output stays in the log; the detail bar saw the 50 marks, then 0.
    const std::string log(LogBuffer.text);
    // The first and the last match differ only if the row text occurs at least twice, once for
    // each run.
    EXPECT_LT(log.find("Writing | "), log.rfind("Writing | "));
    const auto detail = r.d.log.With("detail:");
    // The mark counter starts at 1, so 50 marks take the bar to 51.
    EXPECT_NE(std::find(detail.begin(), detail.end(), "51"), detail.end());
    EXPECT_EQ(detail.back(), "0");
}

// avrdude 7 takes "-c stk500" for version 2; this board's loader answered the
// handshake as version 1, so the word alone is passed as stk500v1, with a note.
TEST(WriteSequence, ProgrammerTypeStk500IsPassedAsVersion1) {
    struct OptionCase {
        const char* options;
        const char* passed;
        bool noted;
    };
    // The rows that must stay unchanged guard against matching too much: stk500v1 and stk500v2
    // only begin with the word, -C is a different option from -c, and in the last row stk500 is
    // the value of -p.
    const OptionCase cases[] = {
        {"-p m128 -c stk500 -V -U", "-p m128 -c stk500v1 -V -U", true},
        {"-p m128  -c\tstk500 -U", "-p m128 -c stk500v1 -U", true}, // as split: blanks and tabs separate
        {"-p m128 -cstk500 -U", "-p m128 -cstk500v1 -U", true},
        {"-p m128 -c stk500v1 -U", "-p m128 -c stk500v1 -U", false},
        {"-p m128 -c stk500v2 -U", "-p m128 -c stk500v2 -U", false},
        {"-p m128 -C stk500 -c arduino -U", "-p m128 -C stk500 -c arduino -U", false},
        {"-p stk500 -c arduino -U", "-p stk500 -c arduino -U", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // A single pass keeps the log it finds, so without this the note from one case would still
        // be there for the next and break the rows that expect none.
        ClearLogBuffer();
        WriterSettings s = Defaults();
        s.FLASH_OP = c.options;
        Outcome r;
        Execute(r, Board::Firmware, Start::FlashOnly, 0, 0, s);
        ASSERT_EQ(r.programmerArgs.size(), 1u);
        // rfind with position 0 tests only the start of the string. The flash operand must follow
        // directly, because each option text ends in -U, which takes it as its value.
        EXPECT_EQ(r.programmerArgs[0].rfind(std::string(c.passed) + " flash:w:", 0), 0u) << r.programmerArgs[0];
        const std::string log(LogBuffer.text, LogBuffer.length);
        EXPECT_EQ(log.find("kzbwriter: the settings name the programmer -c stk500;") != std::string::npos, c.noted)
            << log;
        EXPECT_EQ(r.d.logView.Streamed().find("-c stk500v1 is passed in its place") != std::string::npos, c.noted);
    }
}

// [PORTS] may name a link under a folder with a blank in its name.
TEST(WriteSequence, DevicePathWithABlankReachesAvrdudeWhole) {
    PtyBoard pty;
    Play(pty, Board::Firmware);
    ScriptDir dir;
    const std::string link = dir / "my boards/board 1";
    std::filesystem::create_directories(dir / "my boards");
    std::filesystem::create_symlink(pty.Path(), link);
    // Each argument goes on its own line in brackets, so a path split at its blank would show as
    // two lines. A log with the arguments joined by blanks could not tell the two apart.
    dir.WriteScript("bin/avrdude", "for a in \"$@\"; do echo \"[$a]\" >> \"$(dirname \"$0\")/../argv.log\"; done\n"
                                   "mem=flash\n" + std::string(kWrittenLines) +
                                   "\nprintf 'avrdude done.  Thank you.\\n'");
    PathGuard path(dir / "bin");
    WriterSettings s = Defaults(); // loading settings resets the port map
    const ImagesIn images(dir.Path(), {s.FLUSH_FILE, s.EEPROM_FILE});
    CurrentPortMap().Set(3, link);
    FakeDialog d;
    for (int n = 1; n <= 127; ++n)
        d.port.AddString("COM" + std::to_string(n));
    d.port.SetCurSel(2);
    WriteSequence seq(s,
                      WriterControls{d.flashWrite, d.eepromWrite, d.close, d.write, d.port, d.logView, d.progress,
                                     d.stage, d.detail, d.details},
                      d.host);
    std::string messages;
    auto previous = SetMessageBoxHandler([&](std::string_view text, std::string_view) { messages += std::string(text) + "\n"; });
    seq.OnFlashWrite();
    // Only the flash pass is under test, so control ids sent by the host are ignored.
    d.host.Run([&](int id) { seq.OnTimer(id); }, [](int) {});
    SetMessageBoxHandler(previous);
    EXPECT_EQ(seq.LastError(), PassError::None) << messages;
    const auto argv = ReadFile(dir / "argv.log").value_or("");
    EXPECT_NE(argv.find("[-P]\n[" + link + "]\n"), std::string::npos) << argv;
}

// Image names and device paths with blanks or double quotes reach avrdude as
// single arguments, as a stand-in that records its arguments one per line sees them.
TEST(WriteSequence, ImageNamesAndDevicePathsReachAvrdudeWhole) {
    // Each row holds something that splitting a command line treats specially: a blank, a tab, a
    // double quote, or a backslash. The last link ends in a backslash, which would turn a closing
    // quote put right after it into a literal one. On Linux a backslash is an ordinary character
    // in a file name, so each link is a single entry in the folder.
    const struct {
        const char* image;
        const char* link;
    } cases[] = {
        {"new flash.hex", "board"},
        {"flash \"v2\".hex", "my \"board\""},
        {"flash.hex", "board\"1"},
        {"tab\tname.hex", "dir\\ board\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        PtyBoard pty;
        Play(pty, Board::Firmware);
        ScriptDir dir;
        const std::string link = dir / c.link;
        std::filesystem::create_symlink(pty.Path(), link);
        dir.WriteScript("bin/avrdude",
                        "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$(dirname \"$0\")/../argv.log\"; done\n"
                        "mem=flash\n" + std::string(kWrittenLines) + "\nprintf 'avrdude done.  Thank you.\\n'");
        PathGuard path(dir / "bin");
        WriterSettings s = Defaults();
        s.FLUSH_FILE = c.image;
        const ImagesIn images(dir.Path(), {s.FLUSH_FILE, s.EEPROM_FILE});
        CurrentPortMap().Set(3, link);
        FakeDialog d;
        for (int n = 1; n <= 127; ++n)
            d.port.AddString("COM" + std::to_string(n));
        d.port.SetCurSel(2);
        WriteSequence seq(s,
                          WriterControls{d.flashWrite, d.eepromWrite, d.close, d.write, d.port, d.logView,
                                         d.progress, d.stage, d.detail, d.details},
                          d.host);
        std::string messages;
        auto previous = SetMessageBoxHandler(
            [&](std::string_view text, std::string_view) { messages += std::string(text) + "\n"; });
        seq.OnFlashWrite();
        d.host.Run([&](int id) { seq.OnTimer(id); }, [](int) {});
        SetMessageBoxHandler(previous);
        EXPECT_EQ(seq.LastError(), PassError::None) << messages;
        const auto argv = ReadFile(dir / "argv.log").value_or("");
        // Matching the four lines as one piece also fixes their order and shows that nothing
        // slipped in between, such as half of a split name.
        EXPECT_NE(argv.find("[-U]\n[flash:w:" + std::string(c.image) + "]\n[-P]\n[" + link + "]\n"),
                  std::string::npos)
            << argv;
    }
}

TEST(WriteSequence, BoardThatAnswersNothingReportsWhileTheBarStandsAtEleven) {
    Outcome r;
    Execute(r, Board::Silent, Start::Complete, 0, 0);
    // The table above lists 21 for this board as well; the bar gets there only after the box has
    // closed.
    EXPECT_EQ(r.progressAtMessage, std::vector<int>{11});
}

TEST(WriteSequence, SinglePassKeepsTheLogAndContinuesTheBar) {
    ClearLogBuffer();
    std::snprintf(LogBuffer.text, sizeof LogBuffer.text, "earlier run\r\n");
    // The text and its length must agree, because the runner adds new output at the length. Here
    // that is 13: eleven characters plus CR and LF.
    LogBuffer.length = static_cast<int32_t>(std::strlen(LogBuffer.text));
    Outcome r;
    Execute(r, Board::Firmware, Start::FlashOnly, 0, 0);
    EXPECT_EQ(std::string(LogBuffer.text).rfind("earlier run\r\n", 0), 0u);
    EXPECT_EQ(r.d.logView.Shown().rfind("earlier run\r\n", 0), 0u);
}

TEST(WriteSequence, TimerDeliveredInsideAMessageBoxIsTurnedAway) {
    Outcome r;
    int reentries = 0;
    Execute(r, Board::Silent, Start::Complete, 0, 0, Defaults(), [&](WriteSequence& seq) {
        // What a nested message loop does when another timer comes due.
        r.d.host.SetTimer(IDT_FLASH_PASS, kPassDelayMs);
        // The call that opened the box has not returned yet, so this enters the sequence a second
        // time from inside itself. Arming the timer first lets the test see whether the refused
        // call also kills it.
        seq.OnTimer(IDT_FLASH_PASS);
        ++reentries;
    });
    EXPECT_EQ(reentries, 1);
    EXPECT_FALSE(r.d.host.Armed(IDT_FLASH_PASS)) << "the turned-away timer is killed";
    // The stages are those of a plain failed connection; a flash pass let in by the inner call
    // would have added more.
    EXPECT_EQ(r.d.log.With("stage:"), (std::vector<std::string>{"初期化", "接続確認処理"}));
    EXPECT_EQ(r.messages.size(), 1u);
}

TEST(WriteSequence, CommandLineTooLongIsRefusedNotCut) {
    WriterSettings s = Defaults();
    s.FLASH_OP = std::string(1000, 'x');
    Outcome r;
    Execute(r, Board::Firmware, Start::Complete, 0, 0, s);
    EXPECT_TRUE(r.programmerArgs.empty());
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_NE(r.messages[0].find("Command line too long"), std::string::npos);
    EXPECT_EQ(r.d.log.With("stage:").back(), "フラッシュ書込み");
}
// Texts are zero-terminated: a NUL read from the settings file ends the image name,
// and the device still reaches avrdude after it (without "-P" avrdude falls back
// to its own default port). A NUL in a record's text counts as its end for the
// length check too.
TEST(WriteSequence, NulInATextNeverDropsThePortOrCountsTowardsTheLength) {
    using namespace std::string_literals;
    ScriptDir dir;
    WriterSettings fromFile;
    LoadSettingsFrom(fromFile,
                     dir.WriteFile("KZBWriter.ini", "[FILE]\r\nFLUSH_FILE=flash.hex\0junk\r\nEEPROM_FILE=e.hex\r\n"s));
    WriterSettings inRecord = Defaults();
    // The s suffix is needed: as a plain literal "\0" would count as an empty text and the NUL
    // would be lost. With it, the 1000 characters stand behind the NUL, as many as the test above
    // uses to get a refusal, yet this run must go through.
    inRecord.FLASH_OP += "\0"s + std::string(1000, 'x');
    inRecord.FLUSH_FILE = "flash.hex\0junk"s;
    for (const WriterSettings& s : {fromFile, inRecord}) {
        Outcome r;
        Execute(r, Board::Firmware, Start::FlashOnly, 0, 0, s);
        ASSERT_EQ(r.programmerArgs.size(), 1u) << (r.messages.empty() ? "" : r.messages[0]);
        const std::string& args = r.programmerArgs[0];
        // Compares everything before the last " -P " with the unchanged default options, so
        // neither the 1000 characters nor "junk" may appear. This fits both records, since the
        // file sets only the image names.
        EXPECT_EQ(args.substr(0, args.rfind(" -P ")), Defaults().FLASH_OP + " flash:w:flash.hex");
        EXPECT_NE(args.rfind(" -P /dev/"), std::string::npos) << args;
    }
}
} // namespace
