// The real avrdude writes to and reads from the simulated board.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "intel_hex.h"
#include "sim_fixture.h"

namespace {

using namespace simtest;

constexpr size_t kFlashImage = 122880; // 120 KiB: pages above 64 KiB need the address high byte
constexpr size_t kFlash = 131072;
constexpr size_t kEeprom = 4096;

class SimAvrdude : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveAvrdude())
            GTEST_SKIP() << "avrdude is not installed";
        const ChildEnd made = RunProgram({KZB_MAKE_IMAGES, "--flash-size", std::to_string(kFlashImage),
                                          "--seed", "3", dir_ / "flash.hex", dir_ / "eeprom.hex"},
                                         dir_ / "make.log", 10000);
        ASSERT_EQ(made.status, 0);
        flash_ = Load(dir_ / "flash.hex");
        eeprom_ = Load(dir_ / "eeprom.hex");
        ASSERT_EQ(flash_.size(), kFlashImage);
        ASSERT_EQ(eeprom_.size(), kEeprom);
    }

    static Bytes Load(const std::string& path) {
        Bytes bytes;
        std::string error;
        EXPECT_TRUE(kzbsim::LoadImageFile(path, bytes, error)) << error;
        return bytes;
    }

    // A memory as written: the image at address 0, erased (0xFF) bytes after it.
    static bool HoldsImage(const Bytes& memory, const Bytes& image, size_t size) {
        if (memory.size() < image.size() || memory.size() > size)
            return false;
        return std::equal(image.begin(), image.end(), memory.begin()) &&
               std::all_of(memory.begin() + static_cast<long>(image.size()), memory.end(),
                           [](uint8_t b) { return b == 0xFF; });
    }

    std::string Log(const std::string& name) const { return "\n" + ReadText(dir_ / name); }

    ScratchDir dir_;
    Bytes flash_;
    Bytes eeprom_;
};

// The writer's default option texts with each programmer type avrdude offers for
// an STK500 boot loader. avrdude 7.1 sends flash addresses in words with both;
// EEPROM addresses in bytes with stk500v1 and in words with arduino.
struct ProgrammerCase {
    const char* name;
    const char* programmer;
    std::vector<std::string> simOptions;
    bool eepromLands; // the EEPROM image ends up where it belongs
};

void PrintTo(const ProgrammerCase& c, std::ostream* os) {
    *os << c.name;
}

class SimAvrdudeProgrammer : public SimAvrdude, public ::testing::WithParamInterface<ProgrammerCase> {};

