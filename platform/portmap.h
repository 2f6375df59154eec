// How the program's "COM%d" names map to Linux serial devices. Entries of the
// settings file's [PORTS] section win; otherwise the default table below applies:
//
//   COM1 .. COM4   /dev/ttyS0 .. /dev/ttyS3      on-board UARTs
//   COM5 .. COM8   /dev/ttyUSB0 .. /dev/ttyUSB3  USB serial adapters (FTDI, CP210x, CH340)
//   COM9 .. COM10  /dev/ttyACM0 .. /dev/ttyACM1  USB CDC-ACM boards
//
// COM11 to COM127 have a device only through [PORTS]. A name that already is a
// device path (it begins with "/") is used as it stands. Each run holds the map of
// its settings file (WriterSettings::ports) and resolves the port the user chose
// once, where the choice is read; the device then travels with the write.
#pragma once
#include <map>
#include <string>
#include <string_view>

class PortMap {
public:
    void Set(int port, std::string device);
    void Clear() { overrides_.clear(); }

    // "COM3" (any case) gives its device; "/dev/x" gives itself; anything else, or a
    // COM number with no device, gives "".
    std::string DevicePath(std::string_view name) const;
    std::string DevicePath(int port) const;

    static std::string DefaultDevice(int port);
    // The number of a "COMn" name, or 0 when the name is not of that form.
    static int ComNumber(std::string_view name);

    const std::map<int, std::string>& Overrides() const { return overrides_; }

    bool operator==(const PortMap&) const = default;

private:
    std::map<int, std::string> overrides_;
};
