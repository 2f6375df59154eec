/*
 * Finds serial devices and asks each what runs on it. CandidateDevices gives one name per device;
 * ProbeDevices starts a thread for each name, in which ProbeDevice opens the port, tries up to two
 * handshakes and closes it. Describe puts the answer into words.
 */
#include "probe.h"

#include <filesystem>
#include <set>
#include <thread>

#include "handshake.h"
#include "serial_port.h"
#include "serial_ports.h"

std::string Describe(const ProbeResult& r) {
    switch (r.answer) {
    case ProbeAnswer::Firmware:
        return "firmware answered";
    case ProbeAnswer::BootLoader:
        return "boot loader answered";
    case ProbeAnswer::Silent:
        return "no answer";
    case ProbeAnswer::InUse:
        return "in use by another program, skipped";
    case ProbeAnswer::OpenFailed:
        return "cannot be opened (" + r.openFailure + ")";
    }
    return "?";
}

std::vector<std::string> CandidateDevices(const std::vector<std::string>& dirs) {
    std::vector<std::string> devices;
    std::set<DeviceIdentity> seen;
    auto add = [&](const std::string& path) {
        // The identity decides, not the path: a link to a port already listed is dropped and the
        // first name stays. A path without an identity is dropped too.
        const auto id = IdentityOf(path);
        if (!id || !seen.insert(*id).second)
            return;
        devices.push_back(path);
    };
    for (const SerialPortInfo& info : ListSerialPorts())
        add(info.device);
    for (const std::string& dir : dirs) {
        std::error_code ec;
        std::set<std::string> names; // sorted, so the order is stable
        // With ec, a folder that cannot be opened gives an empty loop instead of an exception.
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
            names.insert(entry.path().string());
        for (const std::string& name : names)
            add(name);
    }
    return devices;
}

ProbeResult ProbeDevice(const std::string& device) {
    constexpr uint32_t kBaudRate = 115200;
    ProbeResult r;
    r.device = device;
    const Opening<ComPort> opened = TryOpenComPort(device.c_str(), kBaudRate, 8, NOPARITY);
    PortHandle port = opened.handle;
    if (port == nullptr) {
        r.openFailure = opened.error.systemText;
        r.answer = opened.error.kind == OpenFailure::Busy ? ProbeAnswer::InUse : ProbeAnswer::OpenFailed;
        return r;
    }
    // The boot loader is asked only when the firmware probe did not return 1; if neither does,
    // answer keeps its initial Silent.
    if (ProbeFirmware(port) == 1)
        r.answer = ProbeAnswer::Firmware;
    else if (CheckBootLoader(port) == 1)
        r.answer = ProbeAnswer::BootLoader;
    CloseComPort(port);
    return r;
}

std::vector<ProbeResult> ProbeDevices(const std::vector<std::string>& devices) {
    // Sized before the threads start, so each writes its own slot without a lock and results[i]
    // belongs to devices[i].
    std::vector<ProbeResult> results(devices.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < devices.size(); ++i)
        threads.emplace_back([&results, &devices, i] { results[i] = ProbeDevice(devices[i]); });
    // The threads hold references to results and devices, so they must end before this returns.
    for (auto& t : threads)
        t.join();
    return results;
}
