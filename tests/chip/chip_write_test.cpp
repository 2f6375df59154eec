// The writer with the real avrdude on the emulated chip (kzb-board-chip): an
// ATmega128 running a third-party STK500v1 boot loader, so that what the writer
// does is checked against a loader that is not our own reading of the protocol.
// The memories are compared from the chip's own dumps.
#include <csignal>

#include "chip_fixture.h"

namespace {

using namespace chiptest;

class ChipWrite : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveAvrdude())
            GTEST_SKIP() << "avrdude is not installed";
        bench.WriteIni(kIniWithImages);
    }

    // The images the writer writes ("new", seed 1) and the ones the board holds
    // before ("old", seed 2), of the given sizes.
    void MakeImages(size_t flashSize = kFlashImageSize, size_t eepromSize = kEepromImageSize) {
        ASSERT_TRUE(MakeChipImages(bench.Work(), "new", 1, bench.images, flashSize, eepromSize));
        ASSERT_TRUE(MakeChipImages(bench.Root(), "old", 2, old, flashSize, eepromSize));
    }

    std::vector<std::string> Holding(const Images& images, std::vector<std::string> more = {"--instant-nvm"}) const {
        more.insert(more.end(), {"--flash-image", images.flashBin, "--eeprom-image", images.eepromBin});
        return more;
    }

    Outcome Write(const std::string& board, std::vector<std::string> more = {}) const {
        std::vector<std::string> args{"--batch", "--device", bench.InWork(board)};
        args.insert(args.end(), more.begin(), more.end());
        return bench.Run(Args(args));
    }

    Bench bench;
    Images old;
};

// A complete write starting from the application, 120 KiB of flash and 4 KiB of
// EEPROM: the writer brings up the boot loader with "#", writes both, and the new
// application runs afterwards; the boot section stays as it was.
TEST_F(ChipWrite, CompleteWriteFromTheApplication) {
    MakeImages();
    SimProcess chip;
    ASSERT_TRUE(StartChip(bench, chip, "board", Holding(old)));
    const std::vector<uint8_t> oldFlash = FileBytes(old.flashBin), newFlash = FileBytes(bench.images.flashBin);
    ASSERT_NE(Slice(oldFlash, kTagAddress, 16), Slice(newFlash, kTagAddress, 16));
    ASSERT_EQ(AskTag(bench.InWork("board")), Slice(oldFlash, kTagAddress, 16)) << "the old application runs";

    const Outcome run = Write("board");
    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(AwaitApplication(bench.InWork("board")), 1);
    EXPECT_EQ(AskTag(bench.InWork("board")), Slice(newFlash, kTagAddress, 16)) << "the new application runs";

    EXPECT_EQ(chip.Stop(), 0);
    EXPECT_TRUE(FlashHolds(bench / "board-flash.bin", bench.images.flashBin));
    EXPECT_EQ(FileBytes(bench / "board-eeprom.bin"), FileBytes(bench.images.eepromBin));
}

// The chip's boot loader erases nothing on avrdude's chip erase, as no boot loader
// can: an image that ends in 0xFF bytes must have them written, or the board keeps
// the old bytes there. With the read-back that was a verification mismatch; without
// it, a success on a board that does not hold the image.
TEST_F(ChipWrite, TrailingErasedBytesOfTheImageAreWritten) {
    MakeImages();
    std::vector<uint8_t> flash = FileBytes(bench.images.flashBin);
    std::fill(flash.end() - 1024, flash.end(), 0xFF); // its last four pages
    std::string error;
    ASSERT_TRUE(kzbsim::SaveImageFile(bench.images.flashHex, flash, error)) << error;
    ASSERT_TRUE(kzbsim::SaveImageFile(bench.images.flashBin, flash, error)) << error;
    for (const char* flashOp : {"-p m128 -c stk500v1 -V -U", "-p m128 -c stk500v1 -U"}) {
        SCOPED_TRACE(flashOp);
        bench.WriteIni(std::string("[SYSTEM]\r\nFLASH_OP=") + flashOp + "\r\n" + kIniWithImages);
        SimProcess chip;
        ASSERT_TRUE(StartChip(bench, chip, "board", Holding(old)));
        const Outcome run = Write("board", {"--flash-only"});
        ASSERT_TRUE(run.exited) << run.out;
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(chip.Stop(), 0);
        EXPECT_TRUE(FlashHolds(bench / "board-flash.bin", bench.images.flashBin));
    }
}

