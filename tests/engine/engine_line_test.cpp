// The write engine's sequence on a scripted line: every step on the board's line,
// every wait, avrdude's runs and the messages, in one order, for each kind of run.
// No handshake is waited for, so each row takes the time of its stand-in avrdude.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board_stand_ins.h"
#include "default_job.h"
#include "line_steps.h"
#include "script_dir.h"
#include "scripted_line.h"
#include "settings.h"
#include "write_engine.h"

namespace {
using namespace stand_in;
using Runs = ScriptedLine::Runs;

// The connection check with the firmware running: asked, sent to its loader, which
// answers; the port is held for the whole write from the first check on.
const std::vector<std::string> kCheckFromFirmware = {"stage 接続確認処理", "hold", "open", "probe:firmware", "#",
                                                     "sleep 500", "signon:loader", "close"};
// ... and with the loader running already.
const std::vector<std::string> kCheckInLoader = {"stage 接続確認処理", "hold", "open", "probe:none", "signon:loader",
                                                 "close"};
// ... and before a further run of the same pass, the port held already.
const std::vector<std::string> kRecheckInLoader = {"stage 接続確認処理", "open", "probe:none", "signon:loader", "close"};
// ... and before a further run, with the board back in its firmware since.
const std::vector<std::string> kRecheckFromFirmware = {"stage 接続確認処理", "open", "probe:firmware", "#", "sleep 500",
                                                       "signon:loader", "close"};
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
    bool loaderLeaves = false; // the loader starts the firmware when avrdude leaves it
    int goneAfterOpens = 0;    // the adapter is pulled out once the line was opened this often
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
    // The firmware ran after the flash pass's run read the EEPROM: that read no longer
    // tells what the board holds, so the EEPROM is read again; and as the firmware
    // ran again after that read too, the whole image is written.
    {"EepromReadAgainAfterTheFirmwareRan", Runs::Firmware, Passes::Complete,
     JoinSteps({{"stage 初期化", "sleep 300"}, kCheckFromFirmware, {"stage フラッシュ書込み", "avrdude", "sleep 300"},
           kCheckFromFirmware, {"stage EEPROM読出し", "avrdude"}, kRecheckFromFirmware, {"stage EEPROM書込み", "avrdude"},
           kRestartAfterSuccess}), true},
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
     false, 1},
};

class EngineOnLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(EngineOnLine, StepsOnTheLineWaitsAndRunsInOrder) {
    const LineCase& c = GetParam();
    StandInFolder folder(kProgrammer);
    setenv("FLASH_EXIT", "0", 1);
    setenv("EEPROM_EXIT", "0", 1);

