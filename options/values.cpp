// Each option's value taken into the command line: files and folders it names
// checked, numbers read, the choices that exclude each other refused.
#include "parse_steps.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "file_kind.h"
#include "files.h"
#include "timestamps.h"
#include "write_record.h"

using namespace option_table;

namespace parse_steps {

std::string Absolute(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

namespace {

// A file named on the command line that must be read: a regular file we may read.
Result<void> CheckReadableFile(const std::string& name) {
    if (const Result<void> readable = CanReadRegularFile(name); !readable)
        return Fail("kzbwriter: " + name + ": " + readable.Reason());
    return Done();
}

} // namespace

Result<void> CheckSettingsFile(const std::string& name) {
    if (Result<void> readable = CheckReadableFile(name); !readable)
        return readable;
    if (const Result<void> kind = CheckSettingsKind(name, KindOfSettingsFile(name)); !kind)
        return Fail("kzbwriter: " + kind.Reason());
    return Done();
}

namespace {

// The ports of one --port value: "5", "5,6,7" or "auto".
Result<void> AddPorts(const std::string& value, CommandLine& line) {
    size_t at = 0;
    for (;;) {
        const size_t comma = value.find(',', at);
        const std::string item = value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (item == "auto") {
            line.autoPort = true;
        } else {
            char* end = nullptr;
            const long n = std::strtol(item.c_str(), &end, 10);
            if (item.empty() || *end != '\0' || n < 1 || n > 127)
                return Fail("kzbwriter: --port takes a number from 1 to 127 (COM1 to COM127), a list of them, or auto");
            if (std::find(line.ports.begin(), line.ports.end(), n) != line.ports.end())
                return Fail("kzbwriter: COM" + std::to_string(n) + " is given twice");
            line.ports.push_back(static_cast<int>(n));
        }
        if (comma == std::string::npos)
            return Done();
        at = comma + 1;
    }
}

// A number as the command line gives it: decimal, or hex after "0x"; nothing
// for anything else, or beyond limit.
std::optional<int64_t> SerialValue(const std::string& text, int64_t limit) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.size() > 16)
        return std::nullopt;
    int64_t value = 0;
    for (const char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        value = value * (hex ? 16 : 10) + digit;
        if (value > limit)
            return std::nullopt;
    }
    return value;
}

// --ini, --flash, --eeprom, --device-dir, --log, --read-flash, --read-eeprom.
Result<void> TakeFileOrFolder(const Given& g, CommandLine& line) {
    std::error_code ec;
    switch (g.row->id) {
    case Id::Ini:
        if (Result<void> settings = CheckSettingsFile(g.value); !settings)
            return settings;
        line.ini = Absolute(g.value);
        return Done();
    case Id::Flash:
    case Id::Eeprom:
        if (Result<void> readable = CheckReadableFile(g.value); !readable)
            return readable;
        (g.row->id == Id::Flash ? line.flash : line.eeprom) = Absolute(g.value);
        return Done();
    case Id::DeviceDir:
        if (!std::filesystem::is_directory(g.value, ec))
            return Fail("kzbwriter: --device-dir " + g.value + ": no such folder");
        line.deviceDirs.push_back(g.value);
        return Done();
    case Id::Log: {
        line.log = Absolute(g.value);
        const auto folder = std::filesystem::path(line.log).parent_path();
        if (!std::filesystem::is_directory(folder, ec))
            return Fail("kzbwriter: --log " + g.value + ": the folder " + folder.string() + " does not exist");
        if (std::filesystem::is_directory(line.log, ec))
            return Fail("kzbwriter: --log " + g.value + ": is a folder");
        return Done();
    }
    default: { // a read's file, whose folder may hold the placeholders
        std::string& target = g.row->id == Id::ReadFlash ? line.readFlash : line.readEeprom;
        target = Absolute(g.value);
        const auto folder = std::filesystem::path(target).parent_path();
        if (folder.string().find(kPortPlaceholder) == std::string::npos &&
            folder.string().find(kTimePlaceholder) == std::string::npos && !std::filesystem::is_directory(folder, ec))
            return Fail("kzbwriter: " + g.written + " " + g.value + ": the folder " + folder.string() +
                        " does not exist");
        if (std::filesystem::is_directory(target, ec))
            return Fail("kzbwriter: " + g.written + " " + g.value + ": is a folder");
        return Done();
    }
    }
}

// --flash-only, --eeprom-only, --verify, --no-verify, --verify-only, --changed-only, --write.
Result<void> TakeWhatIsWritten(const Given& g, CommandLine& line) {
    switch (g.row->id) {
    case Id::FlashOnly:
    case Id::EepromOnly: {
        const Pass p = g.row->id == Id::FlashOnly ? Pass::FlashOnly : Pass::EepromOnly;
        if (line.pass != Pass::Complete && line.pass != p)
            return Fail("kzbwriter: --flash-only and --eeprom-only exclude each other");
        line.pass = p;
        return Done();
    }
    case Id::Verify:
    case Id::NoVerify: {
        const Verify v = g.row->id == Id::Verify ? Verify::On : Verify::Off;
        if (line.verify != Verify::AsSet && line.verify != v)
            return Fail("kzbwriter: --verify and --no-verify exclude each other");
        line.verify = v;
        return Done();
    }
    case Id::VerifyOnly:
        line.verifyOnly = true;
        return Done();
    case Id::ChangedOnly:
        line.changedOnly = true;
        return Done();
    default:
        line.write = true;
        return Done();
    }
}

// --serial-at, --serial-first.
Result<void> TakeSerialNumbering(const Given& g, CommandLine& line) {
    if (g.row->id == Id::SerialAt) {
        const auto at = SerialValue(g.value, kSerialAtLast);
        if (!at) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%llX", static_cast<long long>(kSerialAtLast));
            return Fail("kzbwriter: --serial-at takes an EEPROM address from 0 to " + std::to_string(kSerialAtLast) +
                        " (" + hex + "): the number's " + std::to_string(kSerialNumberBytes) +
                        " bytes must fit in the " + std::to_string(kEepromBytes) + "-byte EEPROM");
        }
        line.serialAt = static_cast<uint32_t>(*at);
        return Done();
    }
    // 0xFFFFFFFF is what an erased EEPROM holds: that board would look unnumbered.
    const auto first = SerialValue(g.value, kLastSerialNumber);
    if (!first)
        return Fail("kzbwriter: --serial-first takes a number from 0 to 4294967294 (it is written as 4 bytes; "
                    "4294967295, 0xFFFFFFFF, is what an erased EEPROM holds)");
    line.serialFirst = *first;
    return Done();
}

