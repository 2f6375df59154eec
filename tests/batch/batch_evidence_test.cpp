// A write counts only on evidence: avrdude's exit status 0 and its own lines for the
// memory of each pass. Bad images are refused before the board is touched, and a
// PORT that the window would turn into COM1 is refused in the batch mode.
#include "batch_fixture.h"

#include <fstream>

namespace {

using namespace batchtest;

class BatchEvidence : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveAvrdude())
            GTEST_SKIP() << "avrdude is not installed";
        ASSERT_TRUE(bench.MakeNewImages());
        // The board holds an older firmware and EEPROM (seed 7) that a refused or
        // unproven write must leave as they are.
        state = MakeOldBoardState(bench);
        ASSERT_FALSE(state.empty());
        ASSERT_TRUE(bench.StartBoard(sim, "board", {"--state", state}));
    }

    // Both memories of the board as they were before the run.
    ::testing::AssertionResult BoardUnchanged() {
        if (sim.Stop() != 0)
            return ::testing::AssertionFailure() << "the simulated board did not end cleanly";
        const auto flash = DumpHolds(bench / "board-flash.bin", bench / "old-flash.bin");
        if (!flash)
            return flash;
        return DumpHolds(bench / "board-eeprom.bin", bench / "old-eeprom.bin");
    }

    Bench bench;
    std::string state;
    SimProcess sim;
};

// Settings that run avrdude to exit 0 without writing, and stand-ins that exit 0
// and prove nothing: each is "Write Error!!" with a note that says what was
// missing. "{bin}" is a folder put first on PATH, with the stand-in "avrdude".
struct UnprovenCase {
    const char* name;
    const char* options;   // FLASH_OP, then EEPROM_OP (with -D); nullptr: the defaults
    const char* standIn;   // body of a stand-in avrdude; nullptr: the real one
    const char* note;      // a piece of the log note
};

// Settings without -U, which made avrdude read the signature and exit with 0, are
// refused before the board is touched now (batch_checked_test.cpp).
// clang-format off
const UnprovenCase kUnproven[] = {
    {"StandInSaysNothing", nullptr, "exit 0",
     "but its output does not show the flash written whole (122880 data bytes in new-flash.hex): "
     "no \"122880 bytes of flash written\"; no complete \"Writing | \" row before it; "
     "no \"122880 bytes of flash verified\" after it."},
    // The lines of a write, but of fewer bytes than the image holds.
    {"StandInWritesTooFew", nullptr,
     "printf 'Writing | ################################################## | 100%% 0.07s\\n\\n"
     "avrdude: 48000 bytes of flash written\\n'; "
     "printf 'Reading | ################################################## | 100%% 0.07s\\n\\n"
     "avrdude: 48000 bytes of flash verified\\n'; exit 0",
     "\"48000 bytes of flash written\" instead of \"122880 bytes of flash written\""},
    // The count without its row: a write that stopped halfway and said so anyway.
    {"StandInWithoutRow", nullptr,
     "printf 'Writing | ######## | 100%% 0.07s\\n\\navrdude: 122880 bytes of flash written\\n"
     "avrdude: 122880 bytes of flash verified\\n'; exit 0",
     "no complete \"Writing | \" row before it"},
    // Lines avrdude never prints so: the read-back before the write, a mismatch
    // beside a full count, the counts without avrdude's own prefix.
    {"StandInVerifiesBeforeItWrites", nullptr,
     "printf 'avrdude: 122880 bytes of flash verified\\n"
     "Writing | ################################################## | 100%% 0.07s\\n\\n"
     "avrdude: 122880 bytes of flash written\\n'; exit 0",
     "it says the flash was verified before it says it was written"},
    {"StandInMismatchBesideAFullCount", nullptr,
     "printf 'Writing | ################################################## | 100%% 0.07s\\n\\n"
     "avrdude: 122880 bytes of flash written\\navrdude warning: verification mismatch\\n"
     "avrdude: 122880 bytes of flash verified\\n'; exit 0",
     "it says \"avrdude warning: verification mismatch\""},
    {"StandInWithoutPrefix", nullptr,
     "printf 'Writing | ################################################## | 100%% 0.07s\\n\\n"
     "122880 bytes of flash written\\n122880 bytes of flash verified\\n'; exit 0",
     "no \"122880 bytes of flash written\""},
};
// clang-format on

