// Reading the whole command line: the steps of parse_steps.h in order, then PATH.
#include "command_line.h"

#include <filesystem>
#include <set>
#include <utility>

#include "parse_steps.h"

using namespace option_table;
using namespace parse_steps;

namespace {

// The options' values, in the order given; an option that may not repeat is
// refused the second time.
Result<void> TakeAll(const std::vector<Given>& given, CommandLine& line, bool& aboutAFile) {
    std::set<Id> seen;
    for (const Given& g : given) {
        if (!g.row->repeats && !seen.insert(g.row->id).second)
            return Fail("kzbwriter: " + g.written + " is given twice");
        if (Result<void> taken = Take(g, line); !taken) {
            aboutAFile = OptionNamesAFile(g.row->id);
            return taken;
        }
    }
    return Done();
}

// How many operands the mode takes: none for the modes that work on no folder, one
// PATH for the others.
Result<void> CheckOperands(Mode mode, const std::vector<std::string>& operands) {
    const char* const noPath = mode == Mode::ListPorts       ? "--list-ports"
                               : mode == Mode::RecordsSync   ? "--records-sync"
                               : mode == Mode::RecordsExport ? "--records-export"
                                                             : nullptr;
    if (noPath != nullptr && !operands.empty())
        return Fail(std::string("kzbwriter: ") + noPath + " takes no PATH ('" + operands.front() + "')");
    if (operands.size() > 1)
        return Fail("kzbwriter: one PATH only: '" + operands[1] + "' is one too many");
    return Done();
}

// PATH: a folder, or a settings file. Names given with it keep their meaning from
// where the program started.
Result<void> TakePath(const std::string& path, CommandLine& line) {
    line.path = path;
    std::error_code ec;
    const auto status = std::filesystem::status(line.path, ec);
    if (!std::filesystem::exists(status))
        return Fail("kzbwriter: " + line.path + ": No such file or directory");
    if (!std::filesystem::is_directory(status))
        if (Result<void> settings = CheckSettingsFile(line.path); !settings)
            return settings;
    line.path = Absolute(line.path);
    for (std::string& device : line.devices)
        device = Absolute(device);
    return Done();
}

ParsedLine Refused(const std::string& why, bool showUsage = true) { return {Fail(why), showUsage}; }

} // namespace

ParsedLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    std::vector<Given> given;
    std::vector<std::string> operands;
    if (Result<void> scanned = Scan(args, given, operands); !scanned)
        return Refused(scanned.Reason());
    const Result<Mode> mode = ModeOf(given, args);
    if (!mode)
        return Refused(mode.Reason());
    line.mode = *mode;
    for (const Given& g : given)
        if (Result<void> belongs = BelongsToMode(g, line.mode); !belongs)
            return Refused(belongs.Reason());
    if (line.mode == Mode::Help || line.mode == Mode::Version)
        return {line, true};
    if (Result<void> counted = CheckOperands(line.mode, operands); !counted)
        return Refused(counted.Reason());
    bool aboutAFile = false;
    if (Result<void> taken = TakeAll(given, line, aboutAFile); !taken)
        return Refused(taken.Reason(), !aboutAFile); // a file or folder that cannot serve: the reason says it all
    if (!operands.empty())
        if (Result<void> path = TakePath(operands.front(), line); !path)
            return Refused(path.Reason(), false);
    if (line.mode == Mode::Batch) {
        if (Result<void> rules = CheckBatch(line); !rules)
            return Refused(rules.Reason());
    } else if (line.mode == Mode::Window && line.noRecords && line.records) {
        return Refused("kzbwriter: --records and --no-records exclude each other");
    }
    return {line, true};
}

// Fills in the placeholders of a read's file name for one board; name is a copy, so the caller's
// pattern can be used again for the next board.
std::string BoardFileName(std::string name, const std::string& port, const std::string& time) {
    for (const auto& [placeholder, value] : {std::pair{std::string(kPortPlaceholder), &port},
                                             std::pair{std::string(kTimePlaceholder), &time}})
        for (size_t at = 0; (at = name.find(placeholder, at)) != std::string::npos; at += value->size())
            name.replace(at, placeholder.size(), *value);
    return name;
}

