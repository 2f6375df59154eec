// Opening a port: name mapping, exclusive use, line settings and the opening drain.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "portmap.h"
#include "pty_board.h"
#include "serial_port.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace {

// What an open in a child process came to.
enum class ChildOpen { Opened, Busy, Refused, Broken };

// asOurselves: through OpenComPort; otherwise a plain open() by a program that takes
// no lock, run as nobody when we are root (TIOCEXCL does not stop root).
ChildOpen OpenInChild(const std::string& path, bool asOurselves) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (!asOurselves && geteuid() == 0 && setuid(65534) != 0)
            _exit(200);
        ChildOpen result = ChildOpen::Opened;
        if (asOurselves) {
            const Opening<ComPort> opened = TryOpenComPort(path.c_str(), 115200, 8, NOPARITY);
            if (!opened.handle)
                result = opened.error.kind == OpenFailure::Busy ? ChildOpen::Busy : ChildOpen::Refused;
            CloseComPort(opened.handle);
        } else {
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (fd < 0)
                result = errno == EBUSY ? ChildOpen::Busy : ChildOpen::Refused;
        }
        _exit(static_cast<int>(result));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) <= static_cast<int>(ChildOpen::Refused)
               ? static_cast<ChildOpen>(WEXITSTATUS(status))
               : ChildOpen::Broken;
}

TEST(OpenComPort, ASecondOpenInTheSameProcessIsRefused) {
    PtyBoard board;
    ASSERT_TRUE(board.Ok());
    PortHandle first = OpenComPort(board.Path().c_str(), 115200, 8, NOPARITY);
    ASSERT_NE(first, nullptr);
    const Opening<ComPort> second = TryOpenComPort(board.Path().c_str(), 115200, 8, NOPARITY);
    EXPECT_EQ(second.handle, nullptr);
    EXPECT_EQ(second.error.kind, OpenFailure::Busy);
    EXPECT_EQ(second.error.device, board.Path());
    CloseComPort(first);

    PortHandle again = OpenComPort(board.Path().c_str(), 115200, 8, NOPARITY);
    EXPECT_NE(again, nullptr) << "the port stays taken after CloseComPort";
    CloseComPort(again);
}

TEST(OpenComPort, APortHeldByAnotherProcessIsRefused) {
    PtyBoard board;
    ASSERT_TRUE(board.Ok());
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20); // never outlive a broken test
        close(toParent[0]);
        close(toChild[1]);
        PortHandle port = OpenComPort(board.Path().c_str(), 115200, 8, NOPARITY);
        const char held = port ? 1 : 0;
        [[maybe_unused]] ssize_t n = write(toParent[1], &held, 1);
        char c;
        n = read(toChild[0], &c, 1); // hold until the parent is done
        CloseComPort(port);
        _exit(0);
    }
    close(toParent[1]);
    close(toChild[0]);
    char held = 0;
    ASSERT_EQ(read(toParent[0], &held, 1), 1);
    ASSERT_EQ(held, 1) << "the child could not open the port";

    const Opening<ComPort> refused = TryOpenComPort(board.Path().c_str(), 115200, 8, NOPARITY);
    EXPECT_EQ(refused.handle, nullptr);
    EXPECT_EQ(refused.error.kind, OpenFailure::Busy);

    close(toChild[1]);
    waitpid(pid, nullptr, 0);
    close(toParent[0]);
    PortHandle port = OpenComPort(board.Path().c_str(), 115200, 8, NOPARITY);
    EXPECT_NE(port, nullptr) << "still refused after the holder has gone";
    CloseComPort(port);
}

// A program that takes no lock of its own (avrdude, a terminal) must be kept out while
// we hold the port, and let in again once we have closed it.
TEST(OpenComPort, ProgramsWithoutALockAreKeptOutOnlyWhileTheHandleIsHeld) {
    PtyBoard board;
    ASSERT_TRUE(board.Ok());
    ASSERT_EQ(chmod(board.Path().c_str(), 0666), 0);
    ASSERT_EQ(OpenInChild(board.Path(), false), ChildOpen::Opened) << "the check itself cannot open the port";

    PortHandle port = OpenComPort(board.Path().c_str(), 115200, 8, NOPARITY);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(OpenInChild(board.Path(), true), ChildOpen::Busy);
    // ... and stays kept out after another opener has been turned away.
    EXPECT_EQ(OpenInChild(board.Path(), false), ChildOpen::Busy);
    CloseComPort(port);

    EXPECT_EQ(OpenInChild(board.Path(), false), ChildOpen::Opened);
    EXPECT_EQ(OpenInChild(board.Path(), true), ChildOpen::Opened);
}

