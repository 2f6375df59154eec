/*
 * Turns a port name into a device path in steps: a path passes through, other names are parsed to
 * a number, which is looked up in the overrides and then in the range table. Number 0 and the
 * empty string both mean no match.
 */
#include "portmap.h"

#include <cctype>
#include <utility>

namespace {
struct DefaultRange {
    int firstPort, lastPort;
    const char* devicePrefix;
};

// See the table in portmap.h.
constexpr DefaultRange kDefaultRanges[] = {
    {1, 4, "/dev/ttyS"},
    {5, 8, "/dev/ttyUSB"},
    {9, 10, "/dev/ttyACM"},
};
} // namespace

void PortMap::Set(int port, std::string device) { overrides_[port] = std::move(device); }

int PortMap::ComNumber(std::string_view name) {
    // Leaves one to three digits after the prefix, so the number stays at or below 999 and cannot
    // overflow.
    if (name.size() < 4 || name.size() > 6)
        return 0;
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i])
            return 0;
    int n = 0;
    for (char c : name.substr(3)) {
        if (c < '0' || c > '9')
            return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::string PortMap::DefaultDevice(int port) {
    for (const auto& r : kDefaultRanges)
        if (port >= r.firstPort && port <= r.lastPort)
            return r.devicePrefix + std::to_string(port - r.firstPort);
    return {};
}

std::string PortMap::DevicePath(int port) const {
    // An override holding an empty text still wins, which leaves that port without a device.
    if (auto it = overrides_.find(port); it != overrides_.end())
        return it->second;
    return DefaultDevice(port);
}

std::string PortMap::DevicePath(std::string_view name) const {
    if (!name.empty() && name.front() == '/')
        return std::string(name);
    const int port = ComNumber(name);
    return port > 0 ? DevicePath(port) : std::string();
}
