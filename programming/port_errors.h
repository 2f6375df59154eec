// Message texts that tell the user why a pass could not go on, below the fixed
// first line of the messages.
#pragma once
#include <string>

#include "device_access.h"
#include "serial.h"

// "COM Port Open error!!" followed by a line that names the port and its device
// and says why and what to do.
std::string PortOpenErrorText(const std::string& portName, const PortOpenError& error);

// Why a device refused this user, from what its owner, group and mode allow, and
// the one step that fits: "permission denied: /dev/ttyUSB0 is root:dialout, mode
// crw-rw---- (0660); ...".
std::string PermissionDeniedText(const std::string& device, const DeviceAccess& access);
