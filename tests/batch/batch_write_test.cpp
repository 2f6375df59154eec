// Complete and one-pass batch writes with the real avrdude on simulated boards:
// the board's memories afterwards, its state, the settings file, the printed lines.
#include "batch_fixture.h"

#include "image_file.h"
#include "text.h"

namespace {

using namespace batchtest;

class BatchWrite : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveAvrdude())
            GTEST_SKIP() << "avrdude is not installed";
        ASSERT_TRUE(bench.MakeNewImages());
    }

    Bench bench;
};

TEST_F(BatchWrite, CompleteWriteLeavesImagesOnBoardAndFirmwareRunning) {
    SimProcess sim;
    ASSERT_TRUE(bench.StartBoard(sim, "board"));
    const std::string ini =
        bench.WriteIni(std::string(kIniWithImages) + "[PORTS]\r\nCOM1=" + bench.InWork("board") + "\r\n");
    const auto before = Snapshot(bench.Work());

    const Outcome run = bench.Run(Args({"--batch"}));
    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(Snapshot(bench.Work()), before) << "the working folder, settings file included, changed";
    EXPECT_EQ(ProbeBoard(bench.InWork("board")), 1) << "the new firmware should answer the probe";

    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_TRUE(DumpHolds(bench / "board-flash.bin", bench.images.flashBin));
    EXPECT_TRUE(DumpHolds(bench / "board-eeprom.bin", bench.images.eepromBin));
}

// `--flash FILE` names the image to write (it is no abbreviation of --flash-only and
// no settings file): the board gets that image's flash and the settings file's
// EEPROM, and the lines above the summary name both with their full paths.
TEST_F(BatchWrite, FlashImageNamedOnTheCommandLine) {
    Images mine;
    ASSERT_TRUE(MakeImages(bench.Work(), "my-new", 7, mine));
    SimProcess sim;
    ASSERT_TRUE(bench.StartBoard(sim, "board"));
    bench.WriteIni(kIniWithImages);

    const Outcome run =
        bench.Run(Args({"--batch", "--flash", "my-new-flash.hex", "--device", bench.InWork("board")}));
    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // Each with the SHA-256 of the bytes written, as sha256sum gives it for the file.
    EXPECT_TRUE(run.out.ends_with("flash image: " + mine.flashHex + " (sha256 " + FileSha256(mine.flashHex) +
                                  ")\neeprom image: " + bench.images.eepromHex + " (sha256 " +
                                  FileSha256(bench.images.eepromHex) +
                                  ")\neeprom bytes written: 4096 of the image's 4096\nsummary: written; verification: on\n"))
        << run.out;
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_TRUE(DumpHolds(bench / "board-flash.bin", mine.flashBin));
    EXPECT_TRUE(DumpHolds(bench / "board-eeprom.bin", bench.images.eepromBin));
}

