// The writer on the emulated chip behind a model of a USB serial adapter: an FTDI
// chip, whose latency timer holds short replies (16 ms unless its driver is asked
// for low latency; the driver stand-in plays ftdi_sio on the pseudo-terminal and
// keeps the timer in force where the chip's model reads it), and an adapter pulled
// out in the middle of a write and plugged in again.
#include "chip_fixture.h"
#include "fake_adapter.h"
#include "process_state.h"

namespace {

using namespace chiptest;

// The adapter model's count of transfers that the latency timer sent, by the
// timer's period in ms, from the chip's --stats.
std::map<int, long> ExpiriesOf(const std::string& err) {
    std::map<int, long> byPeriod;
    const size_t at = err.find("kzb-board-chip: adapter: ");
    const size_t open = at == std::string::npos ? at : err.find('(', at);
    const size_t close = open == std::string::npos ? open : err.find(')', open);
    if (close == std::string::npos)
        return byPeriod;
    std::stringstream list(err.substr(open + 1, close - open - 1));
    for (std::string part; std::getline(list, part, ',');) {
        long n = 0;
        int ms = 0;
        if (std::sscanf(part.c_str(), " %ld at %d ms", &n, &ms) == 2)
            byPeriod[ms] = n;
    }
    return byPeriod;
}

class ChipAdapter : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveAvrdude())
            GTEST_SKIP() << "avrdude is not installed";
        bench.WriteIni(kIniWithImages);
        ASSERT_TRUE(MakeChipImages(bench.Work(), "new", 1, bench.images, 16 * 1024, 512));
        ASSERT_TRUE(MakeChipImages(bench.Root(), "old", 2, old, 16 * 1024, 512));
    }

    std::vector<std::string> Holding(const Images& images, std::vector<std::string> more) const {
        more.insert(more.end(), {"--instant-nvm", "--flash-image", images.flashBin, "--eeprom-image", images.eepromBin});
        return more;
    }

    Bench bench;
    Images old;
};

// The program asks the driver for low latency while it holds the port, so the
// adapter's replies wait 1 ms instead of 16; the log says what it found and did,
// and the driver's own setting is back as it was afterwards. Told to leave it
// (KZB_KEEP_LATENCY), the replies wait the whole 16 ms and the log says what that
// costs and what to do.
TEST_F(ChipAdapter, TheProgramLowersTheAdaptersLatencyForTheWrite) {
    const struct {
        const char* name;
        bool keep;
        const char* says;
    } cases[] = {
        {"asked for low latency", false, "latency timer 16 ms before the write, 1 ms during it; low latency asked for"},
        {"KZB_KEEP_LATENCY", true, "ATTR{latency_timer}=\"1\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sysfs = bench / (c.keep ? "sys-keep" : "sys");
        SimProcess chip;
        // The stand-in tree is made once the chip's port exists; until then the
        // model runs with its 16 ms.
        std::filesystem::create_directories(sysfs);
        const std::string latencyFile =
            sysfs + "/devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB9/latency_timer";
        ASSERT_TRUE(StartChip(bench, chip, "board",
                              Holding(old, {"--adapter-latency-ms", "16", "--adapter-latency-file", latencyFile})));
        const stand_in::FakeAdapter adapter(sysfs, chip.Port());
        ASSERT_EQ(adapter.LatencyFile(), latencyFile);

        Launch launch = Args({"--batch", "--flash-only", "--device", bench.InWork("board")});
        launch.env = {{"KZB_SYSFS_ROOT", sysfs}, {"LD_PRELOAD", KZB_FAKE_SERIAL_DRIVER},
                      {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1"},
                      {"KZB_KEEP_LATENCY", c.keep ? "1" : ""}};
        const Outcome run = bench.Run(launch);
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("kzbwriter: COM1 (" + bench.InWork("board") +
                               "): USB serial adapter ftdi_sio, USB 0403:6001"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        EXPECT_EQ(adapter.LatencyMs(), 16) << "the driver's own setting is back";
        EXPECT_EQ(adapter.Flags(), 0);

        EXPECT_EQ(chip.Stop(), 0);
        const std::map<int, long> expiries = ExpiriesOf(ReadText(bench / "board.err"));
        const long at1 = expiries.count(1) ? expiries.at(1) : 0, at16 = expiries.count(16) ? expiries.at(16) : 0;
        if (c.keep) {
            EXPECT_EQ(at1, 0) << ReadText(bench / "board.err");
            EXPECT_GT(at16, 100) << ReadText(bench / "board.err");
        } else {
            EXPECT_GT(at1, 100) << ReadText(bench / "board.err");
            EXPECT_LE(at16, 2) << "replies held 16 ms while the program held the port\n" << ReadText(bench / "board.err");
        }
        EXPECT_TRUE(FlashHolds(bench / "board-flash.bin", bench.images.flashBin));
        std::filesystem::remove(bench / "board.err");
    }
}

// Pulled out in the middle of the flash pass: the write ends at once with the
// pull said, no avrdude holds on to the dead line, and once the adapter is plugged
// in again (a new device node, which the link follows as /dev/serial/by-id names
// do) a new write recovers the board. The pull broke off one of avrdude's commands,
// and the loader takes whatever comes next as the rest of it until no byte has
// come for about 12 s; then it starts the application, which the new write asks
// for the loader as usual. So the adapter comes back after 15 s here (a first
// write sooner would meet the loader still waiting: "Connect Error!!").
TEST_F(ChipAdapter, AWriteAfterTheAdapterIsPluggedInAgainRecoversTheBoard) {
    SimProcess chip;
    ASSERT_TRUE(StartChip(bench, chip, "board", Holding(old, {"--hangup-after", "20000", "--replug-after", "15000"})));
    const std::string board = bench.InWork("board");
    const auto start = Clock::now();
    const Outcome pulled = bench.Run(Args({"--batch", "--device", board}));
    ASSERT_TRUE(pulled.exited) << pulled.err;
    EXPECT_EQ(pulled.status, 6) << pulled.out << pulled.err;
    EXPECT_NE(pulled.err.find("kzbwriter: ERROR!!: Write Error!!\nthe adapter of COM1 (" + board + ") was unplugged\n"),
              std::string::npos)
        << pulled.err;
    EXPECT_LT(MsSince(start), 30000) << "the pull was not noticed at once";
    EXPECT_TRUE(ProcessesNaming("-P " + board).empty()) << "an avrdude on the pulled line runs on";

    ASSERT_TRUE(WaitUntil(
        [&] { return ReadText(bench / "board.err").find("plugged in again") != std::string::npos; },
        std::chrono::seconds(30), std::chrono::milliseconds(50)))
        << "the adapter did not come back";
    const Outcome again = bench.Run(Args({"--batch", "--device", board}));
    ASSERT_TRUE(again.exited) << again.err;
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(chip.Stop(), 0);
    EXPECT_TRUE(FlashHolds(bench / "board-flash.bin", bench.images.flashBin));
    EXPECT_EQ(Slice(FileBytes(bench / "board-eeprom.bin"), 0, 512), FileBytes(bench.images.eepromBin));
}

} // namespace
