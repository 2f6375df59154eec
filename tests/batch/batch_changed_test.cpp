// Writes only what the board lacks, with the real avrdude against the simulated
// board: the EEPROM pass reads the board's EEPROM first and writes only the pages
// that differ, then avrdude compares the whole image; with --changed-only the flash
// pass does the same with its pages. What the board took is counted by the
// simulator itself (--stats), what it holds afterwards by its memory dumps.
#include "batch_fixture.h"

#include <algorithm>
#include <fstream>
#include <regex>

#include "ihex.h"
#include "image_file.h"

namespace {

using namespace batchtest;

// The simulator's count of what its boot loader wrote, from the end of its --stats
// line: EEPROM bytes and 256-byte flash pages; -1 when missing.
struct Took {
    long long eepromBytes = -1, flashPages = -1;
};
Took TookIn(const std::string& simErr) {
    std::smatch m;
    const std::regex stats("(\\d+) EEPROM bytes written, (\\d+) flash pages written");
    if (!std::regex_search(simErr, m, stats))
        return {};
    return {std::stoll(m[1]), std::stoll(m[2])};
}

// A raw memory of size bytes: the first bytes from a file, the rest erased.
std::string RawMemory(const std::string& from, size_t size) {
    std::string bytes = ReadText(from);
    bytes.resize(size, '\xFF');
    return bytes;
}

void SaveBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// What the board holds before the write, in terms of the new images (seed 1) and an
// older release (seed 3).
enum class Holds { NewImage, OldImage, Erased };

struct DiffersCase {
    const char* name;
    Holds flash, eeprom;
    std::vector<size_t> eepromChanged; // addresses whose byte differs from what the board holds otherwise
    std::vector<size_t> flashChanged;
    std::vector<std::string> args;     // after --batch --device BOARD
    long long eepromBytes;             // the simulator's count; -1: not looked at
    long long flashPages;
    const char* eepromLine;            // the summary's "eeprom bytes written" line, after the label
    const char* summary;
};

// clang-format off
const DiffersCase kDiffersCases[] = {
    // The usual update: a new flash, the same EEPROM. The EEPROM pass only compares.
    {"EepromHeldAlready", Holds::OldImage, Holds::NewImage, {}, {}, {}, 0, 480,
     "0 of the image's 4096 (the board held it; the whole image was verified)", "written; verification: on"},
    // One byte differs: its page of 8 bytes is written, nothing else.
    {"OneEepromByteDiffers", Holds::OldImage, Holds::NewImage, {0x123}, {}, {}, 8, 480,
     "8 of the image's 4096 (the board held the rest; the whole image was verified)", "written; verification: on"},
    // Two bytes of one page, and one of another.
    {"ThreeBytesInTwoPages", Holds::OldImage, Holds::NewImage, {0x200, 0x207, 0xFFF}, {}, {}, 16, 480,
     "16 of the image's 4096 (the board held the rest; the whole image was verified)", "written; verification: on"},
    // Without the read-back the EEPROM is still compared whole: its skipped bytes
    // are proven by nothing else.
    {"NoReadBackStillComparesTheEeprom", Holds::OldImage, Holds::NewImage, {0x123}, {}, {"--no-verify"}, 8, 480,
     "8 of the image's 4096 (the board held the rest; the whole image was verified)",
     "written; verification: flash off (-V), EEPROM on"},
    // A pass of its own reads the EEPROM in a run of its own; an erased one, whole.
    {"EepromOnlyOnAnErasedEeprom", Holds::NewImage, Holds::Erased, {}, {}, {"--eeprom-only"}, 4096, 0,
     "4096 of the image's 4096", "written; verification: on"},
    // A factory board: everything differs, and is written as before.
    {"ErasedEeprom", Holds::Erased, Holds::Erased, {}, {}, {}, 4096, 480, "4096 of the image's 4096",
     "written; verification: on"},
    // --changed-only: a board holding both images is left unwritten.
    {"ChangedOnlyBoardHoldsBoth", Holds::NewImage, Holds::NewImage, {}, {}, {"--changed-only"}, 0, 0,
     "0 of the image's 4096 (the board held it; the whole image was verified)", "unchanged; verification: on"},
    // Two flash pages differ: those two are written, without a chip erase.
    {"ChangedOnlyTwoPages", Holds::NewImage, Holds::NewImage, {}, {0x100, 0x1DFFF}, {"--changed-only"}, 0, 2,
     "0 of the image's 4096 (the board held it; the whole image was verified)", "written; verification: on"},
    // Another release: every page that differs is written.
    {"ChangedOnlyOtherRelease", Holds::OldImage, Holds::NewImage, {}, {}, {"--changed-only"}, 0, 480,
     "0 of the image's 4096 (the board held it; the whole image was verified)", "written; verification: on"},
};
// clang-format on

void PrintTo(const DiffersCase& c, std::ostream* os) { *os << c.name; }

class WriteWhatDiffers : public ::testing::TestWithParam<DiffersCase> {
protected:
    void SetUp() override {
        if (!HaveAvrdude())
            GTEST_SKIP() << "avrdude is not installed";
        ASSERT_TRUE(bench.MakeNewImages());
        ASSERT_TRUE(MakeImages(bench.Root(), "old", 3, old));
        bench.WriteIni(kIniWithImages);
    }

