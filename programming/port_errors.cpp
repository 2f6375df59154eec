#include "port_errors.h"

#include <cerrno>
#include <cstring>

namespace {
struct Reason {
    int error;
    const char* text;
};

constexpr Reason kReasons[] = {
    {ENOENT, "no such device: is the board's cable plugged in?"},
    {ENODEV, "no such device: is the board's cable plugged in?"},
    {ENXIO, "no device is assigned to this COM number: add it to the [PORTS] section of KZBWriter.ini"},
    {ENOTTY, "not a serial device"},
    {EBUSY, "the port is in use by another program: close it and try again"},
    {EWOULDBLOCK, "the port is in use by another program: close it and try again"},
    {EACCES, "permission denied: add your user to the dialout group (sudo adduser $USER dialout) "
             "and log in again"},
    {EPERM, "permission denied: add your user to the dialout group (sudo adduser $USER dialout) "
            "and log in again"},
};
} // namespace

std::string PortOpenErrorText(const std::string& portName, const PortOpenError& error) {
    std::string text = "COM Port Open error!!";
    if (error.error == 0)
        return text;
    const char* reason = nullptr;
    for (const auto& r : kReasons)
        // ENXIO from the open of a device path is that device's own answer; the hint
        // about [PORTS] is for a COM number that maps to nothing.
        if (r.error == error.error && !(r.error == ENXIO && !error.device.empty())) {
            reason = r.text;
            break;
        }
    text += "\n" + portName;
    if (!error.device.empty() && error.device != portName)
        text += " (" + error.device + ")";
    text += ": ";
    text += reason ? reason : std::strerror(error.error);
    return text;
}
