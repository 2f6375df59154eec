// The board's programs and modes, with the time given by the test.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "board.h"

namespace {

using kzbsim::Board;
using kzbsim::BoardMemory;
using kzbsim::BoardSettings;
using kzbsim::Mode;
using kzbsim::Program;
using Bytes = std::vector<uint8_t>;

// For the loader this is an unfinished command: 0x41 takes two more bytes, as in 0x41 0x80 0x20.
const Bytes kProbe{0x41, 0x00};
const Bytes kSignOn{0x0A, 0x31, 0x20};

struct TestBoard {
    explicit TestBoard(Mode mode, const BoardSettings& given = {})
        : settings(given), board(mode, settings, memory) {}
    Bytes Send(const Bytes& bytes) {
        Bytes out;
        for (uint8_t b : bytes)
            board.Receive(b, now, out);
        return out;
    }
    void Wait(uint64_t ms) {
        now += ms;
        board.Advance(now);
    }
    bool SignOnAnswered() {
        const Bytes reply = Send(kSignOn);
        return reply.size() >= 4 && std::string(reply.begin() + 1, reply.begin() + 4) == "AVR";
    }

    BoardSettings settings; // switch 100 ms, command gap 300 ms
    BoardMemory memory;
    Board board;
    uint64_t now = 1000;
};

// "#" goes out at 1000, so the switch is due at 1100: the sign-on at 1050 is lost, the one at 1110
// is answered. "!" at 1110 is checked at 1220 for the same reason.
TEST(Board, FirmwareHandsOverAfterTheSwitchDelay) {
    TestBoard t(Mode::Normal);
    EXPECT_EQ(t.Send(kProbe), Bytes{0x07});
    EXPECT_FALSE(t.SignOnAnswered()); // the firmware ignores a sign-on
    EXPECT_TRUE(t.Send({'#'}).empty());
    t.Wait(50);
    EXPECT_FALSE(t.SignOnAnswered()); // still restarting: bytes are lost
    t.Wait(60);
    EXPECT_EQ(t.board.Running(), Program::Loader);
    EXPECT_TRUE(t.SignOnAnswered());
    EXPECT_TRUE(t.Send({'!'}).empty());
    t.Wait(110);
    EXPECT_EQ(t.board.Running(), Program::Firmware);
    EXPECT_EQ(t.Send(kProbe), Bytes{0x07});
}

TEST(Board, ProbeToTheLoaderIsDroppedAfterTheGap) {
    TestBoard t(Mode::Loader);
    EXPECT_TRUE(t.Send(kProbe).empty());
    // 1050 ms exceeds the 300 ms gap, so the two probe bytes are forgotten. Otherwise the
    // sign-on's first byte would be taken as the rest of that command.
    t.Wait(1050); // the writer's probe wait, then its sign-on
    EXPECT_TRUE(t.SignOnAnswered());
    EXPECT_TRUE(t.Send({'!'}).empty());
    t.Wait(110);
    EXPECT_EQ(t.board.Running(), Program::Loader); // no application to start
}

TEST(Board, HalfCommandSurvivesShortPauses) {
    TestBoard t(Mode::Loader);
    EXPECT_TRUE(t.Send({0x41}).empty());
    // 200 ms is below the 300 ms gap, so 0x41 still counts and the next two bytes complete it.
    t.Wait(200);
    EXPECT_EQ(t.Send({0x80, 0x20}), Bytes({0x14, 2, 0x10}));
}

// avrdude ends every run with leave programming mode (0x51). Some boards' loaders
// answer it and then reset the chip into the application; --quit-starts-firmware
// plays such a board.
TEST(Board, LeavingProgrammingMode) {
    struct Case {
        const char* name;
        Mode mode;
        bool quitStartsFirmware;
        Program after;     // what runs once the switch delay is over
        bool probeAcked;   // the probe gets 0x07 then
        bool signOnAnswer; // the sign-on gets "AVR" then
    };
    const Case cases[] = {
        {"loader stays", Mode::Normal, false, Program::Loader, false, true},
        {"quit starts the firmware", Mode::Normal, true, Program::Firmware, true, false},
        {"no firmware: the loader starts again", Mode::Loader, true, Program::Loader, false, true},
    };
    for (const Case& c : cases) {
        BoardSettings settings;
        settings.quitStartsFirmware = c.quitStartsFirmware;
        TestBoard t(c.mode, settings);
        if (c.mode == Mode::Normal) {
            t.Send({'#'});
            t.Wait(110);
        }
        ASSERT_EQ(t.board.Running(), Program::Loader) << c.name;
        EXPECT_EQ(t.Send({0x50, 0x20, 0x51, 0x20}), Bytes({0x14, 0x10, 0x14, 0x10})) << c.name;
        t.Wait(110);
        EXPECT_EQ(t.board.Running(), c.after) << c.name;
        EXPECT_EQ(t.SignOnAnswered(), c.signOnAnswer) << c.name;
        EXPECT_EQ(t.Send(kProbe) == Bytes{0x07}, c.probeAcked) << c.name;
    }
}

// The same board asked again after the firmware came back: "#" brings up the loader.
TEST(Board, QuitThenHashReachesTheLoaderAgain) {
    BoardSettings settings;
    settings.quitStartsFirmware = true;
    TestBoard t(Mode::Normal, settings);
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(t.Send(kProbe), Bytes{0x07}) << run;
        t.Send({'#'});
        t.Wait(110);
        EXPECT_TRUE(t.SignOnAnswered()) << run;
        EXPECT_EQ(t.Send({0x51, 0x20}), Bytes({0x14, 0x10})) << run;
        t.Wait(50);
        EXPECT_FALSE(t.SignOnAnswered()) << run; // restarting: bytes are lost
        t.Wait(60);
    }
}