TEST_P(SimAvrdudeProgrammer, WritesAndReadsBackBothMemories) {
    const ProgrammerCase& c = GetParam();
    // Old flash contents everywhere, so that a missing chip erase shows.
    std::filesystem::create_directories(dir_ / "state");
    {
        FILE* f = std::fopen((dir_ / "state/flash.bin").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const Bytes old(kFlash, 0x00);
        std::fwrite(old.data(), 1, old.size(), f);
        std::fclose(f);
    }
    std::vector<std::string> simArgs{"--mode", "loader", "--state", dir_ / "state"};
    simArgs.insert(simArgs.end(), c.simOptions.begin(), c.simOptions.end());
    {
        SimProcess sim;
        ASSERT_TRUE(sim.Start(simArgs));
        const ChildEnd flash =
            RunAvrdude({"-p", "m128", "-c", c.programmer, "-V", "-U", "flash:w:" + (dir_ / "flash.hex")},
                       sim.Port(), dir_ / "flash.log");
        ASSERT_EQ(flash.status, 0) << Log("flash.log");
        const ChildEnd eeprom = RunAvrdude(
            {"-p", "m128", "-c", c.programmer, "-D", "-V", "-U", "eeprom:w:" + (dir_ / "eeprom.hex")},
            sim.Port(), dir_ / "eeprom.log");
        ASSERT_EQ(eeprom.status, 0) << Log("eeprom.log");
        ASSERT_EQ(sim.Stop(), 0); // saves the state
    }
    const std::string flashState = ReadText(dir_ / "state/flash.bin");
    const std::string eepromState = ReadText(dir_ / "state/eeprom.bin");
    EXPECT_TRUE(HoldsImage(Bytes(flashState.begin(), flashState.end()), flash_, kFlash));
    EXPECT_EQ(Bytes(eepromState.begin(), eepromState.end()) == eeprom_, c.eepromLands);

    // Read back through avrdude from a restarted board.
    SimProcess sim;
    ASSERT_TRUE(sim.Start(simArgs));
    const ChildEnd read =
        RunAvrdude({"-p", "m128", "-c", c.programmer, "-U", "flash:r:" + (dir_ / "back-f.hex") + ":i", "-U",
                    "eeprom:r:" + (dir_ / "back-e.hex") + ":i"},
                   sim.Port(), dir_ / "read.log");
    ASSERT_EQ(read.status, 0) << Log("read.log");
    EXPECT_TRUE(HoldsImage(Load(dir_ / "back-f.hex"), flash_, kFlash));
    EXPECT_EQ(HoldsImage(Load(dir_ / "back-e.hex"), eeprom_, kEeprom), c.eepromLands);
}

INSTANTIATE_TEST_SUITE_P(
    Types, SimAvrdudeProgrammer,
    ::testing::Values(ProgrammerCase{"stk500v1", "stk500v1", {}, true},
                      ProgrammerCase{
                          "arduino_on_word_eeprom_board", "arduino", {"--eeprom-word-address"}, true},
                      ProgrammerCase{"arduino_on_byte_eeprom_board", "arduino", {}, false}),
    [](const ::testing::TestParamInfo<ProgrammerCase>& info) { return std::string(info.param.name); });

TEST_F(SimAvrdude, RealisticBaudTakesLineTime) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--mode", "loader", "--baud-delay", "--dump-eeprom", dir_ / "dump.bin"}));
    const auto start = Clock::now();
    const ChildEnd eeprom =
        RunAvrdude({"-p", "m128", "-c", "stk500v1", "-D", "-V", "-U", "eeprom:w:" + (dir_ / "eeprom.hex")},
                   sim.Port(), dir_ / "eeprom.log");
    const int64_t elapsedMs = MsSince(start);
    ASSERT_EQ(eeprom.status, 0) << Log("eeprom.log");
    EXPECT_GE(elapsedMs, 356); // 4096 data bytes alone at 86.8 us each
    ASSERT_EQ(sim.Stop(), 0);
    const std::string dumped = ReadText(dir_ / "dump.bin");
    EXPECT_EQ(Bytes(dumped.begin(), dumped.end()), eeprom_);
}

// A board that never answers costs avrdude 7.1 its default 10 sync attempts of
// about 5 s each (-x attempts=N changes the count).
TEST_F(SimAvrdude, FaultyBoardsMakeAvrdudeFail) {
    const char* const modes[] = {"garbage", "dead"};
    for (const char* mode : modes) {
        SimProcess sim;
        ASSERT_TRUE(sim.Start({"--mode", mode}));
        const ChildEnd end =
            RunAvrdude({"-p", "m128", "-c", "stk500v1", "-V", "-U", "flash:w:" + (dir_ / "flash.hex")},
                       sim.Port(), dir_ / "fault.log", 100000);
        EXPECT_TRUE(end.exited) << mode;
        EXPECT_NE(end.status, 0) << mode << Log("fault.log");
    }
}

// A line that hangs up or a board that falls silent in the middle of the flash pass.
// avrdude never succeeds. It does not end by itself either: on a hung-up tty its read
// loop takes end-of-file as "no data yet" and spins, and against a silent board it
// goes on to write byte by byte with 5 s per failed answer. Whoever runs it must
// bound it; the test only waits a few seconds after the fault.
TEST_F(SimAvrdude, LineFaultDuringTheWriteNeverSucceeds) {
    const char* const faults[] = {"--hangup-after", "--silent-after"};
    for (const char* fault : faults) {
        SimProcess sim;
        ASSERT_TRUE(sim.Start({"--mode", "loader", fault, "20000"}));
        const ChildEnd end =
            RunAvrdude({"-p", "m128", "-c", "stk500v1", "-V", "-U", "flash:w:" + (dir_ / "flash.hex")},
                       sim.Port(), dir_ / "fault.log", 8000);
        EXPECT_FALSE(end.exited && end.status == 0) << fault << Log("fault.log");
        RecordProperty(std::string(fault + 2) + "_avrdude_ended_by_itself", end.exited ? "yes" : "no");
    }
}

