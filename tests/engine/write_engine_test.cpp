// The write engine end to end on its real link and runner code: a pty plays the
// board, a shell script plays avrdude, and an observer records what a user would
// see, in order. The composition of avrdude's arguments is checked on its own, as
// tables, without a board.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "avrdude_command.h"
#include "board_stand_ins.h"
#include "default_job.h"
#include "exit_status.h"
#include "portmap.h"
#include "pty_board.h"
#include "script_dir.h"
#include "settings.h"
#include "write_engine.h"

namespace {
using namespace stand_in;
using namespace std::string_literals;

// Everything the engine shows, as one list in order.
class Recorder : public WriteObserver {
public:
    void Stage(std::string_view text) override { Add("stage:" + std::string(text)); }
    void Progress(int value) override {
        progress = value;
        Add("progress:" + std::to_string(value));
    }
    void Begin(int steps) override {
        shown.clear();
        Add("range:0.." + std::to_string(steps));
        Add("detail:0");
    }
    void Advance(int position) override { Add("detail:" + std::to_string(position)); }
    void Log(std::string_view text, LogChange change) override {
        shown = change == LogChange::Replaced ? std::string(text) : shown + std::string(text);
    }
    void Output(std::string_view bytes) override { streamed += bytes; }
    void Note(std::string_view text) override { streamed += text; }
    void Message(std::string_view text, std::string_view caption) override {
        const std::string t(text);
        messages.push_back(std::string(caption) + "|" + t.substr(0, t.find('\n')));
        progressAtMessage.push_back(progress);
        Add("msg:" + std::string(caption));
        if (duringMessage)
            duringMessage();
    }

    // Events that start with prefix, with the prefix removed; repeats collapsed, as
    // a user sees a change of position rather than a repeated one.
    std::vector<std::string> With(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.rfind(prefix, 0) == 0 && (out.empty() || out.back() != e.substr(prefix.size())))
                out.push_back(e.substr(prefix.size()));
        return out;
    }

    std::vector<std::string> events, messages;
    std::vector<int> progressAtMessage;
    std::string shown, streamed;
    int progress = 0;
    std::function<void()> duringMessage;

private:
    void Add(std::string e) { events.push_back(std::move(e)); }
};

// A board on COM3, the stand-in avrdude first on PATH, both images in the current
// folder; a run records its events, the board's bytes and avrdude's argument lines.
struct Rig {
    explicit Rig(Board board, const WriterSettings& s = Defaults(), int flashExit = 0, int eepromExit = 0)
        : images(dir.Path(), {std::string(s.FLUSH_FILE.c_str()), std::string(s.EEPROM_FILE.c_str())}) {
        Play(pty, board);
        device = board == Board::NoPort ? "/dev/kzb-test-no-such-port" : pty.Path();
        dir.WriteScript("bin/avrdude", kProgrammer);
        setenv("FLASH_EXIT", std::to_string(flashExit).c_str(), 1);
        setenv("EEPROM_EXIT", std::to_string(eepromExit).c_str(), 1);
    }
    // The job on COM3, which stands for the board's device.
    WriteOutcome Run(WriteJob job) {
        job.device = device;
        WriteOutcome outcome = RunWrite(job, log, seen);
        received = pty.ReceivedBytes();
        return outcome;
    }
    std::vector<std::string> Args() const { return ProgrammerRuns(dir.Path()); }

    PtyBoard pty;
    std::string device;
    ScriptDir dir;
    PathGuard path{dir / "bin"};
    ImagesIn images;
    RunLog log;
    Recorder seen;
    PtyBoard::Bytes received;
};

size_t Count(const PtyBoard::Bytes& bytes, uint8_t b) { return std::count(bytes.begin(), bytes.end(), b); }

struct Case {
    const char* name;
    Board board;
    Passes passes;
    int flashExit, eepromExit;
    std::vector<std::string> stages;
    std::vector<std::string> progress;
    std::vector<std::string> messages;
    size_t programmerRuns;
    size_t restarts; // "!" bytes the board received
    PassError error;
};

