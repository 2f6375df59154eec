// kzb-board-sim on its pseudo-terminal, spoken to byte by byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "intel_hex.h"
#include "sim_fixture.h"
#include "wait_until.h"

namespace {

using namespace simtest;

const Bytes kProbe{0x41, 0x00};
const Bytes kSignOn{0x0A, 0x31, 0x20};

bool HasAvr(const Bytes& reply) {
    return reply.size() >= 4 && std::string(reply.begin() + 1, reply.begin() + 4) == "AVR";
}

// The writer's exchanges with their waits: the probe answer within 1050 ms, the
// sign-on reply collected for 500 ms, about 1.2 s from "#" to the sign-on. They
// stay fixed on purpose: a board that switches programs says nothing once the other
// one listens, so the writer, and this client, can only give it the time.
Bytes Probe(const PtyClient& c) {
    c.Drain(100);
    c.Send(kProbe);
    return c.Receive(1, 1050);
}

Bytes SignOn(const PtyClient& c) {
    c.Drain(100);
    c.Send(kSignOn);
    return c.Receive(512, 500);
}

void Command(const PtyClient& c, uint8_t byte) {
    c.Send({byte});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.Drain(300);
}

TEST(SimPty, HandshakeInEachMode) {
    struct Case {
        const char* mode;
        bool probeAcked;    // first byte after the probe is 0x07
        bool probeSilent;   // nothing at all comes back for the probe
        bool loaderReached; // the sign-on after "#" gets "AVR" at bytes 1..3
        bool signOnSilent;  // nothing at all comes back for the sign-on
    };
    const Case cases[] = {
        {"normal", true, false, true, false},    {"loader", false, true, true, false},
        {"no-loader", true, false, false, true}, {"dead", false, true, false, true},
        {"garbage", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SimProcess sim;
        ASSERT_TRUE(sim.Start({"--mode", c.mode}));
        PtyClient client(sim.Port());
        ASSERT_TRUE(client.IsOpen());

        const Bytes probe = Probe(client);
        EXPECT_EQ(!probe.empty() && probe[0] == 0x07, c.probeAcked);
        EXPECT_EQ(probe.empty(), c.probeSilent);
        if (c.probeAcked)
            Command(client, '#');
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Bytes reply = SignOn(client);
        EXPECT_EQ(HasAvr(reply), c.loaderReached);
        EXPECT_EQ(reply.empty(), c.signOnSilent);
        if (c.loaderReached) {
            // INSYNC, "AVR STK", OK: nothing for the leading line feed.
            EXPECT_EQ(reply, Bytes({0x14, 'A', 'V', 'R', ' ', 'S', 'T', 'K', 0x10}));
            Command(client, '!');
            const Bytes again = Probe(client);
            // "!" starts the application; a board that has none stays in its loader.
            EXPECT_EQ(!again.empty() && again[0] == 0x07, std::string(c.mode) == "normal");
        }
    }
}

TEST(SimPty, SurvivesTheClientReopeningThePort) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--mode", "loader"}));
    for (int i = 0; i < 25; ++i) {
        PtyClient client(sim.Port());
        ASSERT_TRUE(client.IsOpen()) << i;
        client.Send({0x30, 0x20});
        EXPECT_EQ(client.Receive(2, 2000), Bytes({0x14, 0x10})) << "open number " << i;
    }
}

TEST(SimPty, HangupAfterEndsTheLineForTheClient) {
    ScratchDir dir;
    const std::string link = dir / "board";
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--mode", "loader", "--hangup-after", "4", "--link", link}));
    PtyClient client(sim.Port());
    client.Send({0x30, 0x20});
    EXPECT_EQ(client.Receive(2, 2000), Bytes({0x14, 0x10}));
    client.Send({0x30, 0x20}); // bytes 3 and 4: the line goes down
    const ChildEnd end = sim.AwaitExit(5000);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0);
    pollfd p{client.Fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_NE(p.revents & POLLHUP, 0);
    uint8_t b = 0;
    EXPECT_LE(read(client.Fd(), &b, 1), 0); // end of file or EIO, never a wait
    EXPECT_EQ(write(client.Fd(), &b, 1), -1);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST(SimPty, TermSignalEndsCleanlyAndRemovesTheLink) {
    ScratchDir dir;
    const std::string link = dir / "board";
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--link", link}));
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), sim.Port());
    PtyClient client(link);
    EXPECT_EQ(Probe(client), Bytes{0x07});
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

Bytes EepromPageWrite(uint16_t address, const Bytes& data) {
    Bytes cmd{0x55, static_cast<uint8_t>(address),          static_cast<uint8_t>(address >> 8), 0x20,
              0x64, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size()),  'E'};
    cmd.insert(cmd.end(), data.begin(), data.end());
    cmd.push_back(0x20);
    return cmd;
}

