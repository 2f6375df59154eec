#include "command_line.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>

#include "file_kind.h"
#include "files.h"
#include "timestamps.h"
#include "option_table.h"
#include "write_record.h"

using namespace option_table;

namespace {
struct Given {
    const OptionRow* row;
    std::string value;
    std::string written; // as written on the command line, for messages
};

std::string Absolute(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

// A file named on the command line that must be read: a regular file we may read.
std::string UnreadableFile(const std::string& name) {
    if (const Result<void> readable = CanReadRegularFile(name); !readable)
        return "kzbwriter: " + name + ": " + readable.Reason();
    return {};
}

std::string NotSettings(const std::string& name) {
    if (std::string problem = UnreadableFile(name); !problem.empty())
        return problem;
    const std::string reason = NotSettingsReason(name, KindOfSettingsFile(name));
    return reason.empty() ? std::string() : "kzbwriter: " + reason;
}

// The ports of one --port value: "5", "5,6,7" or "auto".
std::string AddPorts(const std::string& value, CommandLine& line) {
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
                return "kzbwriter: --port takes a number from 1 to 127 (COM1 to COM127), a list of them, or auto";
            if (std::find(line.ports.begin(), line.ports.end(), n) != line.ports.end())
                return "kzbwriter: COM" + std::to_string(n) + " is given twice";
            line.ports.push_back(static_cast<int>(n));
        }
        if (comma == std::string::npos)
            return {};
        at = comma + 1;
    }
}

// Splits the words into options and operands; nothing is checked against a mode yet.
std::string Scan(const std::vector<std::string>& args, std::vector<Given>& given, std::vector<std::string>& operands) {
    bool operandsOnly = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (operandsOnly || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            operandsOnly = true;
            continue;
        }
        const OptionRow* row = nullptr;
        std::string name = arg, value;
        bool hasValue = false;
        if (arg.starts_with("--")) {
            if (const size_t eq = arg.find('='); eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                hasValue = true;
            }
            row = FindLong(std::string_view(name).substr(2));
            if (row == nullptr) {
                // Long options are never abbreviated: --flash is not --flash-only.
                std::string full;
                for (const OptionRow& r : Options())
                    if (r.id != Id::Heading && r.help != nullptr && std::string_view(r.name).starts_with(name.substr(2)))
                        full += (full.empty() ? "" : ", ") + Dashed(r);
                if (!full.empty() && name.size() > 2)
                    return "kzbwriter: unknown option '" + name + "' (options are written in full: " + full + ")";
                return "kzbwriter: unknown option '" + name + "'";
            }
        } else {
            if (arg == "-V")
                return "kzbwriter: -V is not an option of kzbwriter: to skip avrdude's read-back, use --no-verify; "
                       "for the version, --version";
            if (arg.size() == 2)
                row = FindShort(arg[1]);
            if (row == nullptr)
                return "kzbwriter: unknown option '" + arg + "'";
        }
        if (row->value == nullptr && hasValue)
            return "kzbwriter: " + Dashed(*row) + " takes no value";
        if (row->value != nullptr && !hasValue) {
            if (i + 1 < args.size()) {
                // "--records --batch" would take the option for the value.
                if (args[i + 1].starts_with("--") && args[i + 1].size() > 2 && FindLong(args[i + 1].substr(2)))
                    return "kzbwriter: " + Dashed(*row) + " needs a value (" + args[i + 1] + " is an option)";
                value = args[++i];
                hasValue = true;
            }
        }
        // An empty value (a script's unset variable) names nothing: never the default.
        if (row->value != nullptr && (!hasValue || value.empty()))
            return "kzbwriter: " + Dashed(*row) + " needs a value";
        given.push_back({row, value, name});
    }
    return {};
}

