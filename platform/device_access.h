// Who may open a device file, and what the user running this program is to it:
// the facts that explain a refused open and point at the step that fits.
#pragma once
#include <string>
#include <sys/types.h>

struct DeviceAccess {
    bool known = false;            // the device could be looked at
    std::string node;              // its name in /dev, links followed ("ttyUSB0")
    bool pseudoTerminal = false;   // a pty: made by a program, not by the system
    uid_t owner = 0;
    gid_t group = 0;
    std::string ownerName, groupName; // the ids as text when they have no name
    mode_t mode = 0;                  // file type and permission bits, as stat gives them

    std::string userName;     // this process's user
    std::string userGroup;    // the name of the user's own (primary) group
    bool root = false;        // this process runs as root
    bool inGroup = false;     // the device's group is one of this process's groups
    bool listedInGroup = false; // the group database names the user a member (a new login takes it)
    bool mayAdminister = false; // the user is in sudo, admin or wheel
};

DeviceAccess DeviceAccessOf(const std::string& device);

// "crw-rw----" for the mode.
std::string ModeText(mode_t mode);