// The misread belongs to the line, not to the loader's state: "#" restarts the loader
// before avrdude's first read and must not lose it, and a later restart must not
// bring it back.
TEST(Board, MisreadEepromSurvivesProgramSwitchesAndHappensOnce) {
    struct Case {
        const char* name;
        Mode mode;
        std::optional<uint16_t> misreadAt;
        std::vector<bool> flipped; // per read, each after "#" (normal) or "!" (loader)
    };
    const Case cases[] = {
        {"normal, misread", Mode::Normal, 0x005, {true, false, false}},
        {"loader only, misread", Mode::Loader, 0x005, {true, false}},
        {"no misread", Mode::Normal, std::nullopt, {false, false}},
    };
    const Bytes read{0x55, 0x00, 0x00, 0x20, 0x74, 0x00, 0x08, 'E', 0x20}; // EEPROM 0..7
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardSettings settings;
        settings.misreadEeprom = c.misreadAt;
        TestBoard t(c.mode, settings);
        for (size_t i = 0; i < t.memory.eeprom.size(); ++i)
            t.memory.eeprom[i] = static_cast<uint8_t>(0x40 + i);
        for (size_t run = 0; run < c.flipped.size(); ++run) {
            t.Send({static_cast<uint8_t>(c.mode == Mode::Normal ? '#' : '!')});
            t.Wait(110);
            ASSERT_EQ(t.board.Running(), Program::Loader) << "run " << run;
            const uint8_t atFive = c.flipped[run] ? 0x44 : 0x45;
            EXPECT_EQ(t.Send(read),
                      Bytes({0x14, 0x10, 0x14, 0x40, 0x41, 0x42, 0x43, 0x44, atFive, 0x46, 0x47, 0x10}))
                << "run " << run;
            if (c.mode == Mode::Normal) {
                t.Send({'!'});
                t.Wait(110);
            }
        }
        EXPECT_EQ(t.memory.eeprom[5], 0x45);
    }
}