    std::string Holding(Holds holds, const std::string& newBin, const std::string& oldBin, size_t size,
                        const std::vector<size_t>& changed, const std::string& name) {
        std::string bytes = holds == Holds::NewImage   ? RawMemory(newBin, size)
                            : holds == Holds::OldImage ? RawMemory(oldBin, size)
                                                       : std::string(size, '\xFF');
        for (size_t at : changed)
            bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
        const std::string path = bench / name;
        SaveBytes(path, bytes);
        return path;
    }

    Bench bench;
    Images old;
};

TEST_P(WriteWhatDiffers, TheBoardTakesOnlyWhatItLacks) {
    const DiffersCase& c = GetParam();
    const std::string flash = Holding(c.flash, bench.images.flashBin, old.flashBin, kFlashBytes, c.flashChanged, "start-flash.bin");
    const std::string eeprom =
        Holding(c.eeprom, bench.images.eepromBin, old.eepromBin, kEepromBytes, c.eepromChanged, "start-eeprom.bin");
    SimProcess sim;
    ASSERT_TRUE(bench.StartBoard(sim, "board", {"--flash-image", flash, "--eeprom-image", eeprom, "--stats"}));
    std::vector<std::string> args{"--batch", "--device", bench.InWork("board")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = bench.Run(Args(args));
    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(LinesWith(run.out, "eeprom bytes written: "), std::vector<std::string>{c.eepromLine}) << run.out;
    EXPECT_TRUE(run.out.ends_with(std::string("summary: ") + c.summary + "\n")) << run.out;
    // The message says "rewritten" only when something was.
    EXPECT_EQ(run.err, std::string("kzbwriter: SUCCESS: ") +
                           (std::string_view(c.summary).starts_with("unchanged")
                                ? "KZBはすでに同じ内容のため、書き換えませんでした。\n"
                                : "KZBの書き換えが正常に終了しました！\n"));
    // The stage says what the EEPROM pass does: compare only, or write.
    const std::vector<std::string> stages = LinesWith(run.out, "stage: ");
    const bool compares = std::find(stages.begin(), stages.end(), "EEPROM照合") != stages.end();
    const bool writes = std::find(stages.begin(), stages.end(), "EEPROM書込み") != stages.end();
    EXPECT_EQ(compares, c.eepromBytes == 0) << run.out;
    EXPECT_EQ(writes, c.eepromBytes > 0) << run.out;
    EXPECT_EQ(sim.Stop(), 0);
    const Took took = TookIn(ReadText(bench / "board.err"));
    EXPECT_EQ(took.eepromBytes, c.eepromBytes);
    EXPECT_EQ(took.flashPages, c.flashPages);
    EXPECT_TRUE(bench.Written("board"));
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteWhatDiffers, ::testing::ValuesIn(kDiffersCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The first read only decides what to write; the comparison of the whole image
// proves the result. A line that corrupts one byte of that read, so that a byte
// the board lacks seems to be there, makes the write fail, not succeed.
TEST(WriteWhatDiffersMisread, ACorruptedFirstReadIsCaughtByTheComparison) {
    if (!HaveAvrdude())
        GTEST_SKIP() << "avrdude is not installed";
    Bench bench;
    ASSERT_TRUE(bench.MakeNewImages());
    bench.WriteIni(kIniWithImages);
    // The board lacks one bit of the image, at 0x123; the read misreads exactly it.
    std::string eeprom = RawMemory(bench.images.eepromBin, kEepromBytes);
    eeprom[0x123] = static_cast<char>(eeprom[0x123] ^ 0x01);
    SaveBytes(bench / "start-eeprom.bin", eeprom);
    SimProcess sim;
    ASSERT_TRUE(bench.StartBoard(sim, "board",
                                 {"--eeprom-image", bench / "start-eeprom.bin", "--misread-eeprom", "0x123", "--stats"}));
    const Outcome run = bench.Run(Args({"--batch", "--eeprom-only", "--device", bench.InWork("board")}));
    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(run.status, 6) << run.out << run.err;
    EXPECT_NE(run.err.find("kzbwriter: ERROR!!: Write Error!!"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("at addr 0x0123"), std::string::npos) << run.out;
    EXPECT_TRUE(run.out.ends_with("summary: failed; verification: not shown\n")) << run.out;
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_EQ(TookIn(ReadText(bench / "board.err")).eepromBytes, 0) << "the read made it look held";
}

// --changed-only skips the pages the first read found equal; the comparison of the
// whole image after the writes proves them. A read that misreads the one bit the
// board lacks must not end in "unchanged", verified, status 0.
TEST(WriteWhatDiffersMisread, ACorruptedFlashReadIsCaughtByTheComparison) {
    if (!HaveAvrdude())
        GTEST_SKIP() << "avrdude is not installed";
    Bench bench;
    ASSERT_TRUE(bench.MakeNewImages());
    bench.WriteIni(kIniWithImages);
    std::string flash = RawMemory(bench.images.flashBin, kFlashBytes);
    flash[0x1234] = static_cast<char>(flash[0x1234] ^ 0x01);
    SaveBytes(bench / "start-flash.bin", flash);
    SimProcess sim;
    ASSERT_TRUE(bench.StartBoard(sim, "board",
                                 {"--flash-image", bench / "start-flash.bin", "--eeprom-image", bench.images.eepromBin,
                                  "--misread-flash", "0x1234", "--stats"}));
    const Outcome run = bench.Run(Args({"--batch", "--changed-only", "--device", bench.InWork("board")}));
    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(run.status, 6) << run.out << run.err;
    EXPECT_NE(run.err.find("kzbwriter: ERROR!!: Write Error!!"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("at addr 0x1234"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("unchanged"), std::string::npos) << run.out;
    EXPECT_EQ(LinesWith(run.out, "summary: "), std::vector<std::string>{"failed; verification: not shown"}) << run.out;
    EXPECT_EQ(sim.Stop(), 0);
}

// Under -q avrdude prints no progress rows, but still its byte counts: the pages
// written and the whole comparison prove the pass without them.
TEST(WriteWhatDiffersQuiet, QuietOptionsStillProveThePagesAndTheComparison) {
    if (!HaveAvrdude())
        GTEST_SKIP() << "avrdude is not installed";
    Bench bench;
    ASSERT_TRUE(bench.MakeNewImages());
    bench.WriteIni("[SYSTEM]\r\nFLASH_OP=-p m128 -c stk500v1 -q -U\r\n[FILE]\r\nFLUSH_FILE=new-flash.hex\r\n"
                   "EEPROM_FILE=new-eeprom.hex\r\n");
    std::string flash = RawMemory(bench.images.flashBin, kFlashBytes);
    flash[0x4321] = static_cast<char>(flash[0x4321] ^ 0x5A);
    SaveBytes(bench / "start-flash.bin", flash);
    SimProcess sim;
    ASSERT_TRUE(bench.StartBoard(sim, "board",
                                 {"--flash-image", bench / "start-flash.bin", "--eeprom-image", bench.images.eepromBin,
                                  "--stats"}));
    const Outcome run = bench.Run(Args({"--batch", "--changed-only", "--device", bench.InWork("board")}));
    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(LinesWith(run.out, "flash pages written: "),
              std::vector<std::string>{"1 (the board held the other 122624 bytes of the image; the whole image was verified)"})
        << run.out;
    EXPECT_EQ(LinesWith(run.out, "summary: "), std::vector<std::string>{"written; verification: on"}) << run.out;
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_EQ(TookIn(ReadText(bench / "board.err")).flashPages, 1);
    EXPECT_TRUE(bench.Written("board"));
}

// The pages written whole carry the board's own bytes where the image gives none
// (a gap in the image), in both memories: the board keeps them, and the comparison
// after the writes covers them too.
TEST(WriteWhatDiffersFill, WrittenPagesKeepTheBoardsOwnBytes) {
    if (!HaveAvrdude())
        GTEST_SKIP() << "avrdude is not installed";
    Bench bench;
    ASSERT_TRUE(bench.MakeNewImages());
    // The images with gaps: flash 0x1010..0x101F in the page from 0x1000, EEPROM
    // 0x104..0x10B across the pages from 0x100 and 0x108.
    struct Gap {
        Memory memory;
        std::string hex, bin;
        size_t from, to, changed;
    } gaps[] = {{Memory::Flash, bench.images.flashHex, bench.images.flashBin, 0x1010, 0x1020, 0x1000},
                {Memory::Eeprom, bench.images.eepromHex, bench.images.eepromBin, 0x104, 0x10C, 0x100}};
    std::string start[2];
    for (int k = 0; k < 2; ++k) {
        const Gap& g = gaps[k];
        std::vector<uint8_t> bytes;
        std::vector<bool> given;
        std::string error;
        ASSERT_TRUE(intelhex::ParseIntelHex(ReadText(g.hex), bytes, given, error)) << error;
        for (size_t i = g.from; i < g.to; ++i)
            given[i] = false;
        std::ofstream(g.hex, std::ios::binary | std::ios::trunc) << intelhex::FormatIntelHex(bytes, given);
        start[k] = RawMemory(g.bin, MemoryBytes(g.memory));
        for (size_t i = g.from; i < g.to; ++i)
            start[k][i] = static_cast<char>(0xA5); // the board's own, not the image's
        start[k][g.changed] = static_cast<char>(start[k][g.changed] ^ 0x5A); // its page differs
    }
    SaveBytes(bench / "start-flash.bin", start[0]);
    SaveBytes(bench / "start-eeprom.bin", start[1]);
    bench.WriteIni(kIniWithImages);
    SimProcess sim;
    ASSERT_TRUE(bench.StartBoard(sim, "board",
                                 {"--flash-image", bench / "start-flash.bin", "--eeprom-image", bench / "start-eeprom.bin",
                                  "--stats"}));
    const Outcome run = bench.Run(Args({"--batch", "--changed-only", "--device", bench.InWork("board")}));
    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(LinesWith(run.out, "summary: "), std::vector<std::string>{"written; verification: on"}) << run.out;
    EXPECT_EQ(sim.Stop(), 0);
    const Took took = TookIn(ReadText(bench / "board.err"));
    EXPECT_EQ(took.flashPages, 1);
    EXPECT_EQ(took.eepromBytes, 8);
    const std::string dumps[2] = {ReadText(bench / "board-flash.bin"), ReadText(bench / "board-eeprom.bin")};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(MemoryName(gaps[k].memory));
        std::string want = start[k];
        want[gaps[k].changed] = ReadText(gaps[k].bin)[gaps[k].changed];
        ASSERT_EQ(dumps[k].size(), want.size());
        for (size_t i = gaps[k].from - 16; i < gaps[k].to + 16; ++i)
            EXPECT_EQ(static_cast<uint8_t>(dumps[k][i]), static_cast<uint8_t>(want[i])) << "at " << i;
        EXPECT_TRUE(dumps[k] == want);
    }
    // The comparisons after the writes cover the written pages whole.
    EXPECT_NE(run.out.find("avrdude: 122880 bytes of flash verified"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("avrdude: 4092 bytes of eeprom verified"), std::string::npos) << run.out;
}

// A firmware that changes its EEPROM as it starts (a count of its starts): the
// flash pass's read of the EEPROM no longer tells what the board holds once the
// firmware has run, so the EEPROM pass reads it again before it decides. This
// board's loader starts the firmware after every run of avrdude, so that no read
// can decide: the whole image is written and compared.
TEST(WriteWhatDiffersStale, AFirmwareThatRanSinceTheReadMakesTheEepromReadAgain) {
    if (!HaveAvrdude())
        GTEST_SKIP() << "avrdude is not installed";
    Bench bench;
    ASSERT_TRUE(bench.MakeNewImages());
    bench.WriteIni(kIniWithImages);
    SimProcess sim;
    ASSERT_TRUE(bench.StartBoard(sim, "board",
                                 {"--eeprom-image", bench.images.eepromBin, "--quit-starts-firmware",
                                  "--firmware-counts-starts", "0x20", "--stats"}));
    const Outcome run = bench.Run(Args({"--batch", "--device", bench.InWork("board")}));
    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const std::vector<std::string> stages = LinesWith(run.out, "stage: ");
    EXPECT_NE(std::find(stages.begin(), stages.end(), "EEPROM読出し"), stages.end()) << run.out;
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_EQ(TookIn(ReadText(bench / "board.err")).eepromBytes, 4096);
    // The restart ran the firmware once more: its count is the image's plus one.
    std::string want = ReadText(bench.images.eepromBin);
    want[0x20] = static_cast<char>(want[0x20] + 1);
    EXPECT_EQ(ReadText(bench / "board-eeprom.bin"), want);
}

// A serial number is all that differs between boards of one series: only its page
// is written, and the rest of the EEPROM is the image, compared whole.
TEST(WriteWhatDiffersSerial, OnlyTheNumbersPageIsWritten) {
    if (!HaveAvrdude())
        GTEST_SKIP() << "avrdude is not installed";
    Bench bench;
    ASSERT_EQ(RunProgram({KZB_MAKE_IMAGES, "--eeprom-size", "4000", bench.InWork("new-flash.hex"),
                          bench.InWork("new-eeprom.hex")},
                         bench / "make.log", 10000)
                  .status,
              0);
    ASSERT_EQ(RunProgram({KZB_MAKE_IMAGES, "--eeprom-size", "4000", bench / "new-flash.bin", bench / "new-eeprom.bin"},
                         bench / "make.log", 10000)
                  .status,
              0);
    bench.WriteIni(kIniWithImages);
    // The board holds the image and the number of an earlier write at 0xFA0.
    std::string eeprom = RawMemory(bench / "new-eeprom.bin", kEepromBytes);
    eeprom.replace(0xFA0, 4, std::string("\x01\x02\x00\x00", 4));
    SaveBytes(bench / "start-eeprom.bin", eeprom);
    SimProcess sim;
    ASSERT_TRUE(bench.StartBoard(sim, "board",
                                 {"--flash-image", bench / "new-flash.bin", "--eeprom-image", bench / "start-eeprom.bin",
                                  "--stats"}));
    const Outcome run = bench.Run(Args({"--batch", "--device", bench.InWork("board"), "--serial-at", "0xFA0",
                                        "--serial-first", "700", "--records", bench / "records.sqlite"}));
    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(LinesWith(run.out, "eeprom bytes written: "),
              std::vector<std::string>{"8 of the image's 4004 (the board held the rest; the whole image was verified)"})
        << run.out;
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_EQ(TookIn(ReadText(bench / "board.err")).eepromBytes, 8);
    std::string want = RawMemory(bench / "new-eeprom.bin", kEepromBytes);
    want.replace(0xFA0, 4, std::string("\xBC\x02\x00\x00", 4)); // 700
    EXPECT_EQ(ReadText(bench / "board-eeprom.bin"), want);
}

} // namespace