// In a pipe the status line becomes plain lines: the port first, then stages and
// overall progress in the sequence's order, avrdude's lines inside their pass, the
// board's restart last (not the window's idle caption as a stage), and no terminal
// control characters; the success message on standard error.
TEST_F(BatchWrite, PlainLinesInSequenceOrder) {
    SimProcess sim;
    ASSERT_TRUE(bench.StartBoard(sim, "board"));
    bench.WriteIni(kIniWithImages);

    const Outcome run = bench.Run(Args({"--batch", "--device", bench.InWork("board")}));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string& out = run.out;

    EXPECT_EQ(out.rfind("COM1 = " + bench.InWork("board") + "\n", 0), 0u) << out;
    const std::vector<std::string> stages{"初期化",       "接続確認処理", "フラッシュ書込み",
                                          "接続確認処理", "EEPROM書込み"};
    EXPECT_EQ(LinesWith(out, "stage: "), stages) << out;
    const std::vector<std::string> progress{"1%", "11%", "21%", "50%", "60%", "70%", "100%"};
    EXPECT_EQ(LinesWith(out, "progress: "), progress) << out;
    EXPECT_EQ(out.find_first_of("\r\033"), std::string::npos);

    // Each pass's output sits between its stage line and the progress that follows it.
    const size_t flashStage = out.find("stage: フラッシュ書込み\n");
    const size_t flashWritten = out.find("  | avrdude: 122880 bytes of flash written\n");
    const size_t firstDone = out.find("  | avrdude done.  Thank you.\n");
    const size_t at50 = out.find("progress: 50%\n");
    const size_t eepromStage = out.find("stage: EEPROM書込み\n");
    const size_t eepromWritten = out.find("  | avrdude: 4096 bytes of eeprom written\n");
    const size_t lastDone = out.rfind("  | avrdude done.  Thank you.\n");
    const size_t at100 = out.find("progress: 100%\n");
    const size_t restart = out.find("\nrestart: the board is let go into its firmware\n");
    const std::vector<size_t> order{flashStage,   flashWritten,  firstDone, at50,
                                    eepromStage, eepromWritten, lastDone,  at100, restart};
    for (size_t i = 0; i < order.size(); ++i)
        ASSERT_NE(order[i], std::string::npos) << "item " << i << " missing:\n" << out;
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << out;
    EXPECT_LT(firstDone, lastDone);
    EXPECT_EQ(out.find("詳細"), std::string::npos) << out;
    // The message, alone on standard error; the summary ends standard output.
    EXPECT_EQ(run.err, "kzbwriter: SUCCESS: KZBの書き換えが正常に終了しました！\n");
    EXPECT_EQ(out.find("SUCCESS"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("\nsummary: written; verification: on\n")) << out;
}

// --lang en: the stages and the success message in English, the rest as in Japanese.
TEST_F(BatchWrite, EnglishStagesAndMessageWithLangEn) {
    SimProcess sim;
    ASSERT_TRUE(bench.StartBoard(sim, "board"));
    bench.WriteIni(kIniWithImages);

    const Outcome run = bench.Run(Args({"--batch", "--lang", "en", "--device", bench.InWork("board")}));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::vector<std::string> stages{"Starting",            "Checking connection", "Writing flash",
                                          "Checking connection", "Writing EEPROM"};
    EXPECT_EQ(LinesWith(run.out, "stage: "), stages) << run.out;
    EXPECT_EQ(run.out.find("Write Details"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "kzbwriter: SUCCESS: The KZB was rewritten successfully!\n");
    EXPECT_TRUE(run.out.ends_with("\nsummary: written; verification: on\n")) << run.out;
}

// One pass, then the restart: the board starts with an old firmware and EEPROM
// (seed 7), and only the chosen memory gets the new image.
struct PassCase {
    const char* name;
    const char* option;
    bool flashWritten, eepromWritten;
    std::vector<std::string> stages;
    bool successMessage;
};

void PrintTo(const PassCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchOnePass : public BatchWrite, public ::testing::WithParamInterface<PassCase> {};

TEST_P(BatchOnePass, WritesOnlyItsMemoryAndRestartsTheBoard) {
    const PassCase& c = GetParam();
    const std::string state = MakeOldBoardState(bench);
    ASSERT_FALSE(state.empty());
    const std::string oldFlashCopy = bench / "old-flash.bin", oldEepromCopy = bench / "old-eeprom.bin";

    SimProcess sim;
    ASSERT_TRUE(bench.StartBoard(sim, "board", {"--state", state}));
    const std::string ini = bench.WriteIni(kIniWithImages);

    const Outcome run = bench.Run(Args({"--batch", c.option, "--device", bench.InWork("board")}));
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(LinesWith(run.out, "stage: "), c.stages) << run.out;
    EXPECT_EQ(run.err.find("kzbwriter: SUCCESS: ") != std::string::npos, c.successMessage) << run.err;
    EXPECT_EQ(ReadText(ini), kIniWithImages);
    EXPECT_EQ(ProbeBoard(bench.InWork("board")), 1) << "the board should run its firmware again";

    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_TRUE(DumpHolds(bench / "board-flash.bin", c.flashWritten ? bench.images.flashBin : oldFlashCopy));
    EXPECT_TRUE(
        DumpHolds(bench / "board-eeprom.bin", c.eepromWritten ? bench.images.eepromBin : oldEepromCopy));
}

INSTANTIATE_TEST_SUITE_P(
    Passes, BatchOnePass,
    ::testing::Values(
        PassCase{
            "FlashOnly", "--flash-only", true, false, {"接続確認処理", "フラッシュ書込み"}, false},
        // The EEPROM pass reads the board's EEPROM first, to write only what it lacks.
        PassCase{"EepromOnly", "--eeprom-only", false, true,
                 {"接続確認処理", "EEPROM読出し", "接続確認処理", "EEPROM書込み"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A line that flips one bit of a flash page (byte 30000 of those sent to the
// board). The loader's protocol has no checksum; only avrdude's read-back, on by
// default, turns this into "Write Error!!". With -V, from an older settings file or
// from --no-verify, the corrupted write is reported as a success.
struct FlipCase {
    const char* name;
    const char* options; // FLASH_OP and EEPROM_OP in the settings file; nullptr: the defaults
    std::vector<std::string> args;
    int exitStatus;
    const char* summary;
};

void PrintTo(const FlipCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchFlippedBit : public BatchWrite, public ::testing::WithParamInterface<FlipCase> {};

TEST_P(BatchFlippedBit, OnlyAVerifiedWriteReportsTheCorruption) {
    const FlipCase& c = GetParam();
    SimProcess sim;
    ASSERT_TRUE(bench.StartBoard(sim, "board", {"--flip-byte", "30000"}));
    std::string ini = kIniWithImages;
    if (c.options != nullptr)
        ini = std::string("[SYSTEM]\r\nFLASH_OP=-p m128 -c stk500v1 ") + c.options + " -U\r\nEEPROM_OP=-p m128 -c stk500v1 -D " +
              c.options + " -U\r\n" + ini;
    bench.WriteIni(ini);
    Launch launch = Args({"--batch", "--device", bench.InWork("board")});
    launch.args.insert(launch.args.end(), c.args.begin(), c.args.end());

    const Outcome run = bench.Run(launch);
    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(run.status, c.exitStatus) << run.out << run.err;
    EXPECT_EQ(LinesWith(run.out, "summary: "), std::vector<std::string>{c.summary}) << run.out;
    if (c.exitStatus == 0) {
        EXPECT_EQ(run.err.find("Write Error!!"), std::string::npos) << run.err;
    } else {
        EXPECT_NE(run.out.find("verification mismatch"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("kzbwriter: ERROR!!: Write Error!!\n"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("SUCCESS"), std::string::npos) << run.err;
    }
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_FALSE(DumpHolds(bench / "board-flash.bin", bench.images.flashBin)) << "the flipped bit is in the flash";
}

INSTANTIATE_TEST_SUITE_P(
    Verification, BatchFlippedBit,
    ::testing::Values(FlipCase{"Defaults", nullptr, {}, 6, "failed; verification: not shown"},
                      FlipCase{"OlderFileWithV", "-V", {"--flash-only"}, 0, "written; verification: off (-V)"},
                      FlipCase{"OlderFileWithVAndVerifyOption", "-V", {"--flash-only", "--verify"}, 6,
                               "failed; verification: not shown"},
                      FlipCase{"DefaultsAndNoVerifyOption", nullptr, {"--no-verify", "--flash-only"}, 0,
                               "written; verification: off (-V)"},
                      // -V combined with other short options, or quoted, is -V all the same.
                      FlipCase{"CombinedQV", "-qV", {"--flash-only"}, 0, "written; verification: off (-V)"},
                      FlipCase{"CombinedVq", "-Vq", {"--flash-only"}, 0, "written; verification: off (-V)"},
                      FlipCase{"CombinedQVAndVerifyOption", "-qV", {"--flash-only", "--verify"}, 6,
                               "failed; verification: not shown"},
                      FlipCase{"QuotedVAndVerifyOption", "\"-V\"", {"--flash-only", "--verify"}, 6,
                               "failed; verification: not shown"}),
    [](const auto& info) { return std::string(info.param.name); });

// A second writer started on the same port while avrdude writes (the sequence has
// closed the port for it) is turned away at once with "in use" and leaves the
// write in progress alone.
TEST_F(BatchWrite, SecondWriterOnTheSamePortIsTurnedAwayWhileAvrdudeWrites) {
    SimProcess sim;
    ASSERT_TRUE(bench.StartBoard(sim, "board"));
    bench.WriteIni(kIniWithImages);
    const Launch launch = Args({"--batch", "--device", bench.InWork("board")}, bench.Work());
    const std::string firstOut = bench / "first.out", firstErr = bench / "first.err";
    const pid_t first = StartWriter(launch, firstOut, firstErr);
    ASSERT_GT(first, 0);
    // The stage line is printed (and flushed) just before avrdude starts.
    const auto start = Clock::now();
    while (ReadText(firstOut).find("stage: フラッシュ書込み\n") == std::string::npos && MsSince(start) < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const Outcome second = RunWriter(launch, bench.Root());
    int status = 0;
    const bool firstStillWriting = waitpid(first, &status, WNOHANG) == 0;
    const Outcome run = FinishWriter(first, firstOut, firstErr);

    EXPECT_TRUE(firstStillWriting) << "the second writer should be done before the first";
    EXPECT_EQ(second.status, 4) << second.out << second.err;
    EXPECT_NE(second.err.find("COM Port Open error!!\nCOM1 (" + bench.InWork("board") + "): the port is in use"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(second.out.find("stage: フラッシュ書込み"), std::string::npos) << second.out;
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_TRUE(DumpHolds(bench / "board-flash.bin", bench.images.flashBin));
    EXPECT_TRUE(DumpHolds(bench / "board-eeprom.bin", bench.images.eepromBin));
}

// Two boards written at the same time from one folder and one settings file, each
// run with its own --device.
TEST_F(BatchWrite, TwoBoardsAtOnce) {
    SimProcess first, second;
    ASSERT_TRUE(bench.StartBoard(first, "board1"));
    ASSERT_TRUE(bench.StartBoard(second, "board2"));
    const std::string ini = bench.WriteIni(kIniWithImages);

    const char* const names[] = {"board1", "board2"};
    pid_t pids[2];
    for (int i = 0; i < 2; ++i) {
        const Launch launch = Args({"--batch", "--device", bench.InWork(names[i])}, bench.Work());
        pids[i] = StartWriter(launch, bench / (std::string(names[i]) + ".out"),
                              bench / (std::string(names[i]) + ".run-err"));
        ASSERT_GT(pids[i], 0);
    }
    for (int i = 0; i < 2; ++i) {
        const std::string name = names[i];
        const Outcome run = FinishWriter(pids[i], bench / (name + ".out"), bench / (name + ".run-err"));
        EXPECT_TRUE(run.exited) << name;
        EXPECT_EQ(run.status, 0) << name << "\n" << run.out << run.err;
    }
    EXPECT_EQ(ReadText(ini), kIniWithImages);
    EXPECT_EQ(ProbeBoard(bench.InWork("board1")), 1);
    EXPECT_EQ(ProbeBoard(bench.InWork("board2")), 1);

    EXPECT_EQ(first.Stop(), 0);
    EXPECT_EQ(second.Stop(), 0);
    for (const char* name : names) {
        EXPECT_TRUE(DumpHolds(bench / (std::string(name) + "-flash.bin"), bench.images.flashBin)) << name;
        EXPECT_TRUE(DumpHolds(bench / (std::string(name) + "-eeprom.bin"), bench.images.eepromBin)) << name;
    }
}

} // namespace

namespace {
using namespace batchtest;

// Images from a Windows archive unpacked without name conversion: their names are
// Shift-JIS bytes on disk, and so is the settings file that names them. The image
// is found under those bytes, the log says so, and the board gets it.
TEST_F(BatchWrite, ImageNamedInShiftJisOnDiskIsFound) {
    const std::string name = "フラッシュ_0412.hex";
    const std::optional<std::string> bytes = Utf8ToCp932(name);
    ASSERT_TRUE(bytes);
    std::filesystem::rename(bench.images.flashHex, bench.InWork(*bytes));
    SimProcess sim;
    ASSERT_TRUE(bench.StartBoard(sim, "board"));
    bench.WriteIni("[FILE]\r\nFLUSH_FILE=" + *bytes + "\r\nEEPROM_FILE=new-eeprom.hex\r\n");

    const Outcome run = bench.Run(Args({"--batch", "--device", bench.InWork("board")}));
    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const auto notes = LinesWith(run.out, "  | kzbwriter: the flash image " + name);
    ASSERT_EQ(notes.size(), 1u) << run.out;
    EXPECT_NE(notes[0].find("Shift-JIS"), std::string::npos) << notes[0];
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_TRUE(DumpHolds(bench / "board-flash.bin", bench.images.flashBin));
}
} // namespace