// A program that set TIOCEXCL keeps the port even from us running as root.
TEST(OpenComPort, APortTakenExclusivelyByAnotherProgramIsRefused) {
    PtyBoard board;
    ASSERT_TRUE(board.Ok());
    const int other = open(board.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
    const Opening<ComPort> refused = TryOpenComPort(board.Path().c_str(), 115200, 8, NOPARITY);
    EXPECT_EQ(refused.handle, nullptr);
    EXPECT_EQ(refused.error.kind, OpenFailure::Busy);
    ioctl(other, TIOCNXCL);
    close(other);

    PortHandle port = OpenComPort(board.Path().c_str(), 115200, 8, NOPARITY);
    EXPECT_NE(port, nullptr);
    CloseComPort(port);
}

// A write holds its port from the first open to the last close. In between, the
// port is closed for avrdude, which takes no lock: avrdude's plain open gets in,
// another writer's open and hold do not; this process's own opens do.
TEST(HoldComPort, KeepsOtherWritersOutBetweenOpensButNotAvrdude) {
    PtyBoard board;
    ASSERT_TRUE(board.Ok());
    const std::string path = board.Path();
    const Opening<SerialHold> held = HoldComPort(path.c_str());
    SerialHold* hold = held.handle;
    ASSERT_NE(hold, nullptr) << held.error.systemText;

    const Opening<ComPort> own = TryOpenComPort(path.c_str(), 115200, 8, NOPARITY);
    EXPECT_NE(own.handle, nullptr) << "the holder's own open goes ahead: " << own.error.systemText;
    CloseComPort(own.handle);
    const Opening<SerialHold> second = HoldComPort(path.c_str());
    EXPECT_EQ(second.handle, nullptr) << "a second hold in the same process";
    EXPECT_EQ(second.error.kind, OpenFailure::Busy);

    EXPECT_EQ(OpenInChild(path, true), ChildOpen::Busy) << "another writer, while the port is closed";
    // A program that takes no lock, as avrdude: the hold sets no exclusive flag
    // that would turn its open away.
    const int plain = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(plain, 0);
    int exclusive = -1;
    EXPECT_EQ(ioctl(plain, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    close(plain);
    const pid_t pid = fork();
    if (pid == 0) {
        const Opening<SerialHold> other = HoldComPort(path.c_str());
        _exit(other.handle != nullptr ? 0 : other.error.kind == OpenFailure::Busy ? 1 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << "another writer's hold is turned away as busy";

    ReleaseComPort(hold);
    EXPECT_EQ(OpenInChild(path, true), ChildOpen::Opened) << "released";
}

// Paths that open but are no serial line, and a socket, which open() refuses with
// ENXIO: all are "not a serial device", for an open and for a hold.
TEST(OpenComPort, WhatIsNoSerialLineIsRefusedAsSuch) {
    TempDir dir;
    const std::string file = dir.Path() + "/plain.txt";
    std::ofstream(file) << "x";
    const std::string socketPath = dir.Path() + "/socket";
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    for (const std::string& path : {file, std::string("/dev/null"), socketPath, std::string("/dev/tty")}) {
        SCOPED_TRACE(path);
        const Opening<ComPort> port = TryOpenComPort(path.c_str(), 115200, 8, NOPARITY);
        EXPECT_EQ(port.handle, nullptr);
        EXPECT_EQ(port.error.kind, OpenFailure::NotSerial);
        CloseComPort(port.handle);
        const Opening<SerialHold> hold = HoldComPort(path.c_str());
        EXPECT_EQ(hold.handle, nullptr);
        EXPECT_EQ(hold.error.kind, OpenFailure::NotSerial);
        ReleaseComPort(hold.handle);
    }
    close(sock);
}

struct NameCase {
    const char* name;  // "<board>" stands for the board's own device path
    const char* mapTo; // what COM3 is mapped to for the case
    bool opens;
    OpenFailure failure; // when it does not open
    const char* device;  // the device a failure names
};

TEST(OpenComPort, NamesGoThroughThePortMap) {
    PtyBoard board;
    ASSERT_TRUE(board.Ok());
    const NameCase cases[] = {
        {"COM3", "<board>", true, {}, ""},
        {"com3", "<board>", true, {}, ""},
        {"<board>", "/dev/null", true, {}, ""},
        {"COM3", "/nonexistent/kzb-port", false, OpenFailure::Missing, "/nonexistent/kzb-port"},
        {"COM3", "/dev/null", false, OpenFailure::NotSerial, "/dev/null"},
        {"COM99", "<board>", false, OpenFailure::NoDevice, ""},
        {"", "<board>", false, OpenFailure::NoDevice, ""},
        {"LPT1", "<board>", false, OpenFailure::NoDevice, ""},
    };
    auto expand = [&](const char* s) { return std::string(s) == "<board>" ? board.Path() : std::string(s); };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " with COM3=" + c.mapTo);
        PortMap map;
        map.Set(3, expand(c.mapTo));
        // A name is resolved where it is chosen; the port is opened on its device.
        const Opening<ComPort> port = TryOpenComPort(map.DevicePath(expand(c.name)).c_str(), 115200, 8, NOPARITY);
        EXPECT_EQ(port.handle != nullptr, c.opens);
        if (!c.opens) {
            EXPECT_EQ(port.error.kind, c.failure);
            EXPECT_EQ(port.error.device, expand(c.device));
        }
        CloseComPort(port.handle);
    }
}

TEST(OpenComPort, InputBeforeAndDuringTheOpenIsDiscarded) {
    PtyBoard board;
    ASSERT_TRUE(board.Ok());
    board.Send(PtyBoard::Bytes(300, 0x55));
    ASSERT_TRUE(board.WaitSent());
    int queued = 0;
    WaitUntil([&] { return ioctl(board.SlaveFd(), FIONREAD, &queued) == 0 && queued >= 300; });
    ASSERT_EQ(queued, 300);
    board.Send({1, 2, 3}, 200);
    board.Send({4, 5, 6}, 400);

    const auto start = PtyBoard::Clock::now();
    PortHandle port = OpenComPort(board.Path().c_str(), 115200, 8, NOPARITY);
    const long long took = MsSince(start);
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(WaitedFor(took, 500));
    EXPECT_TRUE(board.WaitSent(0));
    uint8_t b = 0;
    EXPECT_EQ(ComRead(port, &b, 1, 100), 0);
    CloseComPort(port);
}

// A pseudo-terminal keeps the speed but always forces 8 bits without parity, so byte
// size and parity can only be seen here through the cases that refuse them.
struct SettingsCase {
    const char* name;
    uint32_t baud;
    uint8_t byteSize, parity;
    bool applied;
    speed_t speed;
};

TEST(OpenComPort, AppliesLineSettingsAndRestoresThemAtClose) {
    const SettingsCase cases[] = {
        {"115200 8N1", 115200, 8, NOPARITY, true, B115200},
        {"9600 7E1", 9600, 7, EVENPARITY, true, B9600},
        {"57600 8O1", 57600, 8, ODDPARITY, true, B57600},
        {"1000000 8N1", 1000000, 8, NOPARITY, true, B1000000},
        {"unknown speed", 12345, 8, NOPARITY, false, 0},
        {"unknown byte size", 115200, 9, NOPARITY, false, 0},
        {"unknown parity", 115200, 8, 9, false, 0},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        PtyBoard board;
        ASSERT_TRUE(board.Ok());
        // A line as a terminal leaves it: cooked, echoing, 2400 baud, two stop bits.
        termios before{};
        ASSERT_EQ(tcgetattr(board.SlaveFd(), &before), 0);
        before.c_lflag |= ICANON | ECHO | ISIG;
        before.c_iflag |= ICRNL | IXON;
        before.c_cflag |= CSTOPB;
        cfsetspeed(&before, B2400);
        ASSERT_EQ(tcsetattr(board.SlaveFd(), TCSANOW, &before), 0);
        ASSERT_EQ(tcgetattr(board.SlaveFd(), &before), 0);

        PortHandle port = OpenComPort(board.Path().c_str(), c.baud, c.byteSize, c.parity);
        ASSERT_NE(port, nullptr) << "settings that cannot be applied must not fail the open";
        termios t{};
        ASSERT_EQ(tcgetattr(board.SlaveFd(), &t), 0);
        if (c.applied) {
            EXPECT_EQ(cfgetospeed(&t), c.speed);
            EXPECT_EQ(cfgetispeed(&t), c.speed);
            EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
            EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
            EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
            EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF), 0u);
        } else {
            EXPECT_EQ(cfgetospeed(&t), cfgetospeed(&before));
            EXPECT_EQ(t.c_cflag, before.c_cflag);
            EXPECT_EQ(t.c_lflag, before.c_lflag);
        }
        CloseComPort(port);

        termios after{};
        ASSERT_EQ(tcgetattr(board.SlaveFd(), &after), 0);
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
    }
}

} // namespace
