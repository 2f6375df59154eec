// What holding a port for a write does to its line: low latency asked of the
// driver and put back at release, flow control off for the write and back after,
// and whether the held device is still there. The driver is the stand-in
// (fake_serial_driver.cpp, linked into this program) behind a pseudo-terminal.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <termios.h>

#include "fake_adapter.h"
#include "pty_board.h"
#include "serial.h"
#include "temp_dir.h"

namespace {
using stand_in::FakeAdapter;

constexpr int kLowLatency = 0x2000; // ASYNC_LOW_LATENCY

// $KZB_SYSFS_ROOT for one test: the stand-in tree, which the driver stand-in and
// the program's sysfs reading both look at.
class SysfsRoot {
public:
    explicit SysfsRoot(const std::string& root) { setenv("KZB_SYSFS_ROOT", root.c_str(), 1); }
    ~SysfsRoot() {
        unsetenv("KZB_SYSFS_ROOT");
        unsetenv("KZB_KEEP_LATENCY");
    }
};

TEST(SerialHold, AsksForLowLatencyAndPutsBackWhatItFound) {
    const struct {
        const char* name;
        const char* driver;    // nullptr: no stand-in, a bare pseudo-terminal
        int flagsBefore;       // the driver's flags as the hold finds them
        int refuseWith;        // TIOCSSERIAL fails with this errno; 0: it does not
        bool keep;             // KZB_KEEP_LATENCY
        LatencyRequest latency;
        int latencyDuring, latencyAfter; // latency_timer, ms; -1: none
        int flagsDuring, flagsAfter;
    } cases[] = {
        {"ftdi, timer at 16 ms", "ftdi_sio", 0, 0, false, LatencyRequest::Lowered, 1, 16, kLowLatency, 0},
        {"ftdi, low latency set already", "ftdi_sio", kLowLatency, 0, false, LatencyRequest::AlreadyLow, 1, 1,
         kLowLatency, kLowLatency},
        {"ftdi, KZB_KEEP_LATENCY", "ftdi_sio", 0, 0, true, LatencyRequest::Left, 16, 16, 0, 0},
        {"a driver that refuses", "ftdi_sio", 0, EPERM, false, LatencyRequest::Refused, 16, 16, 0, 0},
        {"ch341: taken and ignored", "ch341", 0, 0, false, LatencyRequest::Ignored, -1, -1, 0, 0},
        {"a pseudo-terminal", nullptr, 0, 0, false, LatencyRequest::NoDriver, -1, -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyBoard board;
        ASSERT_TRUE(board.Ok());
        TempDir dir;
        SysfsRoot env(dir.Path());
        if (c.keep)
            setenv("KZB_KEEP_LATENCY", "1", 1);
        std::optional<FakeAdapter> adapter;
        if (c.driver != nullptr) {
            adapter.emplace(dir / "sys", board.Path(), c.driver);
            setenv("KZB_SYSFS_ROOT", (dir / "sys").c_str(), 1);
            adapter->SetFlags(c.flagsBefore);
            if (c.refuseWith != 0)
                adapter->RefuseSetWith(c.refuseWith);
        }
        const Opening<SerialHold> held = SerialHoldDevice(board.Path().c_str());
        SerialHold* hold = held.handle;
        ASSERT_NE(hold, nullptr) << held.error.systemText;
        const HoldFacts facts = SerialHoldFacts(hold);
        EXPECT_EQ(facts.latency, c.latency);
        EXPECT_EQ(facts.latencyRefusal, c.refuseWith != 0 ? std::strerror(c.refuseWith) : "");
        EXPECT_EQ(facts.during.latencyMs, c.latencyDuring);
        if (adapter) {
            EXPECT_EQ(facts.before.driver, c.driver);
            EXPECT_TRUE(facts.before.usb);
            EXPECT_EQ(adapter->Flags(), c.flagsDuring);
            if (c.latencyDuring > 0) {
                EXPECT_EQ(adapter->LatencyMs(), c.latencyDuring) << "what the adapter runs with during the write";
            }
        }
        SerialRelease(hold);
        if (adapter) {
            EXPECT_EQ(adapter->Flags(), c.flagsAfter) << "the user's own setting is what stays";
            if (c.latencyAfter > 0) {
                EXPECT_EQ(adapter->LatencyMs(), c.latencyAfter);
            }
        }
    }
}

// Flow control left on by another program is off while the port is held and on
// again after; the rest of the line's settings are left alone.
TEST(SerialHold, TurnsFlowControlOffForTheWrite) {
    PtyBoard board;
    ASSERT_TRUE(board.Ok());
    termios set{};
    ASSERT_EQ(tcgetattr(board.SlaveFd(), &set), 0);
    set.c_cflag |= CRTSCTS;
    set.c_iflag |= IXON | IXOFF;
    cfsetospeed(&set, B57600);
    ASSERT_EQ(tcsetattr(board.SlaveFd(), TCSANOW, &set), 0);

    SerialHold* hold = SerialHoldDevice(board.Path().c_str()).handle;
    ASSERT_NE(hold, nullptr);
    EXPECT_TRUE(SerialHoldFacts(hold).flowControlOff);
    termios during{};
    ASSERT_EQ(tcgetattr(board.SlaveFd(), &during), 0); // the same tty, through the board's own descriptor
    EXPECT_EQ(during.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(during.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B57600));
    SerialRelease(hold);

    termios after{};
    ASSERT_EQ(tcgetattr(board.SlaveFd(), &after), 0);
    EXPECT_NE(after.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(after.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));

    // A line without flow control is not touched.
    hold = SerialHoldDevice(board.Path().c_str()).handle;
    ASSERT_NE(hold, nullptr);
    SerialRelease(hold);
    termios plain = after;
    plain.c_cflag &= ~CRTSCTS;
    plain.c_iflag &= ~(IXON | IXOFF);
    ASSERT_EQ(tcsetattr(board.SlaveFd(), TCSANOW, &plain), 0);
    hold = SerialHoldDevice(board.Path().c_str()).handle;
    ASSERT_NE(hold, nullptr);
    EXPECT_FALSE(SerialHoldFacts(hold).flowControlOff);
    SerialRelease(hold);
}

// The far side closed (a USB adapter pulled out): the held device is gone at once.
TEST(SerialHold, SaysWhenTheHeldDeviceIsGone) {
    PtyBoard board;
    ASSERT_TRUE(board.Ok());
    SerialHold* hold = SerialHoldDevice(board.Path().c_str()).handle;
    ASSERT_NE(hold, nullptr);
    EXPECT_EQ(SerialHoldState(hold), HeldLine::Up);
    board.Hangup();
    EXPECT_EQ(SerialHoldState(hold), HeldLine::Gone) << "the node of a closed pseudo-terminal is removed";
    SerialRelease(hold);
}

// What sysfs tells of a device: the driver, the USB adapter's ids and its latency
// timer; nothing for a device with no driver behind it.
TEST(AdapterFacts, ReadFromTheDevicesSysfsEntries) {
    PtyBoard board;
    ASSERT_TRUE(board.Ok());
    TempDir dir;
    const FakeAdapter ftdi(dir / "ftdi", board.Path(), "ftdi_sio", 0x0403, 0x6015);
    const AdapterFacts facts = AdapterFactsOf(board.Path(), dir / "ftdi");
    EXPECT_EQ(facts.driver, "ftdi_sio");
    EXPECT_TRUE(facts.usb);
    EXPECT_EQ(facts.vendorId, 0x0403);
    EXPECT_EQ(facts.productId, 0x6015);
    EXPECT_EQ(facts.latencyMs, 16);
    EXPECT_EQ(AdapterName(facts), "ftdi_sio, USB 0403:6015");

    const FakeAdapter ch340(dir / "ch340", board.Path(), "ch341", 0x1a86, 0x7523);
    const AdapterFacts other = AdapterFactsOf(board.Path(), dir / "ch340");
    EXPECT_EQ(other.driver, "ch341");
    EXPECT_EQ(other.latencyMs, -1);
    EXPECT_EQ(AdapterName(other), "ch341, USB 1a86:7523");

    const AdapterFacts none = AdapterFactsOf(board.Path(), dir.Path()); // no entry for it
    EXPECT_TRUE(none.driver.empty());
    EXPECT_FALSE(none.usb);
    EXPECT_EQ(AdapterName(none), "");
    EXPECT_TRUE(AdapterFactsOf("/no/such/device").driver.empty());
}

} // namespace
