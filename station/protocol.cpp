/*
 * Turns a ChildReport into "name=value" lines and back, and carries that text through a file.
 * WriteReport formats and stores it, ReadReport loads it and leaves the judging to ParseReport,
 * which insists on an exit status. The port line printed before the write has its own formatter
 * and parser. Both directions share the field names below, so a renamed field stays readable
 * within one build but not across two.
 */
#include "protocol.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {
// The report's fields, in the order the file lists them.
constexpr const char* kExit = "exit";
constexpr const char* kPort = "port";
constexpr const char* kDevice = "device";
constexpr const char* kFlashFile = "flash_file";
constexpr const char* kFlashSha256 = "flash_sha256";
constexpr const char* kEepromFile = "eeprom_file";
constexpr const char* kEepromSha256 = "eeprom_sha256";
constexpr const char* kVerified = "verified";
constexpr const char* kCaption = "caption";
// The report's message travels under the name "text".
constexpr const char* kMessage = "text";
constexpr const char* kCheck = "check";
constexpr const char* kSerialNumber = "serial_number";
constexpr const char* kRecord = "record";
constexpr const char* kRecordKept = "record_kept";

// One line per field: a line end inside a value would start a field of its own.
std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r')
            c = ' ';
    return s;
}
} // namespace

// The optional parts differ: serial number and record are left out when there is none, while the
// other fields are written even when empty.
std::string FormatReport(const ChildReport& r) {
    std::string text;
    auto field = [&text](const char* name, const std::string& value) {
        text += std::string(name) + "=" + OneLine(value) + "\n";
    };
    field(kExit, std::to_string(r.exitStatus));
    field(kPort, r.port);
    field(kDevice, r.device);
    field(kFlashFile, r.flashFile);
    field(kFlashSha256, r.flashSha256);
    field(kEepromFile, r.eepromFile);
    field(kEepromSha256, r.eepromSha256);
    field(kVerified, r.verified ? "yes" : "no");
    field(kCaption, r.caption);
    field(kMessage, r.message);
    field(kCheck, r.check);
    if (r.serialNumber)
        field(kSerialNumber, std::to_string(*r.serialNumber));
    if (!r.record.empty())
        field(kRecord, r.record);
    field(kRecordKept, r.recordKept == RecordKept::Yes ? "yes" : r.recordKept == RecordKept::No ? "no" : "off");
    return text;
}

std::optional<ChildReport> ParseReport(std::string_view text) {
    ChildReport r;
    bool haveExit = false;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        // The split is at the first '=', so a value may hold more of them: "text=a=b" gives the
        // name text and the value a=b. Lines without '=' and unknown names are passed over.
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
        if (name == kExit) {
            char* end = nullptr;
            const long code = std::strtol(value.c_str(), &end, 10);
            // strtol also stops at the terminator for an empty value, hence the separate test. A
            // malformed exit status such as "1x" rejects the whole report, since nothing else in
            // it can be judged without one.
            if (value.empty() || *end != '\0')
                return std::nullopt;
            r.exitStatus = static_cast<int>(code);
            haveExit = true;
        } else if (name == kPort) {
            r.port = value;
        } else if (name == kDevice) {
            r.device = value;
        } else if (name == kFlashFile) {
            r.flashFile = value;
        } else if (name == kFlashSha256) {
            r.flashSha256 = value;
        } else if (name == kEepromFile) {
            r.eepromFile = value;
        } else if (name == kEepromSha256) {
            r.eepromSha256 = value;
        } else if (name == kVerified) {
            r.verified = value == "yes";
        } else if (name == kCaption) {
            r.caption = value;
        } else if (name == kCheck) {
            r.check = value;
        } else if (name == kSerialNumber) {
            char* end = nullptr;
            const long long number = std::strtoll(value.c_str(), &end, 10);
            // A malformed serial number, unlike a malformed exit status, just leaves the field
            // unset.
            if (!value.empty() && *end == '\0')
                r.serialNumber = number;
        } else if (name == kRecord) {
            r.record = value;
        } else if (name == kRecordKept) {
            // Anything but yes or no, including a missing line, counts as Off.
            r.recordKept = value == "yes" ? RecordKept::Yes : value == "no" ? RecordKept::No : RecordKept::Off;
        } else if (name == kMessage) {
            r.message = value;
        }
    }
    if (!haveExit)
        return std::nullopt;
    return r;
}

int WriteReport(const std::string& path, const ChildReport& report) {
    const std::string temporary = path + ".part";
    {
        // The inner block closes the stream before the rename, so the final name appears with the
        // whole text behind it.
        std::ofstream out(temporary, std::ios::trunc | std::ios::binary);
        out << FormatReport(report);
        // Buffered text reaches the file here, so that a failed write, such as on a full disk,
        // shows in the stream's state before the rename.
        out.flush();
        if (!out)
            return EIO;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
        return errno;
    return 0;
}

std::optional<ChildReport> ReadReport(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file gives empty text, which ParseReport turns down for its lack of an exit status.
    return ParseReport(text.str());
}

std::string PortLine(int port, const std::string& device) {
    return "COM" + std::to_string(port) + std::string(protocol::kPortSeparator) + device;
}

bool ParsePortLine(std::string_view line, int& port, std::string& device) {
    if (line.rfind("COM", 0) != 0)
        return false;
    const size_t sep = line.find(protocol::kPortSeparator);
    // The separator directly after "COM" would mean a port without a number.
    if (sep == std::string_view::npos || sep == 3)
        return false;
    int n = 0;
    for (size_t i = 3; i < sep; ++i) {
        // The test on n comes before the next digit is added, which keeps n from overflowing: 127
        // may still grow to 1279, but after 128 another digit is refused. port and device are
        // untouched when the line is refused.
        if (line[i] < '0' || line[i] > '9' || n > 127)
            return false;
        n = n * 10 + (line[i] - '0');
    }
    port = n;
    device = std::string(line.substr(sep + protocol::kPortSeparator.size()));
    return true;
}
