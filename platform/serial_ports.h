// The serial devices the system knows of, with the USB descriptors of adapters.
// Pseudo-terminals are not among them: the listing sees only devices with a
// driver behind them (on-board UARTs that exist, USB adapters, CDC-ACM boards).
#pragma once
#include <compare>
#include <optional>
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

// What a device is, whatever name leads to it (a link in /dev/serial/by-id, the
// node itself): the device number behind a device node (st_rdev), or the file
// itself (its filesystem and inode) for anything else. Nothing when the name leads
// nowhere.
struct DeviceIdentity {
    bool node = false;
    unsigned long long first = 0, second = 0;
    auto operator<=>(const DeviceIdentity&) const = default;
};
std::optional<DeviceIdentity> IdentityOf(const std::string& path);

// The USB adapter among ports that device leads to (by any of its names), or null
// when it is none of them or not a USB adapter.
const SerialPortInfo* UsbAdapterOf(const std::string& device, const std::vector<SerialPortInfo>& ports);
