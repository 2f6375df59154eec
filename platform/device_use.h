// Whether a device file is open in some process, found by reading /proc/PID/fd (as
// fuser does): nothing is opened, so a board behind the device is not reset by a
// change of its modem lines. Processes of other users are seen only by root.
#pragma once
#include <string>

bool DeviceInUse(const std::string& device);