// What the chip lacks is all it takes: the EEPROM pass writes only the pages that
// differ and avrdude compares the whole image; with --changed-only the flash pass
// writes only the flash pages that differ, without erasing the chip. The chip
// counts every EEPROM byte and flash page it programs.
TEST_F(ChipWrite, TakesOnlyWhatItLacks) {
    MakeImages();
    const std::vector<uint8_t> newFlash = FileBytes(bench.images.flashBin), newEeprom = FileBytes(bench.images.eepromBin);
    std::vector<uint8_t> twoPages = newFlash, oneByte = newEeprom;
    twoPages[0x1000] ^= 0x5A;
    twoPages[0x1D000] ^= 0x5A;
    oneByte[0x345] ^= 0x5A;
    const struct {
        const char* name;
        std::vector<uint8_t> flash, eeprom; // what the chip holds before
        std::vector<std::string> args;
        long eepromWrites, pageWrites;
        const char* summary;
    } cases[] = {
        {"the same EEPROM", newFlash, newEeprom, {"--eeprom-only"}, 0, 0, "summary: unchanged; verification: on"},
        {"one EEPROM byte differs", newFlash, oneByte, {"--eeprom-only"}, 8, 0, "summary: written; verification: on"},
        {"both held, --changed-only", newFlash, newEeprom, {"--changed-only"}, 0, 0,
         "summary: unchanged; verification: on"},
        {"two flash pages differ, --changed-only", twoPages, newEeprom, {"--changed-only"}, 0, 2,
         "summary: written; verification: on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        ASSERT_TRUE(kzbsim::SaveImageFile(bench / "start-flash.bin", c.flash, error)) << error;
        ASSERT_TRUE(kzbsim::SaveImageFile(bench / "start-eeprom.bin", c.eeprom, error)) << error;
        SimProcess chip;
        ASSERT_TRUE(StartChip(bench, chip, "board",
                              {"--instant-nvm", "--flash-image", bench / "start-flash.bin", "--eeprom-image",
                               bench / "start-eeprom.bin"}));
        const Outcome run = Write("board", c.args);
        ASSERT_TRUE(run.exited) << run.out;
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(run.out.ends_with(std::string(c.summary) + "\n")) << run.out;
        EXPECT_EQ(chip.Stop(), 0);
        const ChipCounts counts = CountsOf(ReadText(bench / "board.err"));
        EXPECT_EQ(counts.eepromWrites, c.eepromWrites);
        EXPECT_EQ(counts.pageWrites, c.pageWrites);
        EXPECT_TRUE(FlashHolds(bench / "board-flash.bin", bench.images.flashBin));
        EXPECT_EQ(FileBytes(bench / "board-eeprom.bin"), newEeprom);
        std::filesystem::remove(bench / "board.err");
    }
}

// avrdude alone, without the writer: once the application has handed over to the
// boot loader ('#'), a 120 KiB flash image and a 4 KiB EEPROM image written by
// avrdude give dumps equal to the images, the boot section untouched.
TEST_F(ChipWrite, AvrdudeAloneWritesBothMemories) {
    MakeImages();
    SimProcess chip;
    ASSERT_TRUE(StartChip(bench, chip, "board", Holding(old)));
    ASSERT_EQ(AwaitApplication(bench.InWork("board")), 1) << "the application answers";
    {
        PtyClient client(bench.InWork("board"));
        ASSERT_TRUE(client.IsOpen() && client.Send({'#'}));
    }
    const ChildEnd run = RunAvrdude({"-p", "m128", "-c", "stk500v1", "-b", "115200", "-D", "-U",
                                     "flash:w:" + bench.images.flashHex + ":i", "-U",
                                     "eeprom:w:" + bench.images.eepromHex + ":i"},
                                    bench.InWork("board"), bench / "avrdude.log");
    ASSERT_TRUE(run.exited) << ReadText(bench / "avrdude.log");
    EXPECT_EQ(run.status, 0) << ReadText(bench / "avrdude.log");
    EXPECT_EQ(chip.Stop(), 0);
    EXPECT_TRUE(FlashHolds(bench / "board-flash.bin", bench.images.flashBin));
    EXPECT_EQ(FileBytes(bench / "board-eeprom.bin"), FileBytes(bench.images.eepromBin));
}

// --verify-only writes nothing and tells an equal board (0) from one that differs
// in a single flash or EEPROM byte (9).
TEST_F(ChipWrite, VerifyOnlyTellsEqualFromOneByteDifferent) {
    MakeImages(16 * 1024, 512);
    struct Case {
        const char* name;
        const std::string* file; // the memory whose byte differs; nullptr: none
        size_t at;
        int status;
    } const cases[] = {{"equal", nullptr, 0, 0},
                       {"flash byte", &bench.images.flashBin, 9000, 9},
                       {"EEPROM byte", &bench.images.eepromBin, 300, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Images held = bench.images;
        if (c.file != nullptr) {
            std::vector<uint8_t> bytes = FileBytes(*c.file);
            bytes[c.at] ^= 0x01;
            const std::string changed = bench / "changed.bin";
            std::string error;
            ASSERT_TRUE(kzbsim::SaveImageFile(changed, bytes, error)) << error;
            (c.file == &bench.images.flashBin ? held.flashBin : held.eepromBin) = changed;
        }
        SimProcess chip;
        ASSERT_TRUE(StartChip(bench, chip, "board", Holding(held)));
        const Outcome run = Write("board", {"--verify-only"});
        ASSERT_TRUE(run.exited) << run.out;
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_EQ(chip.Stop(), 0);
        const ChipCounts counts = CountsOf(ReadText(bench / "board.err"));
        EXPECT_EQ(counts.eepromWrites + counts.pageErases + counts.pageWrites, 0) << ReadText(bench / "board.err");
        std::filesystem::remove(bench / "board.err");
    }
}

// What --read-flash and --read-eeprom save is what the chip holds, boot loader
// included.
TEST_F(ChipWrite, ReadsEqualTheChipsDumps) {
    MakeImages(16 * 1024, 512);
    SimProcess chip;
    ASSERT_TRUE(StartChip(bench, chip, "board", Holding(bench.images)));
    const std::string flashFile = bench / "read-flash.bin", eepromFile = bench / "read-eeprom.bin";
    const Outcome run = Write("board", {"--read-flash", flashFile, "--read-eeprom", eepromFile});
    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(chip.Stop(), 0);
    for (const auto& [read, dump] : {std::pair{flashFile, bench / "board-flash.bin"},
                                     std::pair{eepromFile, bench / "board-eeprom.bin"}}) {
        const std::vector<uint8_t> got = FileBytes(read), held = FileBytes(dump);
        ASSERT_FALSE(got.empty()) << read;
        // avrdude leaves trailing erased bytes out of a raw file.
        EXPECT_EQ(Slice(got, 0, held.size()), held) << read;
    }
}

// --serial-at: the number lands in the chip's EEPROM, least significant byte
// first, beside the image.
TEST_F(ChipWrite, SerialNumberLandsInTheEeprom) {
    MakeImages(16 * 1024, 4000);
    SimProcess chip;
    ASSERT_TRUE(StartChip(bench, chip, "board", Holding(old)));
    const Outcome run = Write("board", {"--serial-at", "0xFA0", "--serial-first", "500", "--records",
                                        bench / "records.sqlite"});
    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(chip.Stop(), 0);
    const std::vector<uint8_t> eeprom = FileBytes(bench / "board-eeprom.bin");
    EXPECT_EQ(Slice(eeprom, 0, 4000), FileBytes(bench.images.eepromBin));
    EXPECT_EQ(Slice(eeprom, 4000, 4), (Bytes{0xF4, 0x01, 0x00, 0x00})) << "500, least significant byte first";
    EXPECT_TRUE(FlashHolds(bench / "board-flash.bin", bench.images.flashBin));
}

// Power cut in the middle of the flash pass (the chip's process killed): the
// writer fails, and the next write, on the chip with what it held at the cut,
// recovers the board.
TEST_F(ChipWrite, WriteAfterPowerCutRecoversTheBoard) {
    MakeImages(64 * 1024, kEepromImageSize);
    const std::string state = bench / "state";
    const std::vector<uint8_t> newFlash = FileBytes(bench.images.flashBin);
    {
        SimProcess chip;
        ASSERT_TRUE(StartChip(bench, chip, "board", Holding(old, {"--instant-nvm", "--state", state})));
        Launch launch = Args({"--batch", "--device", bench.InWork("board")}, bench.Work());
        launch.env = {{"KZB_SILENCE_LIMIT_MS", "5000"}, {"KZB_MARK_LIMIT_MS", "5000"}};
        const pid_t writer = StartWriter(launch, bench / "cut.out", bench / "cut.err");
        // Cut once the page at 32 KiB has the new bytes: half the image is written.
        const auto start = Clock::now();
        while (MsSince(start) < 60000 &&
               Slice(FileBytes(state + "/flash.bin"), 0x8000, 256) != Slice(newFlash, 0x8000, 256))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kill(chip.Pid(), SIGKILL);
        chip.AwaitExit(5000);
        const Outcome cut = FinishWriter(writer, bench / "cut.out", bench / "cut.err");
        ASSERT_TRUE(cut.exited) << cut.out;
        EXPECT_NE(cut.status, 0) << cut.out << cut.err;
        const std::vector<uint8_t> atCut = FileBytes(state + "/flash.bin");
        ASSERT_EQ(Slice(atCut, 0x8000, 256), Slice(newFlash, 0x8000, 256)) << cut.out << cut.err;
        ASSERT_NE(Slice(atCut, 0, newFlash.size()), newFlash) << "the cut came after the whole flash pass";
    }
    SimProcess chip;
    ASSERT_TRUE(StartChip(bench, chip, "board", {"--instant-nvm", "--state", state}));
    const Outcome run = Write("board");
    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(chip.Stop(), 0);
    EXPECT_TRUE(FlashHolds(bench / "board-flash.bin", bench.images.flashBin));
    EXPECT_EQ(FileBytes(bench / "board-eeprom.bin"), FileBytes(bench.images.eepromBin));
}

// A station of two chips written at once.
TEST_F(ChipWrite, StationOfTwoChips) {
    MakeImages(16 * 1024, 512);
    SimProcess chips[2];
    ASSERT_TRUE(StartChip(bench, chips[0], "c0", Holding(old)));
    ASSERT_TRUE(StartChip(bench, chips[1], "c1", Holding(old)));
    const Outcome run = bench.Run(
        Args({"--batch", "--port", "5,6", "--device", bench.InWork("c0"), "--device", bench.InWork("c1")}));
    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (int i = 0; i < 2; ++i) {
        const std::string name = "c" + std::to_string(i);
        EXPECT_EQ(AwaitApplication(bench.InWork(name)), 1) << name;
        EXPECT_EQ(chips[i].Stop(), 0);
        EXPECT_TRUE(FlashHolds(bench / (name + "-flash.bin"), bench.images.flashBin)) << name;
        EXPECT_EQ(FileBytes(bench / (name + "-eeprom.bin")), Slice(FileBytes(bench.images.eepromBin), 0, 4096))
            << name;
    }
}

// With the datasheet's programming times the chip keeps its busy flags set while
// it writes: a complete write then takes at least the EEPROM's 4096 x 8.5 ms and
// the flash's 480 x (4.5 + 4.5) ms, and every byte and page is written once.
// About 75 s: left out of the sanitizer build, which runs the same chip code.
TEST_F(ChipWrite, DatasheetProgrammingTimes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a 75 s write: run in the normal build only";
#endif
    MakeImages();
    SimProcess chip;
    ASSERT_TRUE(StartChip(bench, chip, "board", Holding(old, {})));
    const auto start = Clock::now();
    const Outcome run = Write("board");
    const int64_t elapsedMs = MsSince(start);
    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_GE(elapsedMs, 4096 * 85 / 10 + 480 * 9) << "the programming times were not charged";
    EXPECT_EQ(chip.Stop(), 0);
    const ChipCounts counts = CountsOf(ReadText(bench / "board.err"));
    EXPECT_EQ(counts.eepromWrites, 4096);
    EXPECT_EQ(counts.pageErases, 480);
    EXPECT_EQ(counts.pageWrites, 480);
    EXPECT_TRUE(FlashHolds(bench / "board-flash.bin", bench.images.flashBin));
    EXPECT_EQ(FileBytes(bench / "board-eeprom.bin"), FileBytes(bench.images.eepromBin));
}

} // namespace