std::string ModeOf(const std::vector<Given>& given, const std::vector<std::string>& args, Mode& mode) {
    mode = Mode::Window;
    for (const Given& g : given) {
        if (g.row->modes & kAlone) {
            if (args.size() != 1)
                return "kzbwriter: " + g.written + " goes alone: kzbwriter " + g.written;
            mode = g.row->id == Id::Help ? Mode::Help : Mode::Version;
            return {};
        }
    }
    const bool batch = std::any_of(given.begin(), given.end(), [](const Given& g) { return g.row->id == Id::Batch; });
    const bool list =
        std::any_of(given.begin(), given.end(), [](const Given& g) { return g.row->id == Id::ListPorts; });
    const bool sync =
        std::any_of(given.begin(), given.end(), [](const Given& g) { return g.row->id == Id::RecordsSync; });
    const bool exporting =
        std::any_of(given.begin(), given.end(), [](const Given& g) { return g.row->id == Id::RecordsExport; });
    if (batch + list + sync + exporting > 1) {
        std::string names;
        for (const Given& g : given)
            if (g.row->id == Id::Batch || g.row->id == Id::ListPorts || g.row->id == Id::RecordsSync ||
                g.row->id == Id::RecordsExport)
                names += (names.empty() ? "" : " and ") + Dashed(*g.row);
        return "kzbwriter: " + names + " exclude each other";
    }
    mode = batch       ? Mode::Batch
           : list      ? Mode::ListPorts
           : sync      ? Mode::RecordsSync
           : exporting ? Mode::RecordsExport
                       : Mode::Window;
    return {};
}

