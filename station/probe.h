// Finding boards: the serial devices present and what answers on each of them.
#pragma once
#include <string>
#include <vector>

enum class ProbeAnswer { Firmware, BootLoader, Silent, InUse, OpenFailed };

struct ProbeResult {
    std::string device;
    ProbeAnswer answer = ProbeAnswer::Silent;
    std::string openFailure; // the system's words for a failed open
};

// What the probe did, in words ("firmware answered", "in use by another program, skipped").
std::string Describe(const ProbeResult& result);
inline bool Answered(const ProbeResult& r) {
    return r.answer == ProbeAnswer::Firmware || r.answer == ProbeAnswer::BootLoader;
}

// The serial devices the system lists, then the entries of each folder in dirs,
// without duplicates (two names of one device count once).
std::vector<std::string> CandidateDevices(const std::vector<std::string>& dirs);

// The connection check's handshake without "#": the firmware probe, then the boot
// loader's sign-on; nothing restarts the board. A device another program holds is
// skipped. Blocks for the handshake's own waits.
ProbeResult ProbeDevice(const std::string& device);
// All of them at once, one thread each (every thread uses only its own port).
std::vector<ProbeResult> ProbeDevices(const std::vector<std::string>& devices);
