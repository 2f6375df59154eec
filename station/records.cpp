/*
 * Merges a finished write's report into the station's outcome for that board and renders outcomes
 * three ways: a text record for the log, one JSON object for scripts and a padded table for
 * people. TakeReport settles the facts, the result text and the verdict first; LogRecord,
 * JsonSummary and PrintSummary then only read them. The log and the table pass outside names
 * through EscapeControls, while the JSON leaves escaping to the library. CheckLogFile belongs
 * before the first write, AppendRecord after each one ends.
 */
#include "records.h"

#include <ctime>

#include <nlohmann/json.hpp>

#include "exit_status.h"
#include "files.h"
#include "text.h"
#include "write_facts.h"

void TakeReport(const WriteFacts& report, BoardOutcome& b) {
    // The assignment below replaces the facts whole, so what the station saw of the adapter and
    // device is copied first; a report without them would otherwise erase it.
    const UsbNames seen = b.facts.usb;
    const std::string device = b.facts.device;
    b.facts = report;
    if (b.facts.device.empty())
        b.facts.device = device;
    // Both must be missing before the station's names return: a report with a serial but a
    // negative vendor id keeps its own, so the two sources are never mixed.
    if (b.facts.usb.vendorId < 0 && b.facts.usb.serial.empty())
        b.facts.usb = seen;
    // A write that ended otherwise than it reported (a signal after its report) is
    // not verified; a verified write whose record was lost still is.
    b.verified = report.verified && report.exitStatus == kExitOk && b.exitStatus == StatusWithRecord(report);
    // On one line: a message's further lines (why a port could not be opened, that
    // the adapter was unplugged) follow after "; " in the station's rows.
    if (b.result.empty() && !report.message.empty()) {
        // A result set earlier is kept. Each newline turns into "; ", and the loop ends because
        // the replacement holds no newline itself.
        b.result = ResultText(report);
        for (size_t at; (at = b.result.find('\n')) != std::string::npos;)
            b.result.replace(at, 1, "; ");
    }
}

std::string NowIso8601() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

namespace {
std::string Hex4(int id) {
    // A negative id means none is known; 0 is still printed, as 0000, and 1027 as 0403.
    if (id < 0)
        return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%04x", id);
    return text;
}

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", s);
    return text;
}

std::string OrDash(const std::string& s) {
    return s.empty() ? "-" : s;
}
} // namespace

std::string LogRecord(const BoardOutcome& b, const RunFacts& f) {
    // Every field on its line: names from outside (files, devices, adapters, the
    // command line's) are escaped, so that none can end a record or make one up.
    std::string r;
    r += "=== " + b.startedAt + " " + b.Port() + " " + EscapeControls(b.facts.device) + "\n";
    const UsbNames& usb = b.facts.usb;
    r += "usb: vendor " + Hex4(usb.vendorId) + " (" + EscapeControls(OrDash(usb.vendor)) + "), product " +
         Hex4(usb.productId) + " (" + EscapeControls(OrDash(usb.product)) + "), serial " +
         EscapeControls(OrDash(usb.serial)) + "\n";
    r += "flash image: " + EscapeControls(OrDash(b.facts.flashFile)) + " sha256 " + OrDash(b.facts.flashSha256) + "\n";
    r += "eeprom image: " + EscapeControls(OrDash(b.facts.eepromFile)) + " sha256 " + OrDash(b.facts.eepromSha256) +
         "\n";
    r += "options: " + EscapeControls(f.options) + "\n";
    r += "result: " + EscapeControls(OrDash(b.result)) + "\n";
    r += "exit status: " + std::to_string(b.exitStatus) + "\n";
    r += "verified: " + std::string(b.verified ? "yes" : "no") + "\n";
    // Only No adds a line; Off and Yes look the same in the log.
    if (b.facts.recordKept == RecordKept::No)
        r += "record: not kept in the records store\n";
    if (!b.facts.check.empty())
        r += "check: " + EscapeControls(b.facts.check) + "\n";
    // Tested for presence, not value: a count of 0 still gets its line.
    if (const auto bytes = EepromBytesWritten(b.facts))
        r += "eeprom bytes written: " + std::to_string(*bytes) + (b.facts.unchanged ? " (unchanged)" : "") + "\n";
    // With exit status 0 or kExitRecordNotKept the number stands alone; after any other status it
    // is marked as spent.
    if (b.facts.serialNumber)
        r += "serial number: " + std::to_string(*b.facts.serialNumber) + (b.exitStatus == 0 || b.exitStatus == kExitRecordNotKept ? "" : " (not used again)") + "\n";
    r += "durations:";
    for (const auto& [stage, s] : b.facts.stages)
        r += " " + EscapeControls(stage) + " " + Seconds(s) + " s;";
    r += " total " + Seconds(b.seconds) + " s\n";
    r += "--- output\n" + b.printed;
    // Output ending in mid-line would otherwise run into the end marker; empty output adds no
    // blank line.
    if (!b.printed.empty() && b.printed.back() != '\n')
        r += "\n";
    r += "=== end " + b.Port() + "\n";
    return r;
}

Result<void> CheckLogFile(const std::string& path) {
    return CheckAppendable(path);
}

Result<void> AppendRecord(const std::string& path, const std::string& record) {
    return AppendLocked(path, record);
}