// What answers right after a run. avrdude ends each run with leave programming mode
// (0x51); a loader that then resets into the application leaves a board on which
// the next run finds no loader until the firmware is asked for it with "#".
TEST_F(SimAvrdude, WhatAnswersAfterARun) {
    struct Case {
        const char* name;
        bool quitStartsFirmware;
    };
    const Case cases[] = {{"loader stays", false}, {"quit starts the firmware", true}};
    const std::vector<std::string> read{"-p",       "m128", "-c",
                                        "stk500v1", "-U",   "eeprom:r:" + (dir_ / "read.bin") + ":r"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> simArgs{"--mode", "normal"};
        if (c.quitStartsFirmware)
            simArgs.push_back("--quit-starts-firmware");
        SimProcess sim;
        ASSERT_TRUE(sim.Start(simArgs));
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run + 1));
            if (run == 1 && c.quitStartsFirmware) {
                const ChildEnd none =
                    RunAvrdude({"-p", "m128", "-c", "stk500v1", "-x", "attempts=1", "-U", "signature:r:-:h"},
                               sim.Port(), dir_ / "none.log", 60000);
                EXPECT_TRUE(none.exited && none.status != 0) << Log("none.log");
            }
            if (run == 0 || c.quitStartsFirmware) {
                PtyClient client(sim.Port());
                client.Send({'#'});
                std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the switch delay
            }
            const ChildEnd end = RunAvrdude(read, sim.Port(), dir_ / "read.log");
            ASSERT_EQ(end.status, 0) << Log("read.log");
            PtyClient client(sim.Port());
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            client.Send({0x41, 0x00});
            EXPECT_EQ(client.Receive(1, 1050) == Bytes{0x07}, c.quitStartsFirmware);
            // A probe that reached the loader is a half command until the command gap.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
    }
}

// What avrdude's writes cover on the board, from the simulator's --stats. avrdude
// fills a page that the image gives only part of with what it reads from the board
// first, and skips pages without data.
TEST_F(SimAvrdude, StatsCountWrittenEepromBytesAndFlashPages) {
    struct Case {
        const char* name;
        std::string image;                // Intel HEX text, or empty for the 120 KiB sample
        std::vector<std::string> options; // before -U
        const char* memory;
        long long eepromBytes, flashPages, erases;
    };
    const Case cases[] = {
        {"whole EEPROM", "", {"-D"}, "eeprom", 4096, 0, 0},
        {"EEPROM: 3 bytes of one page, one whole page",
         ":03000A001122338D\n:080020004041424344454647BC\n:00000001FF\n",
         {"-D"},
         "eeprom",
         16,
         0,
         0},
        {"flash: a gap in page 0, page 1 empty, part of page 2",
         ":10000000A0A1A2A3A4A5A6A7A8A9AAABACADAEAF78\n:10008000B0B1B2B3B4B5B6B7B8B9BABBBCBDBEBFF8\n"
         ":10020000C0C1C2C3C4C5C6C7C8C9CACBCCCDCECF76\n:00000001FF\n",
         {"-D"},
         "flash",
         0,
         2,
         0},
        {"flash: 120 KiB after a chip erase", "", {}, "flash", 0, 480, 1},
    };
    const std::regex stats("(\\d+) chip erases; (\\d+) EEPROM bytes written, (\\d+) flash pages written");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = dir_ / (std::string(c.memory) + ".hex");
        if (!c.image.empty()) {
            image = dir_ / "part.hex";
            FILE* f = std::fopen(image.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fputs(c.image.c_str(), f);
            std::fclose(f);
        }
        const std::string err = dir_ / "stats.err";
        std::remove(err.c_str());
        SimProcess sim;
        ASSERT_TRUE(sim.Start({"--mode", "loader", "--stats"}, err));
        std::vector<std::string> options{"-p", "m128", "-c", "stk500v1"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        options.insert(options.end(), {"-U", std::string(c.memory) + ":w:" + image + ":i"});
        const ChildEnd end = RunAvrdude(options, sim.Port(), dir_ / "write.log");
        ASSERT_EQ(end.status, 0) << Log("write.log");
        ASSERT_EQ(sim.Stop(), 0);
        const std::string text = ReadText(err);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, stats)) << text;
        EXPECT_EQ(std::stoll(m[1]), c.erases) << text;
        EXPECT_EQ(std::stoll(m[2]), c.eepromBytes) << text;
        EXPECT_EQ(std::stoll(m[3]), c.flashPages) << text;
    }
}