TEST(SimPty, StateSurvivesRestartAndDumps) {
    ScratchDir dir;
    const Bytes data{'K', 'Z', 'B', 0x21, 0x00, 0xFF, 0x07, 0x14};
    {
        SimProcess sim;
        ASSERT_TRUE(sim.Start({"--mode", "loader", "--state", dir / "state"}));
        PtyClient client(sim.Port());
        client.Send(EepromPageWrite(0x0F00, data));
        EXPECT_EQ(client.Receive(4, 2000), Bytes({0x14, 0x10, 0x14, 0x10}));
        EXPECT_EQ(sim.Stop(), 0);
    }
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--mode", "loader", "--state", dir / "state", "--dump-eeprom", dir / "e.hex"}));
    PtyClient client(sim.Port());
    client.Send({0x55, 0x00, 0x0F, 0x20, 0x74, 0x00, 0x08, 'E', 0x20});
    Bytes expected{0x14, 0x10, 0x14};
    expected.insert(expected.end(), data.begin(), data.end());
    expected.push_back(0x10);
    EXPECT_EQ(client.Receive(expected.size(), 2000), expected);

    // SIGUSR1 writes the dump while the simulator goes on.
    sim.Signal(SIGUSR1);
    WaitUntil([&] { return std::filesystem::exists(dir / "e.hex"); }); // put in place whole, by a rename
    std::vector<uint8_t> dumped;
    std::string error;
    ASSERT_TRUE(kzbsim::LoadImageFile(dir / "e.hex", dumped, error)) << error;
    ASSERT_EQ(dumped.size(), 4096u);
    EXPECT_EQ(Bytes(dumped.begin() + 0x0F00, dumped.begin() + 0x0F08), data);
    EXPECT_EQ(dumped[0x0EFF], 0xFF);
    EXPECT_EQ(sim.Stop(), 0);

    // --dump-only: the state as a raw binary, without a port.
    const ChildEnd end =
        RunProgram({KZB_BOARD_SIM, "--state", dir / "state", "--dump-only", "--dump-eeprom", dir / "e.bin"},
                   dir / "dump.log", 10000);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(ReadText(dir / "e.bin"), std::string(dumped.begin(), dumped.end()));
}

TEST(SimPty, BaudDelayTakesLineTime) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--mode", "loader", "--baud-delay"}));
    PtyClient client(sim.Port());
    client.Send({0x30, 0x20});
    ASSERT_EQ(client.Receive(2, 2000), Bytes({0x14, 0x10}));
    // 4 + 256 + 5 bytes in, 258 bytes out: at least 523 byte times of 86.8 us.
    Bytes cmd = EepromPageWrite(0, Bytes(256, 0x3C));
    cmd.insert(cmd.end(), {0x74, 0x01, 0x00, 'E', 0x20});
    const auto start = Clock::now();
    client.Send(cmd);
    const Bytes reply = client.Receive(4 + 258, 5000);
    const int64_t elapsedMs = MsSince(start);
    ASSERT_EQ(reply.size(), 262u);
    EXPECT_EQ(reply[4 + 1], 0x3C);
    EXPECT_GE(elapsedMs, 45); // 523 * 86.8 us = 45.4 ms
}

// Program page alone (the address stays where it was): 4 + 256 + 1 bytes.
Bytes ProgramPage(const Bytes& data) {
    Bytes cmd{0x64, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size()), 'E'};
    cmd.insert(cmd.end(), data.begin(), data.end());
    cmd.push_back(0x20);
    return cmd;
}

// How often the process has gone to sleep and been woken: its voluntary context
// switches from /proc, or -1.
long Wakeups(pid_t pid) {
    const std::string status = ReadText("/proc/" + std::to_string(pid) + "/status");
    const std::string key = "\nvoluntary_ctxt_switches:";
    const size_t at = status.find(key);
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + key.size(), nullptr, 10);
}

// At line speed every wake-up costs the simulator CPU (tens of microseconds on a
// virtual machine), so an exchange may wake it twice: when the request comes and
// when its answer is due, however long the request or the answer.
TEST(SimPty, BaudDelayWakesTwicePerExchange) {
    struct Case {
        const char* what;
        Bytes request;
        size_t answer; // bytes
    };
    const Case cases[] = {
        {"load address", {0x55, 0x00, 0x00, 0x20}, 2},
        {"program page", ProgramPage(Bytes(256, 0x5A)), 2},
        {"read page", {0x74, 0x01, 0x00, 'F', 0x20}, 258},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimProcess sim;
        ASSERT_TRUE(sim.Start({"--mode", "loader", "--baud-delay"}));
        PtyClient client(sim.Port());
        client.Send({0x30, 0x20});
        ASSERT_EQ(client.Receive(2, 2000), Bytes({0x14, 0x10}));
        constexpr int kExchanges = 20;
        const long before = Wakeups(sim.Pid());
        ASSERT_GE(before, 0);
        for (int i = 0; i < kExchanges; ++i) {
            client.Send(c.request);
            const Bytes reply = client.Receive(c.answer, 5000);
            ASSERT_EQ(reply.size(), c.answer) << "exchange " << i;
            EXPECT_EQ(reply.front(), 0x14);
            EXPECT_EQ(reply.back(), 0x10);
        }
        const long wakeups = Wakeups(sim.Pid()) - before;
        EXPECT_LE(wakeups, 2 * kExchanges + kExchanges / 2);
    }
}

} // namespace