std::string BelongsToMode(const Given& g, Mode mode) {
    const unsigned modes = g.row->modes;
    switch (mode) {
    case Mode::Window:
        if (modes & kWindow)
            return {};
        if (modes & kExport)
            return "kzbwriter: " + g.written + " needs --records-export";
        if ((modes & kBatch) && (modes & kList))
            return "kzbwriter: " + g.written + " needs --batch or --list-ports";
        if (modes & kBatch)
            return "kzbwriter: " + g.written + " needs --batch";
        return "kzbwriter: " + g.written + " needs --list-ports";
    case Mode::Batch:
    case Mode::Station:
        return (modes & kBatch) ? std::string() : "kzbwriter: " + g.written + " does not go with --batch";
    case Mode::ListPorts:
        return (modes & kList) ? std::string() : "kzbwriter: " + g.written + " does not go with --list-ports";
    case Mode::RecordsSync:
        return (modes & kSync) ? std::string() : "kzbwriter: " + g.written + " does not go with --records-sync";
    case Mode::RecordsExport:
        return (modes & kExport) ? std::string() : "kzbwriter: " + g.written + " does not go with --records-export";
    case Mode::Help:
    case Mode::Version:
        break;
    }
    return {};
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

bool ValidDate(const std::string& text) {
    return ParseIso8601(text).has_value();
}

// Takes the values into the command line, in the order given. A file or folder
// that cannot serve is said plainly, without the usage (fileProblem).
std::string Take(const std::vector<Given>& given, CommandLine& line, bool& fileProblem) {
    std::set<Id> seen;
    for (const Given& g : given) {
        if (!g.row->repeats && !seen.insert(g.row->id).second)
            return "kzbwriter: " + g.written + " is given twice";
        switch (g.row->id) {
        case Id::Ini:
            if (std::string problem = NotSettings(g.value); !problem.empty()) {
                fileProblem = true;
                return problem;
            }
            line.ini = Absolute(g.value);
            break;
        case Id::Flash:
        case Id::Eeprom:
            if (std::string problem = UnreadableFile(g.value); !problem.empty()) {
                fileProblem = true;
                return problem;
            }
            (g.row->id == Id::Flash ? line.flash : line.eeprom) = Absolute(g.value);
            break;
        case Id::Lang:
            if (g.value != "ja" && g.value != "en")
                return "kzbwriter: --lang takes ja or en, not '" + g.value + "'";
            line.lang = g.value;
            break;
        case Id::Port:
            if (std::string problem = AddPorts(g.value, line); !problem.empty())
                return problem;
            break;
        case Id::Device:
            line.devices.push_back(g.value);
            break;
        case Id::DeviceDir: {
            std::error_code ec;
            fileProblem = true;
            if (!std::filesystem::is_directory(g.value, ec))
                return "kzbwriter: --device-dir " + g.value + ": no such folder";
            fileProblem = false;
            line.deviceDirs.push_back(g.value);
            break;
        }
        case Id::Log: {
            line.log = Absolute(g.value);
            std::error_code ec;
            const auto folder = std::filesystem::path(line.log).parent_path();
            fileProblem = true;
            if (!std::filesystem::is_directory(folder, ec))
                return "kzbwriter: --log " + g.value + ": the folder " + folder.string() + " does not exist";
            if (std::filesystem::is_directory(line.log, ec))
                return "kzbwriter: --log " + g.value + ": is a folder";
            fileProblem = false;
            break;
        }
        case Id::ResultFile:
            line.resultFile = g.value;
            break;
        case Id::RecordId:
            line.recordId = g.value;
            break;
        case Id::FlashOnly:
        case Id::EepromOnly: {
            const Pass p = g.row->id == Id::FlashOnly ? Pass::FlashOnly : Pass::EepromOnly;
            if (line.pass != Pass::Complete && line.pass != p)
                return "kzbwriter: --flash-only and --eeprom-only exclude each other";
            line.pass = p;
            break;
        }
        case Id::Verify:
        case Id::NoVerify: {
            const Verify v = g.row->id == Id::Verify ? Verify::On : Verify::Off;
            if (line.verify != Verify::AsSet && line.verify != v)
                return "kzbwriter: --verify and --no-verify exclude each other";
            line.verify = v;
            break;
        }
        case Id::VerifyOnly:
            line.verifyOnly = true;
            break;
        case Id::ChangedOnly:
            line.changedOnly = true;
            break;
        case Id::Write:
            line.write = true;
            break;
        case Id::SerialAt: {
            const auto at = SerialValue(g.value, kSerialAtLast);
            if (!at)
                return "kzbwriter: --serial-at takes an EEPROM address from 0 to " + std::to_string(kSerialAtLast) +
                       " (0xFFC): the number's 4 bytes must fit in the 4096-byte EEPROM";
            line.serialAt = static_cast<uint32_t>(*at);
            break;
        }
        case Id::SerialFirst: {
            // 0xFFFFFFFF is what an erased EEPROM holds: that board would look unnumbered.
            const auto first = SerialValue(g.value, 0xFFFFFFFE);
            if (!first)
                return "kzbwriter: --serial-first takes a number from 0 to 4294967294 (it is written as 4 bytes; "
                       "4294967295, 0xFFFFFFFF, is what an erased EEPROM holds)";
            line.serialFirst = *first;
            break;
        }
        case Id::ReadFlash:
        case Id::ReadEeprom: {
            std::string& target = g.row->id == Id::ReadFlash ? line.readFlash : line.readEeprom;
            target = Absolute(g.value);
            std::error_code ec;
            const auto folder = std::filesystem::path(target).parent_path();
            fileProblem = true;
            if (folder.string().find(kPortPlaceholder) == std::string::npos &&
                folder.string().find(kTimePlaceholder) == std::string::npos &&
                !std::filesystem::is_directory(folder, ec))
                return "kzbwriter: " + g.written + " " + g.value + ": the folder " + folder.string() +
                       " does not exist";
            if (std::filesystem::is_directory(target, ec))
                return "kzbwriter: " + g.written + " " + g.value + ": is a folder";
            fileProblem = false;
            break;
        }
        case Id::All:
            line.all = true;
            break;
        case Id::Watch:
            line.watch = true;
            break;
        case Id::Json:
            line.json = true;
            break;
        case Id::Records:
            line.records = g.value;
            break;
        case Id::NoRecords:
            line.noRecords = true;
            break;
        case Id::Station:
        case Id::Operator:
            // The records keep UTF-8 only (a server refuses other bytes): a name in
            // another encoding (Shift-JIS from a terminal) is refused here, not mangled.
            if (!IsValidUtf8(g.value))
                return "kzbwriter: " + g.written + ": the name is not valid UTF-8; give it in UTF-8 (the terminal's "
                       "encoding, LANG, should be UTF-8)";
            (g.row->id == Id::Station ? line.station : line.operatorName) = g.value;
            break;
        case Id::Events:
            line.events = true;
            break;
        case Id::RecordsExport:
            if (g.value != "csv" && g.value != "json")
                return "kzbwriter: --records-export takes csv or json";
            line.exportFormat = g.value;
            break;
        case Id::Since:
            if (!ValidDate(g.value))
                return "kzbwriter: --since takes a date as 2026-12-01 or 2026-12-01T08:00:00Z";
            line.since = g.value;
            break;
        case Id::Heading:
        case Id::RecordsSync:
        case Id::Batch:
        case Id::ListPorts:
        case Id::Help:
        case Id::Version:
            break;
        }
    }
    return {};
}

// The rules between the batch options, and whether one board or a station writes.
std::string CheckBatch(CommandLine& line) {
    if (line.noRecords && line.records)
        return "kzbwriter: --records and --no-records exclude each other";
    if (line.pass == Pass::EepromOnly && !line.flash.empty())
        return "kzbwriter: --flash names an image that --eeprom-only does not write";
    if (line.pass == Pass::FlashOnly && !line.eeprom.empty())
        return "kzbwriter: --eeprom names an image that --flash-only does not write";
    if (line.autoPort && (!line.ports.empty() || !line.devices.empty()))
        return "kzbwriter: --port auto finds the boards itself; give no other port or device";
    if (line.watch && (!line.ports.empty() || !line.devices.empty() || line.autoPort))
        return "kzbwriter: --watch writes the boards that appear; give no port or device";
    if (line.all && !line.autoPort)
        return "kzbwriter: --all goes with --port auto";
    if (!line.deviceDirs.empty() && !line.autoPort && !line.watch)
        return "kzbwriter: --device-dir goes with --port auto or --watch";
    if (!line.ports.empty() && line.devices.size() > line.ports.size())
        return "kzbwriter: more --device than --port values";
    const bool reads = !line.readFlash.empty() || !line.readEeprom.empty();
    if (line.verifyOnly && line.verify != Verify::AsSet)
        return "kzbwriter: --verify and --no-verify are about writes; --verify-only writes nothing";
    if (line.write && !reads)
        return "kzbwriter: --write goes with --read-flash or --read-eeprom (a write is what --batch does anyway)";
    if (line.write && line.verifyOnly)
        return "kzbwriter: --write and --verify-only exclude each other";
    if (line.changedOnly && (line.verifyOnly || (reads && !line.write)))
        return "kzbwriter: --changed-only is about what a write writes; this run writes nothing";
    if (line.changedOnly && line.pass == Pass::EepromOnly)
        return "kzbwriter: --changed-only is about the flash pass, which --eeprom-only leaves out (the EEPROM pass "
               "always writes only what differs)";
    if (line.serialAt.has_value() != line.serialFirst.has_value())
        return "kzbwriter: --serial-at and --serial-first go together";
    if (line.serialAt) {
        if (line.verifyOnly || (reads && !line.write))
            return "kzbwriter: --serial-at writes a number into each board's EEPROM; this run writes nothing";
        if (line.pass == Pass::FlashOnly)
            return "kzbwriter: --serial-at writes into the EEPROM, which --flash-only does not write";
        if (line.noRecords)
            return "kzbwriter: the serial numbers come from the records store, which --no-records turns off";
    }
    if (reads && !line.write && !line.verifyOnly && (line.pass != Pass::Complete || line.verify != Verify::AsSet))
        return "kzbwriter: with --read-flash or --read-eeprom alone nothing is written; add --write to write too";
    if (!line.readFlash.empty() && line.readFlash == line.readEeprom)
        return "kzbwriter: --read-flash and --read-eeprom name the same file";
    for (const std::string* image : {&line.flash, &line.eeprom})
        if (!image->empty() && (*image == line.readFlash || *image == line.readEeprom))
            return "kzbwriter: " + *image + " is an image and the file of a read: the read would replace it";
    const bool several = line.ports.size() > 1 || line.devices.size() > 1;
    // Checked before anything is opened: several boards read into one file would
    // leave only the last one's memory.
    for (const auto& [name, target] : {std::pair{"--read-flash", &line.readFlash}, std::pair{"--read-eeprom", &line.readEeprom}}) {
        if (target->empty())
            continue;
        const bool port = target->find(kPortPlaceholder) != std::string::npos;
        const bool time = target->find(kTimePlaceholder) != std::string::npos;
        // Under --watch one port sees board after board: the next read would
        // replace the last board's file.
        if (line.watch && !(port && time))
            return std::string("kzbwriter: ") + name + " " + *target +
                   ": under --watch boards come one after another to each port, and each read would replace the "
                   "last; put {port} and {time} in the name (old-{port}-{time}.hex)";
        if ((several || line.all) && !port)
            return std::string("kzbwriter: ") + name + " " + *target +
                   ": several boards would be read into one file; put {port} in the name (each board's "
                   "port replaces it)";
    }
    if (several || line.autoPort || line.watch || !line.log.empty() || line.json) {
        if (!line.resultFile.empty())
            return "kzbwriter: --result-file goes with one board only";
        if (!line.recordId.empty())
            return "kzbwriter: --record-id goes with one board only";
        line.mode = Mode::Station;
    }
    return {};
}

} // namespace