// A flash byte misread once, in a read page of memory F: the memory keeps the true byte.
TEST(Board, MisreadFlashHappensOnceInTheAnswer) {
    BoardSettings settings;
    settings.misreadFlash = 0x1003;
    TestBoard t(Mode::Loader, settings);
    for (size_t i = 0x1000; i < 0x1008; ++i)
        t.memory.flash[i] = static_cast<uint8_t>(0x60 + (i & 7));
    const Bytes read{0x55, 0x00, 0x08, 0x20, 0x74, 0x00, 0x08, 'F', 0x20}; // word 0x800: bytes 0x1000..0x1007
    const Bytes once{0x14, 0x10, 0x14, 0x60, 0x61, 0x62, 0x62, 0x64, 0x65, 0x66, 0x67, 0x10};
    const Bytes right{0x14, 0x10, 0x14, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x10};
    EXPECT_EQ(t.Send(read), once);
    EXPECT_EQ(t.Send(read), right);
    EXPECT_EQ(t.memory.flash[0x1003], 0x63);
}

// The firmware counts its starts after the loader in an EEPROM byte; the loader's
// own starts and the power-on leave it.
TEST(Board, FirmwareCountsItsStartsInTheEeprom) {
    BoardSettings settings;
    settings.firmwareCountsStarts = 0x10;
    TestBoard t(Mode::Normal, settings);
    t.memory.eeprom[0x10] = 5;
    for (uint8_t expected : {5, 6, 7}) {
        EXPECT_EQ(t.memory.eeprom[0x10], expected);
        t.Send({'#'});
        t.Wait(110);
        ASSERT_EQ(t.board.Running(), Program::Loader);
        EXPECT_EQ(t.memory.eeprom[0x10], expected) << "the loader's start counts nothing";
        t.Send({'!'});
        t.Wait(110);
        ASSERT_EQ(t.board.Running(), Program::Firmware);
    }
    EXPECT_EQ(t.memory.eeprom[0x10], 8);
}

TEST(Board, FaultModes) {
    struct Case {
        const char* name;
        Mode mode;
        bool probeAcked;
        bool loaderReached;
    };
    const Case cases[] = {
        {"no-loader", Mode::NoLoader, true, false},
        {"dead", Mode::Dead, false, false},
        {"garbage", Mode::Garbage, false, false},
    };
    for (const Case& c : cases) {
        TestBoard t(c.mode);
        const Bytes ack = t.Send(kProbe);
        EXPECT_EQ(!ack.empty() && ack[0] == 0x07, c.probeAcked) << c.name;
        t.Send({'#'});
        // Longer than both the switch delay and the command gap, so a missing answer can't be
        // blamed on either.
        t.Wait(500);
        EXPECT_EQ(t.SignOnAnswered(), c.loaderReached) << c.name;
        EXPECT_EQ(t.Send({0x30, 0x20}) == Bytes({0x14, 0x10}), c.loaderReached) << c.name;
    }
}

TEST(Board, GarbageNeverLooksLikeAnAnswer) {
    TestBoard t(Mode::Garbage);
    Bytes all;
    for (int i = 0; i < 5000; ++i) {
        // The cast wraps at 256, so every byte value is sent at least 19 times. Requiring output
        // each time keeps the zero counts below from passing on silence.
        const Bytes out = t.Send({static_cast<uint8_t>(i)});
        EXPECT_FALSE(out.empty());
        all.insert(all.end(), out.begin(), out.end());
    }
    EXPECT_EQ(std::count(all.begin(), all.end(), 0x07), 0);
    EXPECT_EQ(std::count(all.begin(), all.end(), 0x14), 0);
}

TEST(Board, FallingSilentEndsAllAnswers) {
    TestBoard t(Mode::Loader);
    // Shows that the board answers this command first, so the later silence comes from FallSilent
    // alone.
    EXPECT_EQ(t.Send({0x30, 0x20}), Bytes({0x14, 0x10}));
    t.board.FallSilent();
    EXPECT_TRUE(t.Send({0x30, 0x20}).empty());
}

} // namespace
