// The link layer's handshake against the simulated board, in the order the write
// sequence uses it, with the real avrdude in between.
#include <gtest/gtest.h>

#include "handshake.h"
#include "serial_port.h"
#include "sim_fixture.h"
#include "tick.h"

namespace {

using namespace simtest;

struct Check {
    int32_t probe = -2;
    int32_t check = -2; // -2: not asked
};

// One connection check: probe; "#" and a 500 ms wait when the firmware answered;
// then the boot loader's sign-on. The waits are the write sequence's own: nothing
// on the line tells when the board's other program listens.
Check ConnectionCheck(const std::string& port) {
    Check result;
    PortHandle handle = OpenComPort(port.c_str(), 115200, 8, NOPARITY);
    if (handle == nullptr)
        return result;
    result.probe = ProbeFirmware(handle);
    if (result.probe == 1) {
        EnterBootLoader(handle);
        SleepMs(500);
    }
    if (result.probe >= 0)
        result.check = CheckBootLoader(handle);
    CloseComPort(handle);
    return result;
}

void Restart(const std::string& port) {
    PortHandle handle = OpenComPort(port.c_str(), 115200, 8, NOPARITY);
    ASSERT_NE(handle, nullptr);
    ComDrain(handle, 100);
    EXPECT_EQ(LeaveBootLoader(handle), 1);
    SleepMs(500); // the sequence's wait for the firmware to start
    CloseComPort(handle);
}

TEST(SimLink, ConnectionCheckInEachMode) {
    struct Case {
        const char* mode;
        int32_t probe;
        int32_t check;
    };
    const Case cases[] = {
        {"normal", 1, 1}, {"loader", 0, 1}, {"no-loader", 1, 0}, {"dead", 0, 0}, {"garbage", 0, 0},
    };
    for (const Case& c : cases) {
        SimProcess sim;
        ASSERT_TRUE(sim.Start({"--mode", c.mode}));
        const Check got = ConnectionCheck(sim.Port());
        EXPECT_EQ(got.probe, c.probe) << c.mode;
        EXPECT_EQ(got.check, c.check) << c.mode;
    }
}

TEST(SimLink, WholeWriteSequenceWithAvrdude) {
    if (!HaveAvrdude())
        GTEST_SKIP() << "avrdude is not installed";
    ScratchDir dir;
    ASSERT_EQ(RunProgram({KZB_MAKE_IMAGES, dir / "f.hex", dir / "e.hex"}, dir / "make.log", 10000).status, 0);
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--link", dir / "board"}));
    const std::string port = dir / "board";

    Check first = ConnectionCheck(port); // firmware running: "#" brings up the boot loader
    EXPECT_EQ(first.probe, 1);
    EXPECT_EQ(first.check, 1);
    ChildEnd pass = RunAvrdude({"-p", "m128", "-c", "stk500v1", "-V", "-U", "flash:w:" + (dir / "f.hex")},
                               port, dir / "flash.log");
    ASSERT_EQ(pass.status, 0) << ReadText(dir / "flash.log");

    Check second = ConnectionCheck(port); // avrdude left the boot loader in control
    EXPECT_EQ(second.probe, 0);
    EXPECT_EQ(second.check, 1);
    pass = RunAvrdude({"-p", "m128", "-c", "stk500v1", "-D", "-V", "-U", "eeprom:w:" + (dir / "e.hex")}, port,
                      dir / "eeprom.log");
    ASSERT_EQ(pass.status, 0) << ReadText(dir / "eeprom.log");

    Restart(port); // "!" starts the new firmware
    PortHandle handle = OpenComPort(port.c_str(), 115200, 8, NOPARITY);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(ProbeFirmware(handle), 1);
    CloseComPort(handle);
}

} // namespace