ParsedLine ParseCommandLine(const std::vector<std::string>& args) {
    ParsedLine parsed;
    CommandLine& line = parsed.line;
    std::vector<Given> given;
    std::vector<std::string> operands;
    if ((parsed.error = Scan(args, given, operands)).empty() && (parsed.error = ModeOf(given, args, line.mode)).empty()) {
        for (const Given& g : given)
            if (!(parsed.error = BelongsToMode(g, line.mode)).empty())
                return parsed;
        if (line.mode == Mode::Help || line.mode == Mode::Version)
            return parsed;
        const char* const noPath = line.mode == Mode::ListPorts       ? "--list-ports"
                                   : line.mode == Mode::RecordsSync   ? "--records-sync"
                                   : line.mode == Mode::RecordsExport ? "--records-export"
                                                                      : nullptr;
        if (noPath != nullptr && !operands.empty())
            parsed.error = std::string("kzbwriter: ") + noPath + " takes no PATH ('" + operands.front() + "')";
        else if (operands.size() > 1)
            parsed.error = "kzbwriter: one PATH only: '" + operands[1] + "' is one too many";
        bool fileProblem = false;
        if (!parsed.Ok() || !(parsed.error = Take(given, line, fileProblem)).empty()) {
            parsed.showUsage = !fileProblem;
            return parsed;
        }
        if (!operands.empty()) {
            line.path = operands.front();
            std::error_code ec;
            const auto status = std::filesystem::status(line.path, ec);
            if (!std::filesystem::exists(status))
                parsed.error = "kzbwriter: " + line.path + ": No such file or directory";
            else if (!std::filesystem::is_directory(status))
                parsed.error = NotSettings(line.path);
            if (!parsed.Ok()) {
                parsed.showUsage = false;
                return parsed;
            }
            // Names given with PATH keep their meaning from where the program started.
            line.path = Absolute(line.path);
            for (std::string& device : line.devices)
                device = Absolute(device);
        }
        if (line.mode == Mode::Batch)
            parsed.error = CheckBatch(line);
        else if (line.mode == Mode::Window && line.noRecords && line.records)
            parsed.error = "kzbwriter: --records and --no-records exclude each other";
    }
    return parsed;
}

