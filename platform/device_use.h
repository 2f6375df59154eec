// Whether a serial device is open in another program, found by reading /proc/PID/fd
// (as fuser does): nothing is opened, so a board behind the device is not reset by
// a change of its modem lines. Processes of other users are seen only by root.
#pragma once
#include <string>

// True when a process other than this one holds a descriptor that opened the device
// itself: a character device of the same device number, whatever node it was
// opened through. A descriptor that only names it (O_PATH) does not count, nor do
// the descriptors of the program at a pseudo-terminal's far end (it holds the
// master, as a simulated board does, and keeps its own side open). A name that is
// no character device is in use by nobody.
bool DeviceInUse(const std::string& device);