void PrintTo(const UnprovenCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchUnproven : public BatchEvidence, public ::testing::WithParamInterface<UnprovenCase> {};

TEST_P(BatchUnproven, ExitZeroWithoutEvidenceIsAWriteError) {
    const UnprovenCase& c = GetParam();
    std::string ini = kIniWithImages;
    if (c.options != nullptr)
        ini = std::string("[SYSTEM]\r\nFLASH_OP=") + c.options + "\r\nEEPROM_OP=" + c.options + " -D\r\n" + ini;
    bench.WriteIni(ini);
    Launch launch = Args({"--batch", "--device", bench.InWork("board")});
    if (c.standIn != nullptr) {
        const std::string bin = bench / "bin";
        std::filesystem::create_directory(bin);
        std::ofstream(bin + "/avrdude") << "#!/bin/sh\n" << c.standIn << "\n";
        std::filesystem::permissions(bin + "/avrdude", std::filesystem::perms::owner_all);
        launch.path = bin + ":" + launch.path;
    }

    const Outcome run = bench.Run(launch);
    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(run.status, 6) << run.out << run.err;
    EXPECT_NE(run.err.find("kzbwriter: ERROR!!: Write Error!!\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("SUCCESS"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("  | kzbwriter: the programmer exited with 0, but"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.note), std::string::npos) << run.out;
    EXPECT_EQ(LinesWith(run.out, "summary: "), std::vector<std::string>{"failed; verification: not shown"})
        << run.out;
    EXPECT_EQ(LinesWith(run.out, "stage: EEPROM"), std::vector<std::string>{}) << "no EEPROM pass after a failed flash";
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_FALSE(DumpHolds(bench / "board-flash.bin", bench.images.flashBin));
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchUnproven, ::testing::ValuesIn(kUnproven),
                         [](const auto& info) { return std::string(info.param.name); });

// Images avrdude would start on and then fail or cut short: refused with exit 3
// before the board is touched, so a board holding a good image keeps it (avrdude
// erases the flash before it finds out that its file is bad).
struct BadImageCase {
    const char* name;
    bool flash;          // which image is spoilt
    const char* reason;  // the second line of the message
};

// Each spoils the new image of kzb-make-images (16-byte rows, 04 records at 64 KiB).
std::string Spoil(const std::string& name, const std::string& text) {
    if (name == "BadChecksum") { // the last digit of row 1000's checksum
        size_t at = 0;
        for (int i = 0; i < 1000; ++i)
            at = text.find('\n', at) + 1;
        const size_t end = text.find('\n', at);
        std::string out = text;
        out[end - 1] = out[end - 1] == '0' ? '1' : '0';
        return out;
    }
    if (name == "NoEndRecord") // cut on a line boundary: what avrdude writes as far as it goes
        return text.substr(0, text.find(":00000001FF"));
    if (name == "FlashTooLarge") // one row at 0x20000, past the 128 KiB flash
        return text.substr(0, text.find(":00000001FF")) + ":020000040002F8\n:0100000055AA\n:00000001FF\n";
    if (name == "EepromTooLarge") // one row at 0x1000, past the 4 KiB EEPROM
        return text.substr(0, text.find(":00000001FF")) + ":01100000AA45\n:00000001FF\n";
    return text;
}

// clang-format off
const BadImageCase kBadImages[] = {
    {"BadChecksum", true, "not a valid Intel HEX image for the flash: line 1001: checksum mismatch"},
    {"NoEndRecord", true, "not a valid Intel HEX image for the flash: no end-of-file record (the file may be cut short)"},
    {"FlashTooLarge", true, "not a valid Intel HEX image for the flash: line 7683: data up to address 0x20000 lies "
                            "outside the memory (131072 bytes)"},
    {"EepromTooLarge", false, "not a valid Intel HEX image for the EEPROM: line 257: data up to address 0x01000 lies "
                              "outside the memory (4096 bytes)"},
};
// clang-format on

void PrintTo(const BadImageCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchBadImage : public BatchEvidence, public ::testing::WithParamInterface<BadImageCase> {};

TEST_P(BatchBadImage, RefusedBeforeTheBoardIsTouched) {
    const BadImageCase& c = GetParam();
    const std::string file = c.flash ? "new-flash.hex" : "new-eeprom.hex";
    const std::string text = ReadText(bench.InWork(file));
    const std::string spoilt = Spoil(c.name, text);
    ASSERT_NE(spoilt, text);
    std::ofstream(bench.InWork(file), std::ios::binary | std::ios::trunc) << spoilt;
    bench.WriteIni(kIniWithImages);
    const auto before = Snapshot(bench.Work());

    for (const char* pass : {"--flash-only", "--eeprom-only", ""}) {
        SCOPED_TRACE(pass);
        Launch launch = Args({"--batch", "--device", bench.InWork("board")});
        if (*pass != '\0')
            launch.args.push_back(pass);
        const Outcome run = bench.Run(launch);
        ASSERT_TRUE(run.exited) << run.out;
        EXPECT_EQ(run.status, 3) << run.out << run.err;
        EXPECT_EQ(run.err, "kzbwriter: Error!!: File Error:[" + file + "]\n" + c.reason + "\n");
        EXPECT_EQ(run.out.find("avrdude"), std::string::npos) << run.out;
    }
    EXPECT_EQ(Snapshot(bench.Work()), before);
    EXPECT_EQ(ProbeBoard(bench.InWork("board")), 1) << "the board should still run its firmware";
    EXPECT_TRUE(BoardUnchanged());
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchBadImage, ::testing::ValuesIn(kBadImages),
                         [](const auto& info) { return std::string(info.param.name); });

// A PORT that the window's rule turns into COM1 names another board in the batch
// mode: refused with status 2, pointing at --port, and COM1 is left alone. --port
// reaches the same number.
TEST_F(BatchEvidence, PortOutsideOneToTenIsAUsageErrorButPortOptionWorks) {
    SimProcess second;
    ASSERT_TRUE(bench.StartBoard(second, "board11"));
    for (const char* port : {"11", "0", "-3"}) {
        SCOPED_TRACE(port);
        bench.WriteIni(std::string("[SYSTEM]\r\nPORT=") + port + "\r\n" + kIniWithImages +
                       "[PORTS]\r\nCOM1=" + bench.InWork("board") + "\r\nCOM11=" + bench.InWork("board11") + "\r\n");
        const Outcome run = bench.Run(Args({"--batch"}));
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_NE(run.err.find(std::string("PORT=") + port), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("--port"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    const Outcome run = bench.Run(Args({"--batch", "--port", "11"}));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.rfind("COM11 = " + bench.InWork("board11") + "\n", 0), 0u) << run.out;
    EXPECT_TRUE(BoardUnchanged()) << "COM1's board was written";
    EXPECT_EQ(second.Stop(), 0);
    EXPECT_TRUE(bench.Written("board11"));
}

} // namespace