std::string BoardFileName(std::string name, const std::string& port, const std::string& time) {
    for (const auto& [placeholder, value] : {std::pair{std::string(kPortPlaceholder), &port},
                                             std::pair{std::string(kTimePlaceholder), &time}})
        for (size_t at = 0; (at = name.find(placeholder, at)) != std::string::npos; at += value->size())
            name.replace(at, placeholder.size(), *value);
    return name;
}

std::vector<std::string> ChildOptions(const CommandLine& line) {
    std::vector<std::string> words;
    auto add = [&](Id id, const std::string& value = {}) {
        words.push_back(Dashed(RowOf(id)) + (value.empty() ? "" : "=" + value));
    };
    if (!line.ini.empty())
        add(Id::Ini, line.ini);
    if (!line.flash.empty())
        add(Id::Flash, line.flash);
    if (!line.eeprom.empty())
        add(Id::Eeprom, line.eeprom);
    if (!line.lang.empty())
        add(Id::Lang, line.lang);
    if (line.pass == Pass::FlashOnly)
        add(Id::FlashOnly);
    if (line.pass == Pass::EepromOnly)
        add(Id::EepromOnly);
    if (line.verify == Verify::On)
        add(Id::Verify);
    if (line.verify == Verify::Off)
        add(Id::NoVerify);
    if (line.verifyOnly)
        add(Id::VerifyOnly);
    if (line.changedOnly)
        add(Id::ChangedOnly);
    if (!line.readFlash.empty())
        add(Id::ReadFlash, line.readFlash);
    if (!line.readEeprom.empty())
        add(Id::ReadEeprom, line.readEeprom);
    if (line.write)
        add(Id::Write);
    if (line.serialAt)
        add(Id::SerialAt, std::to_string(*line.serialAt));
    if (line.serialFirst)
        add(Id::SerialFirst, std::to_string(*line.serialFirst));
    // The records' location (a server's URI may hold a password) goes to a child
    // in its environment, never on its command line, which every user may read.
    if (line.noRecords)
        add(Id::NoRecords);
    if (!line.station.empty())
        add(Id::Station, line.station);
    if (!line.operatorName.empty())
        add(Id::Operator, line.operatorName);
    if (!line.path.empty())
        words.push_back(line.path);
    return words;
}