// clang-format off
const std::vector<std::string> kFull = {"初期化", "接続確認処理", "フラッシュ書込み", "接続確認処理", "EEPROM書込み", "詳細"};
const Case kCases[] = {
    {"CompleteWrite", Board::Firmware, Passes::Complete, 0, 0, kFull,
     {"1", "11", "21", "50", "60", "70", "100"}, {kSuccess}, 2, 1, PassError::None},
    {"BoardAlreadyInLoader", Board::LoaderOnly, Passes::Complete, 0, 0, kFull,
     {"1", "11", "21", "50", "60", "70", "100"}, {kSuccess}, 2, 1, PassError::None},
    {"PortCannotBeOpened", Board::NoPort, Passes::Complete, 0, 0, {"初期化", "接続確認処理"}, {"1", "100"},
     {kPortOpen}, 0, 0, PassError::PortOpen},
    {"BoardAnswersNothing", Board::Silent, Passes::Complete, 0, 0, {"初期化", "接続確認処理"},
     {"1", "11", "21", "100"}, {kConnect}, 0, 0, PassError::Connect},
    {"FirmwareWithoutLoader", Board::NoLoader, Passes::Complete, 0, 0, {"初期化", "接続確認処理"},
     {"1", "11", "21", "100"}, {kConnect}, 0, 0, PassError::Connect},
    {"FlashRunFails", Board::Firmware, Passes::Complete, 1, 0, {"初期化", "接続確認処理", "フラッシュ書込み"},
     {"1", "11", "21", "100"}, {kWriteError}, 1, 0, PassError::Programmer},
    {"EepromRunFails", Board::Firmware, Passes::Complete, 0, 1, kFull,
     {"1", "11", "21", "50", "60", "70", "100"}, {kWriteError}, 2, 1, PassError::Programmer},
    {"FlashPassAlone", Board::Firmware, Passes::FlashOnly, 0, 0, {"接続確認処理", "フラッシュ書込み", "詳細"},
     {"11", "21", "100"}, {}, 1, 1, PassError::None},
    // The EEPROM pass reads the board's EEPROM first, then writes what it lacks:
    // two runs of avrdude, each after its own connection check.
    {"EepromPassAlone", Board::Firmware, Passes::EepromOnly, 0, 0,
     {"接続確認処理", "EEPROM読出し", "接続確認処理", "EEPROM書込み", "詳細"}, {"11", "21", "100"}, {kSuccess}, 2, 1,
     PassError::None},
};
// clang-format on

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EngineCase : public ::testing::TestWithParam<Case> {};

TEST_P(EngineCase, ShowsStagesProgressAndMessagesInOrder) {
    const Case& c = GetParam();
    Rig rig(c.board, Defaults(), c.flashExit, c.eepromExit);
    const WriteOutcome outcome = rig.Run(JobOf(Defaults(), c.passes));

    EXPECT_EQ(rig.seen.With("stage:"), c.stages);
    EXPECT_EQ(rig.seen.With("progress:"), c.progress);
    EXPECT_EQ(rig.seen.messages, c.messages);
    EXPECT_EQ(rig.Args().size(), c.programmerRuns);
    EXPECT_EQ(Count(rig.received, '!'), c.restarts);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.progress, 100);
    EXPECT_EQ(ExitStatusOf(outcome.error) == kExitOk, c.error == PassError::None);
    // A run's last word on the overall bar is 100, whatever ended it.
    EXPECT_EQ(rig.seen.events.back(), "progress:100");
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriteEngine, CompleteWriteRunsFlashThenEepromWithTheMappedDevice) {
    Rig rig(Board::Firmware);
    const WriteOutcome outcome = rig.Run(JobOf(Defaults(), Passes::Complete));
    const std::vector<std::string> args = rig.Args();
    ASSERT_EQ(args.size(), 2u);
    const std::string device = rig.pty.Path();
    // avrdude writes the program's own copies, as Intel HEX, from a private folder
    // that is gone after the write; the user's files it never sees. The flash
    // pass's run reads the board's EEPROM first, for the EEPROM pass.
    const std::regex flash("-p m128 -c stk500v1 -A -U eeprom:r:(/.*/kzbwriter-[^/]{6})/board-eeprom\\.bin:r -U "
                           "flash:w:\\1/flash\\.hex:i -P " + device);
    const std::regex eeprom("-p m128 -c stk500v1 -D -U eeprom:w:(/.*/kzbwriter-[^/]{6})/eeprom\\.hex:i -P " + device);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(args[0], m, flash)) << args[0];
    EXPECT_FALSE(std::filesystem::exists(m[1].str()));
    EXPECT_TRUE(std::regex_match(args[1], m, eeprom)) << args[1];
    for (const char* memory : {"flash", "eeprom"}) {
        std::ifstream copy(rig.dir / ("written-" + std::string(memory) + ".hex"));
        const std::string text{std::istreambuf_iterator<char>(copy), std::istreambuf_iterator<char>()};
        EXPECT_EQ(text, kImage16) << memory;
    }
    std::ifstream modes(rig.dir / "modes.log");
    for (std::string line; std::getline(modes, line);)
        EXPECT_EQ(line, "600 700") << "the copies are the program's alone";
    EXPECT_TRUE(outcome.evidence.flash.Written() && outcome.evidence.eeprom.Written());
    EXPECT_TRUE(outcome.evidence.Verified());

    // The restart command goes out once, after the success message was answered.
    PtyBoard::Bytes atMessage;
    Rig again(Board::Firmware);
    again.seen.duringMessage = [&] { atMessage = again.pty.ReceivedBytes(); };
    again.Run(JobOf(Defaults(), Passes::Complete));
    EXPECT_EQ(Count(atMessage, '!'), 0u);
    EXPECT_EQ(again.received.back(), '!');

    // Both runs' output stays in the log; the detail bar saw the 50 marks, then 0.
    const std::string log(rig.log.Text());
    EXPECT_LT(log.find("Writing | "), log.rfind("Writing | "));
    EXPECT_EQ(rig.seen.shown, log);
    const auto detail = rig.seen.With("detail:");
    EXPECT_NE(std::find(detail.begin(), detail.end(), "51"), detail.end());
    EXPECT_EQ(detail.back(), "0");
}