namespace {
nlohmann::json ImagesOf(const BoardOutcome& b) {
    // JsonSummary compares these objects whole, so files of one name but different hashes count as
    // different images.
    return {{"flash", {{"file", b.facts.flashFile}, {"sha256", b.facts.flashSha256}}},
            {"eeprom", {{"file", b.facts.eepromFile}, {"sha256", b.facts.eepromSha256}}}};
}
} // namespace

std::string JsonSummary(const std::vector<BoardOutcome>& boards, const RunFacts&, int exitStatus) {
    using nlohmann::json;
    json results = json::array();
    json images = boards.empty() ? json(nullptr) : ImagesOf(boards.front());
    for (const BoardOutcome& b : boards) {
        json stages = json::array();
        for (const auto& [stage, s] : b.facts.stages)
            stages.push_back({{"stage", stage}, {"stage_code", StageKey(stage)}, {"seconds", s}});
        json usb = nullptr;
        // Without a vendor id the whole object stays null, even if other names are filled.
        if (const UsbNames& u = b.facts.usb; u.vendorId >= 0)
            usb = {{"vendor_id", Hex4(u.vendorId)}, {"product_id", Hex4(u.productId)},
                   {"vendor", u.vendor},           {"product", u.product},
                   {"serial", u.serial}};
        // "success" needs exit status 0, while "verified" can be true for a write whose record was
        // lost, so the two may differ. "record_kept" has three states: null for Off, true for Yes,
        // false otherwise. Both branches of each choice are wrapped as json because null and a
        // value share no type.
        results.push_back({{"port", b.Port()},
                           {"device", b.facts.device},
                           {"usb", usb},
                           {"images", ImagesOf(b)},
                           {"started", b.startedAt},
                           {"result", b.result},
                           {"result_code", ResultCodeOf(b.facts)}, // the code of the board's record
                           {"exit_status", b.exitStatus},
                           {"success", b.exitStatus == 0},
                           {"verified", b.verified},
                           {"record_kept", b.facts.recordKept == RecordKept::Off ? nlohmann::json(nullptr)
                                                                            : nlohmann::json(b.facts.recordKept == RecordKept::Yes)},
                           {"check", b.facts.check.empty() ? nlohmann::json(nullptr) : nlohmann::json(b.facts.check)},
                           {"serial_number", b.facts.serialNumber ? nlohmann::json(*b.facts.serialNumber) : nlohmann::json(nullptr)},
                           {"eeprom_bytes_written", EepromBytesWritten(b.facts) ? nlohmann::json(*EepromBytesWritten(b.facts))
                                                                                 : nlohmann::json(nullptr)},
                           {"unchanged", b.facts.unchanged},
                           {"seconds", b.seconds},
                           {"stages", stages}});
        // One differing board is enough: once null, images stays null, since ImagesOf gives an
        // object and that never equals null.
        if (ImagesOf(b) != images)
            images = nullptr;
    }
    const json summary = {{"exit_status", exitStatus}, {"images", images}, {"results", results}};
    // Invalid UTF-8 in a board's output must not throw; it is replaced.
    return summary.dump(-1, ' ', false, json::error_handler_t::replace);
}

void PrintSummary(FILE* out, const std::vector<BoardOutcome>& boards) {
    // The starting widths are the lengths of the headings; numberW stays 0 until a board has a
    // serial number, and 0 means no such column.
    size_t portW = 4, deviceW = 6, serialW = 6, numberW = 0;
    // Names from outside (devices, adapters, messages naming files) are shown escaped.
    for (const BoardOutcome& b : boards) {
        portW = std::max(portW, b.Port().size());
        // Measured on the escaped text, since that is what gets printed and it can be longer than
        // the raw name.
        deviceW = std::max(deviceW, EscapeControls(b.facts.device).size());
        serialW = std::max(serialW, EscapeControls(OrDash(b.facts.usb.serial)).size());
        // At least 6, the length of "number"; a seven-digit serial number widens the column to 7.
        if (b.facts.serialNumber)
            numberW = std::max<size_t>(6, std::max(numberW, std::to_string(*b.facts.serialNumber).size()));
    }
    // The "*" width in printf takes an int, so a size_t must not be passed there.
    const int pw = static_cast<int>(portW), dw = static_cast<int>(deviceW), sw = static_cast<int>(serialW);
    // The boards' own serial numbers get a column only in a run that gives them.
    auto number = [numberW](const BoardOutcome* b) {
        // A null board stands for the heading row.
        if (numberW == 0)
            return std::string();
        std::string text = b == nullptr ? "number" : b->facts.serialNumber ? std::to_string(*b->facts.serialNumber) : "-";
        // The column brings its own two-space gap, so the format has none after it: "42" at width
        // 6 gets six spaces. The subtraction cannot wrap, as numberW is at least as long as each
        // text.
        return text + std::string(numberW + 2 - text.size(), ' ');
    };
    std::fprintf(out, "%-*s  %-*s  %-*s  %s%-8s  %7s  %s\n", pw, "port", dw, "device", sw, "serial",
                 number(nullptr).c_str(), "verified", "seconds", "result");
    for (const BoardOutcome& b : boards)
        std::fprintf(out, "%-*s  %-*s  %-*s  %s%-8s  %7.1f  %s (exit %d)\n", pw, b.Port().c_str(), dw,
                     EscapeControls(b.facts.device).c_str(), sw, EscapeControls(OrDash(b.facts.usb.serial)).c_str(),
                     number(&b).c_str(), b.verified ? "yes" : "no", b.seconds, EscapeControls(OrDash(b.result)).c_str(),
                     b.exitStatus);
    std::fflush(out);
}
