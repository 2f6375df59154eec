#include "port_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "adapter_facts.h"
#include "batch.h"
#include "command_line.h"
#include "device_use.h"
#include "settings.h"

namespace {
// The path a device name leads to, or nothing when it leads nowhere.
std::string Target(const std::string& device) {
    std::error_code ec;
    // canonical needs the path to exist; with an error code it reports a dangling link or absent
    // device without throwing.
    const auto path = std::filesystem::canonical(device, ec);
    return ec ? std::string() : path.string();
}

std::string UsbId(const SerialPortInfo& info) {
    // A negative id means unknown, and one unknown half makes the whole id "-". Ids 0x403 and
    // 0x6001 give "0403:6001"; the masks hold each half to four digits, so the text fits the
    // buffer.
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

// The pointer leads into the vector and is good only until the next entry is added.
Entry* Find(std::vector<Entry>& entries, const std::string& target) {
    for (Entry& e : entries)
        if (e.target == target)
            return &e;
    return nullptr;
}

// COM numbers that have a device: the default table's, and every [PORTS] entry.
std::set<int> MappedPorts(const PortMap& map) {
    std::set<int> ports;
    // The default table is walked from 1 up to its first number without a device. The set drops
    // numbers that are also overrides and hands them out in ascending order.
    for (int port = 1; !PortMap::DefaultDevice(port).empty(); ++port)
        ports.insert(port);
    for (const auto& [port, device] : map.Overrides())
        ports.insert(port);
    return ports;
}

// Ports 1 and 5 give "COM1,COM5". FormatPortRowsJson splits this text at the commas again, so the
// separator must stay the same in both.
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
        if (e.row.present) {
            const AdapterFacts facts = AdapterFactsOf(e.row.device);
            e.row.driver = facts.driver;
            e.row.latencyMs = facts.latencyMs;
        }
        rows.push_back(std::move(e.row));
    }
    return rows;
}

std::string FormatPortRows(const std::vector<PortRow>& rows) {
    if (rows.empty())
        return "no serial ports found\n";
    using Cells = std::vector<std::string>;
    std::vector<Cells> lines{{"COM", "DEVICE", "STATE", "USB ID", "VENDOR", "PRODUCT", "SERIAL", "DRIVER", "LATENCY"}};
    for (const PortRow& r : rows)
        lines.push_back({r.com, r.device, !r.present ? "missing" : r.inUse ? "in use" : "present", r.usbId, r.vendor,
                         r.product, r.serial, r.driver, r.latencyMs >= 0 ? std::to_string(r.latencyMs) + " ms" : ""});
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

std::string FormatPortRowsJson(const std::vector<PortRow>& rows) {
    using nlohmann::json;
    auto orNull = [](const std::string& text) { return text.empty() || text == "-" ? json() : json(text); };
    json list = json::array();
    for (const PortRow& r : rows) {
        json ports = json::array();
        size_t at = 0;
        while (r.com != "-" && at < r.com.size()) {
            const size_t comma = std::min(r.com.find(',', at), r.com.size());
            ports.push_back(r.com.substr(at, comma - at));
            at = comma + 1;
        }
        json usb; // null for a device that is no USB adapter
        if (!r.usbId.empty()) {
            const size_t colon = r.usbId.find(':');
            usb = {{"vendor_id", orNull(colon == std::string::npos ? "" : r.usbId.substr(0, colon))},
                   {"product_id", orNull(colon == std::string::npos ? "" : r.usbId.substr(colon + 1))},
                   {"vendor", orNull(r.vendor)},
                   {"product", orNull(r.product)},
                   {"serial", orNull(r.serial)}};
        }
        list.push_back({{"port", ports.empty() ? json() : ports.front()},
                        {"ports", ports},
                        {"device", r.device},
                        {"present", r.present},
                        {"in_use", r.inUse},
                        {"driver", orNull(r.driver)},
                        {"latency_ms", r.latencyMs >= 0 ? json(r.latencyMs) : json()},
                        {"usb", usb}});
    }
    return list.dump(2) + "\n";
}

int ListPorts(const CommandLine& line) {
    WriterSettings settings;
    if (line.ini.empty()) {
        LoadSettings(settings);
    } else if (const Result<void> read = LoadSettingsFrom(settings, line.ini); !read) {
        // A file named on the command line must be read; only ./KZBWriter.ini may be absent.
        std::fprintf(stderr, "kzbwriter: %s: %s\n", line.ini.c_str(), read.Reason().c_str());
        return kExitUsage;
    }
    std::vector<PortRow> rows = PortRows(ListSerialPorts(), settings.ports);
    for (PortRow& r : rows)
        r.inUse = r.present && DeviceInUse(r.device);
    if (line.json) {
        std::fputs(FormatPortRowsJson(rows).c_str(), stdout);
    } else {
        std::fputs(FormatPortRows(rows).c_str(), stdout);
    }
    return 0;
}
