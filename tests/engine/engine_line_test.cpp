// The write engine's sequence on a scripted line: every step on the board's line,
// every wait, avrdude's runs and the messages, in one order, for each kind of run.
// No handshake is waited for, so each row takes the time of its stand-in avrdude.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_stand_ins.h"
#include "default_job.h"
#include "script_dir.h"
#include "scripted_line.h"
#include "settings.h"
#include "write_engine.h"

namespace {
using namespace stand_in;
using Runs = ScriptedLine::Runs;

// What the engine shows, into the same list as the line's steps.
class Steps : public WriteObserver {
public:
    explicit Steps(std::vector<std::string>& events) : events_(events) {}
    void Stage(std::string_view text) override { events_.push_back("stage " + std::string(text)); }
    void Progress(int) override {}
    void DetailRange(int, int) override { events_.push_back("avrdude"); } // each run starts its bar
    void Detail(int) override {}
    void LogText(std::string_view) override {}
    void LogAppend(std::string_view) override {}
    void Output(std::string_view) override {}
    void Message(std::string_view, std::string_view caption) override {
        events_.push_back("message " + std::string(caption));
    }

private:
    std::vector<std::string>& events_;
};

// The connection check with the firmware running: asked, sent to its loader, which
// answers; the port is held for the whole write from the first check on.
const std::vector<std::string> kCheckFromFirmware = {"stage 接続確認処理", "hold", "open", "probe:firmware", "#",
                                                     "sleep 500", "signon:loader", "close"};
// ... and with the loader running already.
const std::vector<std::string> kCheckInLoader = {"stage 接続確認処理", "hold", "open", "probe:none", "signon:loader",
                                                 "close"};
// ... and before a further run of the same pass, the port held already.
const std::vector<std::string> kRecheckInLoader = {"stage 接続確認処理", "open", "probe:none", "signon:loader", "close"};
// The restart after the last pass: the success message first, then "!".
const std::vector<std::string> kRestartAfterSuccess = {"open", "stage 詳細", "message SUCCESS", "drain 100", "!",
                                                       "sleep 500", "close", "release"};

std::vector<std::string> JoinSteps(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct LineCase {
    const char* name;
    Runs runs;
    Passes passes;
    std::vector<std::string> steps;
    int goneAfterOpens = 0; // the adapter is pulled out once the line was opened this often
};

const LineCase kLineCases[] = {
    {"CompleteWrite", Runs::Firmware, Passes::Complete,
     JoinSteps({{"stage 初期化", "sleep 300"}, kCheckFromFirmware, {"stage フラッシュ書込み", "avrdude", "sleep 300"},
           kCheckInLoader, {"stage EEPROM書込み", "avrdude"}, kRestartAfterSuccess})},
    {"FlashPassAlone", Runs::Firmware, Passes::FlashOnly,
     JoinSteps({{"sleep 300"}, kCheckFromFirmware, {"stage フラッシュ書込み", "avrdude", "open", "stage 詳細", "drain 100", "!",
                                              "sleep 500", "close", "release"}})},
    // The board's EEPROM is read first, then what it lacks is written: a check before each run.
    {"EepromPassAloneInLoader", Runs::Loader, Passes::EepromOnly,
     JoinSteps({{"sleep 300"}, kCheckInLoader, {"stage EEPROM読出し", "avrdude"}, kRecheckInLoader,
           {"stage EEPROM書込み", "avrdude"}, kRestartAfterSuccess})},
    {"NothingAnswers", Runs::Nothing, Passes::Complete,
     {"stage 初期化", "sleep 300", "stage 接続確認処理", "hold", "open", "probe:none", "signon:none", "message Error!!",
      "close", "release"}},
    {"PortCannotBeHeld", Runs::NoPort, Passes::Complete,
     {"stage 初期化", "sleep 300", "stage 接続確認処理", "hold:failed", "message Error!!", "release"}},
    // Pulled out after the flash pass: the EEPROM pass's check says so at once and
    // asks the line for nothing more (no open, no restart).
    {"AdapterPulledAfterTheFlashPass", Runs::Firmware, Passes::Complete,
     JoinSteps({{"stage 初期化", "sleep 300"}, kCheckFromFirmware, {"stage フラッシュ書込み", "avrdude", "sleep 300"},
                {"stage 接続確認処理", "hold", "message Error!!", "release"}}),
     1},
};

class EngineOnLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(EngineOnLine, StepsOnTheLineWaitsAndRunsInOrder) {
    const LineCase& c = GetParam();
    ScriptDir dir;
    PathGuard path(dir / "bin");
    ImagesIn images(dir.Path(), {"kzb7_flush_20070412_1.hex", "kzb7_eeprom_20070412_1.hex"});
    dir.WriteScript("bin/avrdude", kProgrammer);
    setenv("FLASH_EXIT", "0", 1);
    setenv("EEPROM_EXIT", "0", 1);

    std::vector<std::string> events;
    ScriptedLine line(c.runs, events);
    line.goneAfterOpens = c.goneAfterOpens;
    Steps steps(events);
    RunLog log;
    RunWrite(JobOf(Defaults(), c.passes), log, steps, line);
    std::string all;
    for (const auto& e : events)
        all += e + " / ";
    EXPECT_EQ(events, c.steps) << all;
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineOnLine, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The messages of a write whose adapter is pulled out: the stage's own first line,
// then what became of the line; the outcome says the line was lost.
TEST(EngineOnLostLine, TheMessageSaysTheAdapterWasUnplugged) {
    ScriptDir dir;
    PathGuard path(dir / "bin");
    ImagesIn images(dir.Path(), {"kzb7_flush_20070412_1.hex", "kzb7_eeprom_20070412_1.hex"});
    dir.WriteScript("bin/avrdude", kProgrammer);
    setenv("FLASH_EXIT", "0", 1);
    setenv("EEPROM_EXIT", "0", 1);
    std::vector<std::string> events;
    ScriptedLine line(Runs::Firmware, events);
    line.goneAfterOpens = 1;
    struct Messages : WriteObserver {
        void Stage(std::string_view) override {}
        void Progress(int) override {}
        void DetailRange(int, int) override {}
        void Detail(int) override {}
        void LogText(std::string_view) override {}
        void LogAppend(std::string_view) override {}
        void Output(std::string_view) override {}
        void Message(std::string_view text, std::string_view caption) override {
            said.push_back(std::string(caption) + ": " + std::string(text));
        }
        std::vector<std::string> said;
    } messages;
    RunLog log;
    const WriteOutcome out = RunWrite(JobOf(Defaults(), Passes::Complete), log, messages, line);
    ASSERT_EQ(messages.said.size(), 1u);
    EXPECT_EQ(messages.said[0], "Error!!: Connect Error!!\nthe adapter of COM1 (/dev/kzb-scripted) was unplugged");
    EXPECT_TRUE(out.lineLost);
    EXPECT_EQ(out.error, PassError::Connect);
    EXPECT_EQ(ExitStatusOf(out.error), 5);
}

} // namespace
