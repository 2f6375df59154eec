/*
 * Carries a write's facts as text: a JSON report in a file and a port line in the printed output.
 * FormatReport and ParseReport mirror each other, as do PassJson and PassFrom, so a key has to be
 * added or renamed on both sides. WriteReport and ReadReport add the file access. A report is
 * taken whole or not at all: when a field is missing, the reader gets nullopt, not half-filled
 * facts.
 */
#include "protocol.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "files.h"

namespace {
using nlohmann::json;

json PassJson(const PassEvidence& p) {
    return {{"ran", p.ran},
            {"exit_code", p.exitCode},
            {"written", p.written},
            {"verified", p.verified},
            {"row_complete", p.rowComplete},
            {"image_bytes", p.imageBytes},
            {"write_expected", p.writeExpected},
            {"expected_written", p.expectedWritten},
            {"expected_verified", p.expectedVerified},
            {"held_bytes", p.heldBytes},
            {"row_expected", p.rowExpected},
            {"verify_expected", p.verifyExpected},
            {"image", p.image}};
}

// at() throws on a missing key and get() on a value it cannot convert, which may leave p half
// filled; ParseReport catches the exception and drops the facts that p belongs to.
void PassFrom(const json& j, PassEvidence& p) {
    p.ran = j.at("ran").get<bool>();
    p.exitCode = j.at("exit_code").get<int>();
    p.written = j.at("written").get<long long>();
    p.verified = j.at("verified").get<long long>();
    p.rowComplete = j.at("row_complete").get<bool>();
    p.imageBytes = j.at("image_bytes").get<size_t>();
    p.writeExpected = j.at("write_expected").get<bool>();
    p.expectedWritten = j.at("expected_written").get<size_t>();
    p.expectedVerified = j.at("expected_verified").get<size_t>();
    p.heldBytes = j.at("held_bytes").get<long long>();
    p.rowExpected = j.at("row_expected").get<bool>();
    p.verifyExpected = j.at("verify_expected").get<bool>();
    p.image = j.at("image").get<std::string>();
}

// ParseReport compares with "yes" and "no" and takes any other word as Off, so a new RecordKept
// value needs a word here and a case there.
const char* KeptText(RecordKept kept) {
    return kept == RecordKept::Yes ? "yes" : kept == RecordKept::No ? "no" : "off";
}
} // namespace

