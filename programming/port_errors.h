// Message texts that tell the user why a pass could not go on, below the fixed
// first line of the messages.
#pragma once
#include <string>

#include "serial_port.h"

// "COM Port Open error!!" followed by a line that names the port and its device
// and says why and what to do.
std::string PortOpenErrorText(const std::string& portName, const PortOpenError& error);
