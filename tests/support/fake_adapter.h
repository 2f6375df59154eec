// A stand-in sysfs tree that makes a pseudo-terminal look like a USB serial
// adapter to the program (driver, USB ids, latency_timer), for the driver
// stand-in fake_serial_driver.cpp and for what the program reads of sysfs. The
// program reads it where $KZB_SYSFS_ROOT points.
#pragma once
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace stand_in {

class FakeAdapter {
public:
    // An adapter of driver (ftdi_sio, ch341, ...) behind device, under root.
    FakeAdapter(const std::string& root, const std::string& device, const std::string& driver = "ftdi_sio",
                int vendorId = 0x0403, int productId = 0x6001)
        : root_(root) {
        namespace fs = std::filesystem;
        struct stat st{};
        if (stat(device.c_str(), &st) != 0)
            return;
        const fs::path usb = root_ / "devices" / "pci0000:00" / "usb1" / "1-1";
        port_ = usb / "1-1:1.0" / "ttyUSB9";
        fs::create_directories(port_ / "tty" / "ttyUSB9");
        fs::create_directories(root_ / "bus" / "usb-serial" / "drivers" / driver);
        fs::create_directories(root_ / "dev" / "char");
        Put(usb / "idVendor", Hex(vendorId));
        Put(usb / "idProduct", Hex(productId));
        std::error_code ec;
        fs::create_directory_symlink(root_ / "bus" / "usb-serial" / "drivers" / driver, port_ / "driver", ec);
        fs::create_directory_symlink(port_, port_ / "tty" / "ttyUSB9" / "device", ec);
        const std::string number = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
        fs::create_directory_symlink(port_ / "tty" / "ttyUSB9", root_ / "dev" / "char" / number, ec);
        if (driver == "ftdi_sio")
            Put(port_ / "latency_timer", "16");
    }

    // What the driver holds: its flags (ASYNC_LOW_LATENCY 0x2000) and latency_timer.
    void SetFlags(int flags) {
        Put(port_ / "fake_flags", "0x" + Hex(flags));
        if ((flags & 0x2000) != 0)
            Put(port_ / "latency_timer", "1");
    }
    int Flags() const { return Number(port_ / "fake_flags", 16); }
    int LatencyMs() const { return Number(port_ / "latency_timer", 10); }
    void RefuseSetWith(int error) { Put(port_ / "fake_set_errno", std::to_string(error)); }
    std::string LatencyFile() const { return (port_ / "latency_timer").string(); }
    const std::filesystem::path& Root() const { return root_; }

private:
    static std::string Hex(int n) {
        char text[16];
        std::snprintf(text, sizeof text, "%04x", n);
        return text;
    }
    static void Put(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text << "\n"; }
    static int Number(const std::filesystem::path& file, int base) {
        std::ifstream in(file);
        std::string text;
        std::getline(in, text);
        return text.empty() ? 0 : static_cast<int>(std::strtol(text.c_str(), nullptr, base));
    }

    std::filesystem::path root_, port_;
};

} // namespace stand_in