    std::vector<std::string> events;
    ScriptedLine line(c.runs, events);
    line.goneAfterOpens = c.goneAfterOpens;
    line.loaderLeavesBetweenOpens = c.loaderLeaves;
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
    StandInFolder folder(kProgrammer);
    setenv("FLASH_EXIT", "0", 1);
    setenv("EEPROM_EXIT", "0", 1);
    std::vector<std::string> events;
    ScriptedLine line(Runs::Firmware, events);
    line.goneAfterOpens = 1;
    struct Messages : WriteObserver {
        void Stage(std::string_view) override {}
        void Progress(int) override {}
        void Begin(int) override {}
        void Advance(int) override {}
        void Log(std::string_view, LogChange) override {}
        void Output(std::string_view) override {}
        void Note(std::string_view) override {}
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

// What the program can know before the board is touched it checks first: without an
// avrdude to run, nothing goes to the board's line at all.
TEST(EngineBeforeTheBoard, NoAvrdudeTouchesNothing) {
    ScriptDir dir;
    const std::string before = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    setenv("PATH", (dir / "no-bin").c_str(), 1); // no avrdude anywhere on it
    ImagesIn images(dir.Path(), {"kzb7_flush_20070412_1.hex", "kzb7_eeprom_20070412_1.hex"});
    for (Passes passes : {Passes::Complete, Passes::FlashOnly, Passes::EepromOnly, Passes::CheckOnly}) {
        std::vector<std::string> events;
        ScriptedLine line(Runs::Firmware, events);
        Steps steps(events);
        RunLog log;
        WriteJob job = JobOf(Defaults(), passes);
        job.verifyOnly = passes == Passes::CheckOnly;
        const WriteOutcome outcome = RunWrite(job, log, steps, line);
        EXPECT_EQ(outcome.error, PassError::Programmer);
        EXPECT_TRUE(outcome.programmerMissing);
        EXPECT_EQ(line.Count("hold") + line.Count("open"), 0u) << "the board's line is never touched";
        EXPECT_EQ(std::count(events.begin(), events.end(), "message ERROR!!"), 1);
        EXPECT_NE(std::string(log.Text()).find("avrdude was not found"), std::string::npos) << log.Text();
    }
    setenv("PATH", before.c_str(), 1);
}

// An avrdude that is there but cannot be run (no execute permission, which root
// needs too) is found out before the board is touched too.
TEST(EngineBeforeTheBoard, AnAvrdudeThatCannotRunTouchesNothing) {
    StandInFolder folder(kProgrammer);
    chmod((folder.dir / "bin/avrdude").c_str(), 0644);
    const std::string before = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    setenv("PATH", (folder.dir / "bin").c_str(), 1); // this avrdude alone
    std::vector<std::string> events;
    ScriptedLine line(Runs::Firmware, events);
    Steps steps(events);
    RunLog log;
    const WriteOutcome outcome = RunWrite(JobOf(Defaults(), Passes::Complete), log, steps, line);
    setenv("PATH", before.c_str(), 1);
    EXPECT_TRUE(outcome.programmerMissing);
    EXPECT_EQ(line.Count("hold") + line.Count("open"), 0u) << "the board's line is never touched";
    EXPECT_NE(std::string(log.Text()).find("/bin/avrdude cannot be run: Permission denied"), std::string::npos)
        << log.Text();
}

// The private folder is lost while the flash pass's run writes the board (here it
// becomes a plain file): what fails after a pass wrote is a write failure, status 6,
// never an image's File Error; and the log says what was written.
class LosesTheFolder : public ScriptedLine {
public:
    LosesTheFolder(std::vector<std::string>& events, std::string dir) : ScriptedLine(Runs::Firmware, events), dir_(std::move(dir)) {}
    int32_t ProbeFirmware() override {
        if (++probes_ == 2) { // the EEPROM pass's check
            for (const std::string& run : ProgrammerRuns(dir_)) {
                const size_t at = run.find("/kzbwriter-");
                if (at == std::string::npos)
                    continue;
                const size_t start = run.rfind(':', at) + 1, end = run.find('/', at + 1);
                const std::string folder = run.substr(start, end - start);
                std::filesystem::remove_all(folder);
                std::ofstream(folder) << "not a folder";
                lost = folder;
                break;
            }
        }
        return ScriptedLine::ProbeFirmware();
    }
    std::string lost;

private:
    std::string dir_;
    int probes_ = 0;
};

TEST(EngineAfterAWrite, APrivateFileLostAfterTheFlashWasWrittenIsAWriteError) {
    StandInFolder folder(kProgrammer);
    const ScriptDir& dir = folder.dir;
    // The EEPROM image's second page is erased bytes, which the board (as the stand-in
    // reads it) holds: only the first page is written, from a file of its own.
    std::ofstream(dir / "kzb7_eeprom_20070412_1.hex", std::ios::trunc)
        << ":100000000001020304050607FFFFFFFFFFFFFFFFDC\n:00000001FF\n";
    setenv("FLASH_EXIT", "0", 1);
    setenv("EEPROM_EXIT", "0", 1);
    std::vector<std::string> events;
    LosesTheFolder line(events, dir.Path());
    Steps steps(events);
    RunLog log;
    const WriteOutcome outcome = RunWrite(JobOf(Defaults(), Passes::Complete), log, steps, line);
    ASSERT_FALSE(line.lost.empty()) << "the flash pass ran with the private folder";
    std::filesystem::remove(line.lost);
    EXPECT_EQ(outcome.error, PassError::Programmer);
    EXPECT_EQ(ExitStatusOf(outcome.error), 6);
    EXPECT_EQ(outcome.caption, "ERROR!!");
    EXPECT_EQ(outcome.message, "Write Error!!");
    EXPECT_TRUE(outcome.privateFilesFailed);
    EXPECT_TRUE(outcome.evidence.flash.Written());
    EXPECT_FALSE(outcome.evidence.eeprom.ran);
    EXPECT_NE(std::string(log.Text()).find("the flash was written; the EEPROM was not"), std::string::npos)
        << log.Text();
}
} // namespace
