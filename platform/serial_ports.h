// The serial devices the system knows of, with the USB descriptors of adapters.
// Pseudo-terminals are not among them: the listing sees only devices with a
// driver behind them (on-board UARTs that exist, USB adapters, CDC-ACM boards).
#pragma once
#include <string>
#include <vector>

struct SerialPortInfo {
    std::string device; // "/dev/ttyUSB0"
    bool usb = false;
    int vendorId = -1, productId = -1;   // USB ids; -1 when unknown
    std::string vendor, product, serial; // USB descriptor strings; may be empty
};

// Sorted by device path. Empty when there are none or the listing fails.
std::vector<SerialPortInfo> ListSerialPorts();