// A board whose EEPROM byte comes back corrupted in avrdude's first read only: two
// reads in a row, the first differs from the board's memory at that byte (bit 0),
// the second is the memory.
TEST_F(SimAvrdude, MisreadEepromCorruptsTheFirstReadOnly) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<size_t> firstDiffers; // addresses where the first read is off by bit 0
    };
    const Case cases[] = {
        {"no misread", {}, {}},
        {"0x123", {"--misread-eeprom", "0x123"}, {0x123}},
        {"the first byte", {"--misread-eeprom", "0"}, {0}},
        {"the last byte", {"--misread-eeprom", "4095"}, {4095}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> simArgs{"--mode", "loader", "--eeprom-image", dir_ / "eeprom.hex"};
        simArgs.insert(simArgs.end(), c.options.begin(), c.options.end());
        SimProcess sim;
        ASSERT_TRUE(sim.Start(simArgs));
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE("read " + std::to_string(run + 1));
            const std::string file = dir_ / ("read" + std::to_string(run + 1) + ".bin");
            const ChildEnd end = RunAvrdude({"-p", "m128", "-c", "stk500v1", "-U", "eeprom:r:" + file + ":r"},
                                            sim.Port(), dir_ / "read.log");
            ASSERT_EQ(end.status, 0) << Log("read.log");
            const std::string text = ReadText(file);
            const Bytes read(text.begin(), text.end());
            ASSERT_EQ(read.size(), eeprom_.size());
            std::vector<size_t> differs;
            for (size_t i = 0; i < read.size(); ++i)
                if (read[i] != eeprom_[i]) {
                    differs.push_back(i);
                    EXPECT_EQ(read[i] ^ eeprom_[i], 0x01) << "at " << i;
                }
            EXPECT_EQ(differs, run == 0 ? c.firstDiffers : std::vector<size_t>{});
        }
    }
}

} // namespace

// One flipped bit in a flash page on the way to the board. The loader's protocol
// has no checksum, so the byte lands in the memory; avrdude's read-back is the only
// thing that notices. With -V avrdude reports success over a corrupted flash.
struct FlipCase {
    const char* name;
    bool verify;
};

class SimAvrdudeFlip : public SimAvrdude, public ::testing::WithParamInterface<FlipCase> {};

TEST_P(SimAvrdudeFlip, OnlyTheReadBackFindsAFlippedBit) {
    const FlipCase& c = GetParam();
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--mode", "loader", "--flip-byte", "30000", "--dump-flash", dir_ / "dump.bin"}));
    std::vector<std::string> options{"-p", "m128", "-c", "stk500v1", "-U", "flash:w:" + (dir_ / "flash.hex")};
    if (!c.verify)
        options.insert(options.begin(), "-V");
    const ChildEnd end = RunAvrdude(options, sim.Port(), dir_ / "flip.log");
    ASSERT_TRUE(end.exited) << Log("flip.log");
    ASSERT_EQ(sim.Stop(), 0);
    const std::string dumped = ReadText(dir_ / "dump.bin");
    const Bytes flash(dumped.begin(), dumped.end());
    EXPECT_FALSE(HoldsImage(flash, flash_, kFlash)) << "the flipped bit should be in the flash";
    if (c.verify) {
        EXPECT_NE(end.status, 0) << Log("flip.log");
        EXPECT_NE(ReadText(dir_ / "flip.log").find("verification mismatch"), std::string::npos) << Log("flip.log");
    } else {
        EXPECT_EQ(end.status, 0) << Log("flip.log");
    }
}

INSTANTIATE_TEST_SUITE_P(Verify, SimAvrdudeFlip,
                         ::testing::Values(FlipCase{"ReadBack", true}, FlipCase{"NoReadBack", false}),
                         [](const auto& info) { return std::string(info.param.name); });