// --records, --no-records, --station, --operator, --events, --records-export, --since.
Result<void> TakeRecordsChoice(const Given& g, CommandLine& line) {
    switch (g.row->id) {
    case Id::Records:
        line.records = g.value;
        return Done();
    case Id::NoRecords:
        line.noRecords = true;
        return Done();
    case Id::Station:
    case Id::Operator:
        // The records keep UTF-8 only (a server refuses other bytes): a name in
        // another encoding (Shift-JIS from a terminal) is refused here, not mangled.
        if (!IsValidUtf8(g.value))
            return Fail("kzbwriter: " + g.written + ": the name is not valid UTF-8; give it in UTF-8 (the terminal's "
                        "encoding, LANG, should be UTF-8)");
        (g.row->id == Id::Station ? line.station : line.operatorName) = g.value;
        return Done();
    case Id::Events:
        line.events = true;
        return Done();
    case Id::RecordsExport:
        if (g.value != "csv" && g.value != "json")
            return Fail("kzbwriter: --records-export takes csv or json");
        line.exportFormat = g.value;
        return Done();
    default:
        if (!ParseIso8601(g.value))
            return Fail("kzbwriter: --since takes a date as 2026-12-01 or 2026-12-01T08:00:00Z");
        line.since = g.value;
        return Done();
    }
}

} // namespace

bool OptionNamesAFile(Id id) {
    switch (id) {
    case Id::Ini:
    case Id::Flash:
    case Id::Eeprom:
    case Id::DeviceDir:
    case Id::Log:
    case Id::ReadFlash:
    case Id::ReadEeprom:
        return true;
    default:
        return false;
    }
}

Result<void> Take(const Given& g, CommandLine& line) {
    if (OptionNamesAFile(g.row->id))
        return TakeFileOrFolder(g, line);
    switch (g.row->id) {
    case Id::Lang:
        if (g.value != "ja" && g.value != "en")
            return Fail("kzbwriter: --lang takes ja or en, not '" + g.value + "'");
        line.lang = g.value;
        return Done();
    case Id::Port:
        return AddPorts(g.value, line);
    case Id::Device:
        line.devices.push_back(g.value);
        return Done();
    case Id::ResultFile:
        line.resultFile = g.value;
        return Done();
    case Id::RecordId:
        line.recordId = g.value;
        return Done();
    case Id::FlashOnly:
    case Id::EepromOnly:
    case Id::Verify:
    case Id::NoVerify:
    case Id::VerifyOnly:
    case Id::ChangedOnly:
    case Id::Write:
        return TakeWhatIsWritten(g, line);
    case Id::SerialAt:
    case Id::SerialFirst:
        return TakeSerialNumbering(g, line);
    case Id::Records:
    case Id::NoRecords:
    case Id::Station:
    case Id::Operator:
    case Id::Events:
    case Id::RecordsExport:
    case Id::Since:
        return TakeRecordsChoice(g, line);
    case Id::All:
        line.all = true;
        return Done();
    case Id::Watch:
        line.watch = true;
        return Done();
    case Id::Json:
        line.json = true;
        return Done();
    default: // --batch, --list-ports, --records-sync, --help, --version: the mode, already taken
        return Done();
    }
}

} // namespace parse_steps
