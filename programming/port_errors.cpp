#include "port_errors.h"

#include <cstdio>

namespace {
// The kinds that have words of their own; the others are told in the system's.
struct Reason {
    OpenFailure kind;
    const char* text;
};

constexpr Reason kReasons[] = {
    {OpenFailure::Missing, "no such device: is the board's cable plugged in?"},
    {OpenFailure::NoDevice, "no device is assigned to this COM number: add it to the [PORTS] section of KZBWriter.ini"},
    {OpenFailure::NotSerial, "not a serial device"},
    {OpenFailure::Busy, "the port is in use by another program: close it and try again"},
};

std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Whether the bits of one class (owner, group or others) give both read and write.
bool ReadWrite(mode_t mode, int shift) {
    return ((mode >> shift) & 06) == 06;
}

// The step for a device whose group cannot let the user in: a udev rule that gives
// it the user's own group.
std::string UdevStep(const DeviceAccess& a) {
    const std::string rule = "SUBSYSTEM==\"tty\", KERNEL==\"" + a.node + "\", GROUP=\"" + a.userGroup +
                             "\", MODE=\"0660\"";
    if (a.mayAdminister)
        return "a udev rule gives it to your group: put " + rule +
               " into /etc/udev/rules.d/70-kzb-port.rules, then run sudo udevadm trigger";
    return "ask the administrator for a udev rule that gives it to your group: " + rule;
}
} // namespace

std::string PermissionDeniedText(const std::string& device, const DeviceAccess& a) {
    std::string text = "permission denied";
    if (!a.known)
        return text;
    text += ": the device is " + a.ownerName + ":" + a.groupName + ", mode " + ModeText(a.mode) + " (" +
            Octal(a.mode) + "); ";
    const bool owner = a.owner != 0 && a.ownerName == a.userName;
    // What the mode gives this user: the owner's bits, else the group's, else the others'.
    const bool granted = a.root || (owner ? ReadWrite(a.mode, 6) : a.inGroup ? ReadWrite(a.mode, 3) : ReadWrite(a.mode, 0));
    if (granted)
        return text + "its mode lets you in, so something else refuses it (an access control list or a security "
                      "module): ask the administrator";
    if (a.pseudoTerminal)
        return text + "it is a pseudo-terminal that a program of the user " + a.ownerName +
               " made (a simulated board): start that program as yourself";
    if (owner)
        return text + "it is yours, but its mode does not let you read and write it: chmod u+rw " + device;
    // A terminal's group (tty) and root's group are no groups to join.
    const bool groupServes = ReadWrite(a.mode, 3) && a.group != 0 && a.groupName != "tty";
    if (!groupServes) {
        const std::string who = ReadWrite(a.mode, 6) ? "only " + a.ownerName + " may open it" : "nobody may open it";
        return text + who + "; " + UdevStep(a);
    }
    if (a.listedInGroup)
        return text + "you were added to the group " + a.groupName +
               " after this login: log out and in again (the new group counts from the next login)";
    if (a.mayAdminister)
        return text + "join its group " + a.groupName + ": sudo adduser $USER " + a.groupName +
               ", then log out and in again";
    return text + "ask the administrator to add you to the group " + a.groupName + ", then log out and in again";
}

std::string PortOpenErrorText(const std::string& portName, const PortOpenError& error) {
    std::string text = "COM Port Open error!!";
    const char* reason = nullptr;
    for (const auto& r : kReasons)
        if (r.kind == error.kind) {
            reason = r.text;
            break;
        }
    text += "\n" + portName;
    if (!error.device.empty() && error.device != portName)
        text += " (" + error.device + ")";
    text += ": ";
    if (error.kind == OpenFailure::Denied)
        text += PermissionDeniedText(error.device.empty() ? portName : error.device,
                                     DeviceAccessOf(error.device.empty() ? portName : error.device));
    else
        text += reason ? reason : error.systemText;
    return text;
}