TEST(WriteEngine, BoardThatAnswersNothingReportsWhileTheBarStandsAtEleven) {
    Rig rig(Board::Silent);
    rig.Run(JobOf(Defaults(), Passes::Complete));
    EXPECT_EQ(rig.seen.progressAtMessage, std::vector<int>{11});
}

// A single pass appends to the log of the write before it and continues its bar.
TEST(WriteEngine, SinglePassKeepsTheLogAndContinuesTheBar) {
    Rig rig(Board::Firmware);
    const std::string earlier = "earlier run\r\n";
    std::copy(earlier.begin(), earlier.end(), rig.log.LogBuffer.text);
    rig.log.LogBuffer.length = static_cast<int32_t>(earlier.size());
    WriteJob job = JobOf(Defaults(), Passes::FlashOnly);
    job.startProgress = 40;
    rig.Run(job);
    EXPECT_EQ(std::string(rig.log.Text()).rfind(earlier, 0), 0u);
    EXPECT_EQ(rig.seen.shown.rfind(earlier, 0), 0u);
    EXPECT_EQ(rig.seen.With("progress:"), (std::vector<std::string>{"50", "60", "100"}));
}

// The words avrdude gets are composed, never split again: each memory operation and
// the device are single arguments whatever they hold, and a NUL ends the device's text.
TEST(AvrdudeCommand, ArgumentsAreComposedNotSplitAgain) {
    const struct {
        std::string options, image, device;
        std::vector<std::string> args;
    } cases[] = {
        {"-p m128 -c stk500v1", "/tmp/a b/flash.hex", "/dev/my boards/board 1",
         {"avrdude", "-p", "m128", "-c", "stk500v1", "-U", "flash:w:/tmp/a b/flash.hex:i", "-P", "/dev/my boards/board 1"}},
        {"-p m128", "/tmp/\"v2\"/flash.hex", "my \"board\"",
         {"avrdude", "-p", "m128", "-U", "flash:w:/tmp/\"v2\"/flash.hex:i", "-P", "my \"board\""}},
        {"-p m128", "/tmp/a:b/tab\tname.hex", "dir\\ board\\",
         {"avrdude", "-p", "m128", "-U", "flash:w:/tmp/a:b/tab\tname.hex:i", "-P", "dir\\ board\\"}},
        {"-p \"m 128\" -x \"a\\\"b\"", "f.hex", "/dev/ttyS0",
         {"avrdude", "-p", "m 128", "-x", "a\"b", "-U", "flash:w:f.hex:i", "-P", "/dev/ttyS0"}},
        {"-p m128\0-e junk"s, "flash.hex", "/dev/ttyUSB0\0x"s,
         {"avrdude", "-p", "m128", "-U", "flash:w:flash.hex:i", "-P", "/dev/ttyUSB0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(AvrdudeCommand(SplitOptions(c.options), {MemoryOperation(Memory::Flash, 'w', c.image, 'i')}, c.device),
                  c.args);
    }
    // A long text is no problem: there is no buffer to overflow or cut.
    const OptionWords many(2000, "-v");
    EXPECT_EQ(AvrdudeCommand(many, {"eeprom:w:e.hex:i"}, "/dev/ttyS0").size(), 2005u);
    EXPECT_EQ(AvrdudeCommand({"-p", "m128"}, {MemoryOperation(Memory::Eeprom, 'r', "/tmp/a b.bin", 'r'),
                                              MemoryOperation(Memory::Flash, 'v', "/tmp/f.hex", 'i')},
                             "/dev/ttyS0"),
              (std::vector<std::string>{"avrdude", "-p", "m128", "-U", "eeprom:r:/tmp/a b.bin:r", "-U",
                                        "flash:v:/tmp/f.hex:i", "-P", "/dev/ttyS0"}));
}

// avrdude 7 takes "-c stk500" for version 2; this board's loader answered the
// handshake as version 1, so the programmer alone is passed as stk500v1.
TEST(AvrdudeCommand, ProgrammerTypeStk500IsPassedAsVersion1) {
    const struct {
        const char* options;
        const char* passed;
        bool replaced;
    } cases[] = {
        {"-p m128 -c stk500 -V -U", "-p m128 -c stk500v1 -V -A", true},
        {"-p m128  -c\tstk500 -U", "-p m128 -c stk500v1 -A", true},
        {"-p m128 -cstk500 -U", "-p m128 -c stk500v1 -A", true},
        {"-p m128 -c stk500v1 -U", "-p m128 -c stk500v1 -A", false},
        {"-p stk500 -c stk500v1 -U", "-p stk500 -c stk500v1 -A", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const Result<CheckedOptions> checked = CheckOptions(SplitOptions(c.options), RunKind::WriteFlash);
        ASSERT_TRUE(checked.Ok()) << checked.Reason();
        EXPECT_EQ(checked->stk500Replaced, c.replaced);
        EXPECT_EQ(checked->words, SplitOptions(c.passed));
    }
}

// The engine says in the log when it passes stk500v1 for stk500, and avrdude gets it.
TEST(WriteEngine, Stk500IsPassedAsVersion1WithANote) {
    WriterSettings s = Defaults();
    s.FLASH_OP = "-p m128 -c stk500 -V -U";
    Rig rig(Board::Firmware, s);
    rig.Run(JobOf(s, Passes::FlashOnly));
    ASSERT_EQ(rig.Args().size(), 1u);
    EXPECT_EQ(rig.Args()[0].rfind("-p m128 -c stk500v1 -V -A -U flash:w:/", 0), 0u) << rig.Args()[0];
    EXPECT_NE(rig.seen.streamed.find("-c stk500v1 is passed in its place"), std::string::npos) << rig.seen.streamed;
    EXPECT_NE(std::string(rig.log.Text()).find("kzbwriter: the settings name the programmer -c stk500;"),
              std::string::npos);
}

// A copy for avrdude that cannot be written stops the write before the board is
// written, with the image's File Error and the reason.
TEST(WriteEngine, ACopyThatCannotBeWrittenIsAFileError) {
    Rig rig(Board::Firmware);
    setenv("TMPDIR", (rig.dir / "absent").c_str(), 1);
    const WriteOutcome outcome = rig.Run(JobOf(Defaults(), Passes::Complete));
    unsetenv("TMPDIR");
    EXPECT_EQ(outcome.error, PassError::File);
    EXPECT_EQ(ExitStatusOf(outcome.error), kExitFile);
    ASSERT_EQ(rig.seen.messages.size(), 1u);
    EXPECT_EQ(rig.seen.messages[0], "Error!!|File Error:[kzb7_flush_20070412_1.hex]");
    EXPECT_NE(outcome.message.find("cannot be written in " + (rig.dir / "absent") + ": No such file or directory"),
              std::string::npos)
        << outcome.message;
    EXPECT_TRUE(rig.Args().empty()) << "avrdude never ran";
}

// Each limit of the environment replaces its own default and no other; a value
// that is no positive number of milliseconds is ignored.
TEST(ProgrammerLimits, EachVariableOfTheEnvironmentActsOnItsLimit) {
    const struct {
        const char* name;
        const char* value;
        int ProgrammerLimits::*field;
        int expected;
    } cases[] = {
        {"KZB_SILENCE_LIMIT_MS", "1500", &ProgrammerLimits::silenceMs, 1500},
        {"KZB_MARK_LIMIT_MS", "2500", &ProgrammerLimits::markMs, 2500},
        {"KZB_FIRST_ROW_LIMIT_MS", "3500", &ProgrammerLimits::firstRowMs, 3500},
        {"KZB_EXIT_LIMIT_MS", "4500", &ProgrammerLimits::exitMs, 4500},
        {"KZB_MARK_LIMIT_MS", "-5", &ProgrammerLimits::markMs, ProgrammerLimits{}.markMs},
        {"KZB_EXIT_LIMIT_MS", "12x", &ProgrammerLimits::exitMs, ProgrammerLimits{}.exitMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        setenv(c.name, c.value, 1);
        const ProgrammerLimits limits = ProgrammerLimitsFromEnvironment();
        unsetenv(c.name);
        EXPECT_EQ(limits.*c.field, c.expected);
        ProgrammerLimits others = limits;
        others.*c.field = ProgrammerLimits{}.*c.field;
        EXPECT_EQ(others.silenceMs + others.markMs + others.firstRowMs + others.exitMs,
                  ProgrammerLimits{}.silenceMs + ProgrammerLimits{}.markMs + ProgrammerLimits{}.firstRowMs +
                      ProgrammerLimits{}.exitMs);
    }
}
} // namespace
