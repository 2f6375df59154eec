#include "port_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "batch.h"
#include "settings.h"

namespace {
// The path a device name leads to, or nothing when it leads nowhere.
std::string Target(const std::string& device) {
    std::error_code ec;
    const auto path = std::filesystem::canonical(device, ec);
    return ec ? std::string() : path.string();
}

std::string UsbId(const SerialPortInfo& info) {
    if (info.vendorId < 0 || info.productId < 0)
        return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", info.vendorId & 0xFFFF, info.productId & 0xFFFF);
    return text;
}

std::string OrDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

struct Entry {
    PortRow row;
    std::string target; // where the device leads; its name when it leads nowhere
    std::vector<int> ports;
};

Entry* Find(std::vector<Entry>& entries, const std::string& target) {
    for (Entry& e : entries)
        if (e.target == target)
            return &e;
    return nullptr;
}

// COM numbers that have a device: the default table's, and every [PORTS] entry.
std::set<int> MappedPorts(const PortMap& map) {
    std::set<int> ports;
    for (int port = 1; !PortMap::DefaultDevice(port).empty(); ++port)
        ports.insert(port);
    for (const auto& [port, device] : map.Overrides())
        ports.insert(port);
    return ports;
}

std::string ComText(const std::vector<int>& ports) {
    if (ports.empty())
        return "-";
    std::string text;
    for (int port : ports)
        text += (text.empty() ? "COM" : ",COM") + std::to_string(port);
    return text;
}
} // namespace

std::vector<PortRow> PortRows(const std::vector<SerialPortInfo>& listed, const PortMap& map) {
    std::vector<Entry> entries;
    for (const SerialPortInfo& info : listed) {
        Entry e;
        e.row.device = info.device;
        e.target = Target(info.device);
        if (e.target.empty())
            e.target = info.device;
        if (info.usb) {
            e.row.usbId = UsbId(info);
            e.row.vendor = OrDash(info.vendor);
            e.row.product = OrDash(info.product);
            e.row.serial = OrDash(info.serial);
        }
        entries.push_back(std::move(e));
    }
    for (int port : MappedPorts(map)) {
        const std::string device = map.DevicePath(port);
        const std::string target = Target(device);
        // A name that leads nowhere is compared as it is written.
        const std::string key = target.empty() ? device : target;
        Entry* e = Find(entries, key);
        if (e == nullptr && map.Overrides().count(port) != 0) {
            entries.push_back({});
            e = &entries.back();
            e->row.device = device;
            e->row.present = !target.empty();
            e->target = key;
        }
        if (e != nullptr)
            e->ports.push_back(port);
    }
    // COM order; devices that no COM number reaches go last, by path.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.ports.empty() != b.ports.empty())
            return b.ports.empty();
        if (!a.ports.empty())
            return a.ports.front() < b.ports.front();
        return a.row.device < b.row.device;
    });
    std::vector<PortRow> rows;
    for (Entry& e : entries) {
        e.row.com = ComText(e.ports);
        rows.push_back(std::move(e.row));
    }
    return rows;
}

std::string FormatPortRows(const std::vector<PortRow>& rows) {
    if (rows.empty())
        return "no serial ports found\n";
    using Cells = std::vector<std::string>;
    std::vector<Cells> lines{{"COM", "DEVICE", "STATE", "USB ID", "VENDOR", "PRODUCT", "SERIAL"}};
    for (const PortRow& r : rows)
        lines.push_back(
            {r.com, r.device, r.present ? "present" : "missing", r.usbId, r.vendor, r.product, r.serial});
    std::vector<size_t> widths(lines.front().size(), 0);
    for (const Cells& cells : lines)
        for (size_t i = 0; i < cells.size(); ++i)
            widths[i] = std::max(widths[i], cells[i].size());
    std::string text;
    for (const Cells& cells : lines) {
        std::string line;
        for (size_t i = 0; i < cells.size(); ++i) {
            line += cells[i];
            if (i + 1 < cells.size())
                line += std::string(widths[i] - cells[i].size() + 2, ' ');
        }
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    }
    return text;
}

int ListPorts(int argc, char** argv) {
    std::string ini;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ini") == 0 && i + 1 < argc)
            ini = argv[++i];
        else if (std::strncmp(argv[i], "--ini=", 6) == 0)
            ini = argv[i] + 6;
    }
    WriterSettings settings;
    std::string problem;
    if (ini.empty()) {
        LoadSettings(settings);
    } else if (!LoadSettingsFrom(settings, ini, &problem)) {
        // A file named on the command line must be read; only ./KZBWriter.ini may be absent.
        std::fprintf(stderr, "kzbwriter: %s: %s\n", ini.c_str(), problem.c_str());
        return kExitUsage;
    }
    const std::string text = FormatPortRows(PortRows(ListSerialPorts(), CurrentPortMap()));
    std::fputs(text.c_str(), stdout);
    return 0;
}
