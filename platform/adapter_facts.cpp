#include "adapter_facts.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace {
std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

int HexNumber(const std::string& text) {
    unsigned value = 0;
    return std::sscanf(text.c_str(), "%x", &value) == 1 && value <= 0xFFFF ? static_cast<int>(value) : -1;
}

std::string SysfsRoot(const std::string& given) {
    if (!given.empty())
        return given;
    const char* root = std::getenv("KZB_SYSFS_ROOT");
    return root != nullptr && *root != '\0' ? root : "/sys";
}

int Number(const std::string& text) {
    int value = -1;
    return std::sscanf(text.c_str(), "%d", &value) == 1 && value >= 0 ? value : -1;
}
} // namespace

AdapterFacts AdapterFactsOfNumber(unsigned long long rdev, const std::string& sysfs) {
    AdapterFacts facts;
    std::error_code ec;
    const fs::path root = fs::canonical(SysfsRoot(sysfs), ec);
    if (ec)
        return facts;
    // /sys/dev/char/MAJOR:MINOR leads to the tty's class device; its "device" to
    // the port the driver made (a USB serial port, a USB interface, a UART).
    const dev_t number = static_cast<dev_t>(rdev);
    const fs::path tty = fs::canonical(root / "dev" / "char" /
                                           (std::to_string(major(number)) + ":" + std::to_string(minor(number))),
                                       ec);
    if (ec)
        return facts;
    const fs::path port = fs::canonical(tty / "device", ec);
    if (ec)
        return facts; // a pseudo-terminal, a virtual console: no driver of a device
    // Newer kernels put a UART's port and controller on a bus of their own
    // (serial-base) below the device whose driver is the UART's.
    for (fs::path at = port; facts.driver.empty() && at.has_parent_path() && at != root; at = at.parent_path()) {
        const fs::path driver = fs::canonical(at / "driver", ec);
        if (!ec && driver.parent_path().parent_path().filename() != "serial-base")
            facts.driver = driver.filename().string();
        if (ec)
            break;
    }
    if (fs::exists(port / "latency_timer", ec))
        facts.latencyMs = Number(FirstLine(port / "latency_timer"));
    // The USB device is the nearest folder above with the ids of one.
    const auto inside = [&root](const fs::path& at) {
        const std::string text = at.string(), top = root.string() + "/";
        return text.compare(0, top.size(), top) == 0;
    };
    for (fs::path at = port; inside(at); at = at.parent_path()) {
        if (fs::exists(at / "idVendor", ec) && fs::exists(at / "idProduct", ec)) {
            facts.usb = true;
            facts.vendorId = HexNumber(FirstLine(at / "idVendor"));
            facts.productId = HexNumber(FirstLine(at / "idProduct"));
            break;
        }
    }
    return facts;
}

AdapterFacts AdapterFactsOf(const std::string& device, const std::string& sysfs) {
    struct stat st{};
    if (stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return {};
    return AdapterFactsOfNumber(st.st_rdev, sysfs);
}

std::string AdapterName(const AdapterFacts& facts) {
    std::string name = facts.driver;
    if (facts.usb && facts.vendorId >= 0 && facts.productId >= 0) {
        char ids[32];
        std::snprintf(ids, sizeof ids, "USB %04x:%04x", facts.vendorId, facts.productId);
        name += (name.empty() ? "" : ", ") + std::string(ids);
    }
    return name;
}
