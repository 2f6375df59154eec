// "COM Port Open error!!" for a port the user may not open: the second line says
// why in terms of that device (its owner, group and mode) and gives the one step
// that fits it. Played by a child process that drops to the user nobody and
// opens a pseudo-terminal whose owner, group and mode the test sets.
#include "port_errors.h"
#include "serial_port.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <string>
#include <vector>

#include "temp_dir.h"

namespace {
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// The message a user who is nobody, in no group but nogroup, gets for the device.
std::string RefusedAsNobody(const std::string& device) {
    int out[2];
    if (pipe(out) != 0)
        return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        if (setgroups(0, nullptr) != 0 || setgid(kNoGroup) != 0 || setuid(kNobody) != 0)
            _exit(3);
        const Opening<ComPort> port = TryOpenComPort(device.c_str(), 115200, 8, NOPARITY);
        const std::string text = port.handle ? std::string("opened") : PortOpenErrorText("COM3", port.error);
        CloseComPort(port.handle);
        const ssize_t n = write(out[1], text.data(), text.size());
        _exit(n == static_cast<ssize_t>(text.size()) ? 0 : 4);
    }
    close(out[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child failed: " + std::to_string(status);
    return text;
}

gid_t GroupId(const char* name) {
    const group* g = getgrnam(name);
    return g ? g->gr_gid : static_cast<gid_t>(-1);
}

// A serial device node in a folder that everybody may enter, as /dev is: a node
// with the numbers of /dev/ttyS9. The open is refused by its mode before any
// driver is asked, so no hardware needs to be there.
struct DeviceNode {
    TempDir dir;
    std::string path = dir / "ttyS9";
    bool made = chmod(dir.Path().c_str(), 0755) == 0 && mknod(path.c_str(), S_IFCHR | 0600, makedev(4, 73)) == 0;
};

TEST(PortOpenErrorText, PermissionDeniedSpeaksOfTheDevice) {
    if (geteuid() != 0)
        GTEST_SKIP() << "playing another user and making device nodes needs root";
    ASSERT_NE(GroupId("dialout"), static_cast<gid_t>(-1));
    ASSERT_NE(GroupId("tty"), static_cast<gid_t>(-1));
    struct Case {
        const char* name;
        bool pty; // a pseudo-terminal, as a simulated board has, else a device node
        gid_t group;
        mode_t mode;
        std::vector<std::string> said, notSaid;
    };
    const Case cases[] = {
        // A terminal's group may only write to it: joining it would not help.
        {"root:tty 0620", false, GroupId("tty"), 0620, {"root:tty", "0620", "udev rule", "administrator"},
         {"dialout", "adduser"}},
        {"root:root 0600", false, 0, 0600, {"root:root", "0600", "udev rule", "administrator"}, {"dialout", "adduser"}},
        // The device's own group would let the user in; nobody may not add itself.
        {"root:dialout 0660", false, GroupId("dialout"), 0660,
         {"root:dialout", "0660", "group dialout", "administrator"}, {"udev", "sudo"}},
        // A group that may only read is no way in either.
        {"root:dialout 0640", false, GroupId("dialout"), 0640, {"root:dialout", "0640", "udev rule"}, {"adduser"}},
        // Another user's simulated board: no rule or group makes it the user's.
        {"pty root:tty 0620", true, GroupId("tty"), 0620, {"root:tty", "pseudo-terminal"},
         {"dialout", "adduser", "udev"}},
    };
    for (const Case& c : cases) {
        DeviceNode node;
        int master = -1;
        std::string device = node.path;
        if (c.pty) {
            master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(master, 0);
            ASSERT_EQ(grantpt(master), 0);
            ASSERT_EQ(unlockpt(master), 0);
            device = ptsname(master);
        } else {
            ASSERT_TRUE(node.made) << "mknod: " << std::strerror(errno);
        }
        ASSERT_EQ(chown(device.c_str(), 0, c.group), 0) << c.name;
        ASSERT_EQ(chmod(device.c_str(), c.mode), 0) << c.name;
        const std::string text = RefusedAsNobody(device);
        if (master >= 0)
            close(master);
        EXPECT_EQ(text.rfind("COM Port Open error!!\nCOM3 (" + device + "): permission denied", 0), 0u)
            << c.name << ": " << text;
        for (const std::string& part : c.said)
            EXPECT_NE(text.find(part), std::string::npos) << c.name << ": '" << part << "' missing in: " << text;
        for (const std::string& part : c.notSaid)
            EXPECT_EQ(text.find(part), std::string::npos) << c.name << ": '" << part << "' in: " << text;
    }
}

// The step for each kind of user and device, from made-up facts: one step each,
// and dialout only where the device's group is dialout.
TEST(PermissionDeniedText, OneStepThatFitsUserAndDevice) {
    DeviceAccess dialout;
    dialout.known = true;
    dialout.node = "ttyUSB0";
    dialout.owner = 0;
    dialout.ownerName = "root";
    dialout.group = 20;
    dialout.groupName = "dialout";
    dialout.mode = S_IFCHR | 0660;
    dialout.userName = "me";
    dialout.userGroup = "me";
    const auto with = [](DeviceAccess a, auto change) {
        change(a);
        return a;
    };
    struct Case {
        const char* name;
        DeviceAccess access;
        std::string step; // what follows the device's owner, group and mode
    };
    const Case cases[] = {
        {"may use sudo", with(dialout, [](DeviceAccess& a) { a.mayAdminister = true; }),
         "join its group dialout: sudo adduser $USER dialout, then log out and in again"},
        {"may not", dialout, "ask the administrator to add you to the group dialout, then log out and in again"},
        {"added since the login", with(dialout, [](DeviceAccess& a) { a.listedInGroup = a.mayAdminister = true; }),
         "you were added to the group dialout after this login: log out and in again (the new group counts from the "
         "next login)"},
        {"another group of the same kind",
         with(dialout, [](DeviceAccess& a) { a.groupName = "uucp", a.group = 10, a.mayAdminister = true; }),
         "join its group uucp: sudo adduser $USER uucp, then log out and in again"},
        {"in the group already: something else refuses", with(dialout, [](DeviceAccess& a) { a.inGroup = true; }),
         "its mode lets you in, so something else refuses it (an access control list or a security module): ask "
         "the administrator"},
        {"root's group, may use sudo",
         with(dialout, [](DeviceAccess& a) { a.group = 0, a.groupName = "root", a.mode = S_IFCHR | 0660, a.mayAdminister = true; }),
         "only root may open it; a udev rule gives it to your group: put SUBSYSTEM==\"tty\", KERNEL==\"ttyUSB0\", "
         "GROUP=\"me\", MODE=\"0660\" into /etc/udev/rules.d/70-kzb-port.rules, then run sudo udevadm trigger"},
        {"the terminal group", with(dialout, [](DeviceAccess& a) { a.group = 5, a.groupName = "tty", a.mode = S_IFCHR | 0620; }),
         "only root may open it; ask the administrator for a udev rule that gives it to your group: "
         "SUBSYSTEM==\"tty\", KERNEL==\"ttyUSB0\", GROUP=\"me\", MODE=\"0660\""},
        {"no one may", with(dialout, [](DeviceAccess& a) { a.mode = S_IFCHR | 0000; }),
         "nobody may open it; ask the administrator for a udev rule that gives it to your group: "
         "SUBSYSTEM==\"tty\", KERNEL==\"ttyUSB0\", GROUP=\"me\", MODE=\"0660\""},
        {"the user's own, without rw",
         with(dialout, [](DeviceAccess& a) { a.owner = 1000, a.ownerName = "me", a.mode = S_IFCHR | 0060; }),
         "it is yours, but its mode does not let you read and write it: chmod u+rw /dev/ttyUSB0"},
        {"root refused", with(dialout, [](DeviceAccess& a) { a.root = true; }),
         "its mode lets you in, so something else refuses it (an access control list or a security module): ask "
         "the administrator"},
    };
    for (const Case& c : cases) {
        const std::string text = PermissionDeniedText("/dev/ttyUSB0", c.access);
        const std::string head = "permission denied: the device is " + c.access.ownerName + ":" + c.access.groupName +
                                 ", mode " + ModeText(c.access.mode) + " (0" +
                                 std::to_string((c.access.mode >> 6) & 7) + std::to_string((c.access.mode >> 3) & 7) +
                                 std::to_string(c.access.mode & 7) + "); ";
        EXPECT_EQ(text, head + c.step) << c.name;
        EXPECT_EQ(text.find("dialout") != std::string::npos, c.access.groupName == "dialout") << c.name << ": " << text;
    }
    // A device that cannot be looked at: nothing more is known.
    EXPECT_EQ(PermissionDeniedText("/dev/ttyUSB0", DeviceAccess{}), "permission denied");
}
} // namespace