// The report is a single line: dump(-1) adds no line breaks, and newlines within f.output are
// escaped. Bytes that are not UTF-8 become U+FFFD, so such output does not come back from
// ParseReport byte for byte.
std::string FormatReport(const WriteFacts& f) {
    // Made an array from the start, so a write without stages gives [] and not null. An entry is a
    // pair such as ["flash",2.5], which ParseReport reads by position.
    json stages = json::array();
    for (const auto& [stage, seconds] : f.stages)
        stages.push_back({stage, seconds});
    const json report = {
        {"record_id", f.recordId},
        {"started_at", f.startedAt},
        {"port", f.port},
        {"device", f.device},
        {"usb", {{"vendor_id", f.usb.vendorId}, {"product_id", f.usb.productId}, {"vendor", f.usb.vendor},
                 {"product", f.usb.product}, {"serial", f.usb.serial}}},
        {"settings_file", f.settingsFile},
        {"flash_file", f.flashFile},
        {"eeprom_file", f.eepromFile},
        {"flash_sha256", f.flashSha256},
        {"eeprom_sha256", f.eepromSha256},
        {"serial_number", f.serialNumber ? json(*f.serialNumber) : json(nullptr)},
        {"flash_pass", PassJson(f.evidence.flash)},
        {"eeprom_pass", PassJson(f.evidence.eeprom)},
        {"verified", f.verified},
        {"unchanged", f.unchanged},
        {"check", f.check},
        {"caption", f.caption},
        {"message", f.message},
        {"programmer_missing", f.programmerMissing},
        {"programmer_stopped", f.programmerStopped},
        {"result_code", f.resultCode},
        {"exit_status", f.exitStatus},
        {"stages", stages},
        {"output", f.output},
        {"record_kept", KeptText(f.recordKept)},
        {"record", f.record},
    };
    // avrdude's output may hold bytes that are no UTF-8: replaced, never thrown on.
    return report.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<WriteFacts> ParseReport(std::string_view text) {
    // With exceptions turned off, malformed or empty text comes back as a discarded value, which
    // the next test turns down.
    const json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    try {
        WriteFacts f;
        f.recordId = j.at("record_id").get<std::string>();
        f.startedAt = j.at("started_at").get<std::string>();
        f.port = j.at("port").get<int>();
        f.device = j.at("device").get<std::string>();
        const json& usb = j.at("usb");
        f.usb.vendorId = usb.at("vendor_id").get<int>();
        f.usb.productId = usb.at("product_id").get<int>();
        f.usb.vendor = usb.at("vendor").get<std::string>();
        f.usb.product = usb.at("product").get<std::string>();
        f.usb.serial = usb.at("serial").get<std::string>();
        f.settingsFile = j.at("settings_file").get<std::string>();
        f.flashFile = j.at("flash_file").get<std::string>();
        f.eepromFile = j.at("eeprom_file").get<std::string>();
        f.flashSha256 = j.at("flash_sha256").get<std::string>();
        f.eepromSha256 = j.at("eeprom_sha256").get<std::string>();
        // null stands for no serial number and leaves the optional empty; the key itself must
        // still be there, or at() throws.
        if (!j.at("serial_number").is_null())
            f.serialNumber = j.at("serial_number").get<int64_t>();
        PassFrom(j.at("flash_pass"), f.evidence.flash);
        PassFrom(j.at("eeprom_pass"), f.evidence.eeprom);
        f.verified = j.at("verified").get<bool>();
        f.unchanged = j.at("unchanged").get<bool>();
        f.check = j.at("check").get<std::string>();
        f.caption = j.at("caption").get<std::string>();
        f.message = j.at("message").get<std::string>();
        f.programmerMissing = j.at("programmer_missing").get<bool>();
        f.programmerStopped = j.at("programmer_stopped").get<bool>();
        f.resultCode = j.at("result_code").get<std::string>();
        f.exitStatus = j.at("exit_status").get<int>();
        for (const json& s : j.at("stages"))
            f.stages.emplace_back(s.at(0).get<std::string>(), s.at(1).get<double>());
        f.output = j.at("output").get<std::string>();
        const std::string kept = j.at("record_kept").get<std::string>();
        f.recordKept = kept == "yes" ? RecordKept::Yes : kept == "no" ? RecordKept::No : RecordKept::Off;
        f.record = j.at("record").get<std::string>();
        return f;
    } catch (const json::exception&) {
        return std::nullopt; // a field missing or of the wrong kind: no report
    }
}

Result<void> WriteReport(const std::string& path, const WriteFacts& facts) {
    return WriteWholeFile(path, FormatReport(facts));
}

// A file that cannot be opened, an empty one and one cut off in the middle all give nullopt, so
// callers need only one test.
std::optional<WriteFacts> ReadReport(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return ParseReport(text.str());
}

std::string PortLine(int port, const std::string& device) {
    return "COM" + std::to_string(port) + std::string(protocol::kPortSeparator) + device;
}

// Reverses PortLine. port and device are written only after the whole line has passed, so
// BoardWrite::Take can hand in its stored device and keep it when the line is something else.
bool ParsePortLine(std::string_view line, int& port, std::string& device) {
    if (line.rfind("COM", 0) != 0)
        return false;
    // The first separator splits the line; a later one stays in the device name. Found at 3, it
    // follows COM directly and there is no number.
    const size_t sep = line.find(protocol::kPortSeparator);
    if (sep == std::string_view::npos || sep == 3)
        return false;
    int n = 0;
    for (size_t i = 3; i < sep; ++i) {
        // n is tested before it takes another digit, so it cannot pass 1279 or overflow: for 1279
        // it is 127 before the last digit and goes on, for 1280 it is 128 and the line is refused.
        if (line[i] < '0' || line[i] > '9' || n > 127)
            return false;
        n = n * 10 + (line[i] - '0');
    }
    port = n;
    device = std::string(line.substr(sep + protocol::kPortSeparator.size()));
    return true;
}
