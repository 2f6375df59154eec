// The words of a command line split into options and operands, and the mode the
// options choose.
#include "parse_steps.h"

#include <algorithm>

using namespace option_table;

namespace parse_steps {

Result<void> Scan(const std::vector<std::string>& args, std::vector<Given>& given, std::vector<std::string>& operands) {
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
                    return Fail("kzbwriter: unknown option '" + name + "' (options are written in full: " + full + ")");
                return Fail("kzbwriter: unknown option '" + name + "'");
            }
        } else {
            if (arg == "-V")
                return Fail("kzbwriter: -V is not an option of kzbwriter: to skip avrdude's read-back, use --no-verify; "
                            "for the version, --version");
            if (arg.size() == 2)
                row = FindShort(arg[1]);
            if (row == nullptr)
                return Fail("kzbwriter: unknown option '" + arg + "'");
        }
        if (row->value == nullptr && hasValue)
            return Fail("kzbwriter: " + Dashed(*row) + " takes no value");
        if (row->value != nullptr && !hasValue) {
            if (i + 1 < args.size()) {
                // "--records --batch" would take the option for the value.
                if (args[i + 1].starts_with("--") && args[i + 1].size() > 2 && FindLong(args[i + 1].substr(2)))
                    return Fail("kzbwriter: " + Dashed(*row) + " needs a value (" + args[i + 1] + " is an option)");
                value = args[++i];
                hasValue = true;
            }
        }
        // An empty value (a script's unset variable) names nothing: never the default.
        if (row->value != nullptr && (!hasValue || value.empty()))
            return Fail("kzbwriter: " + Dashed(*row) + " needs a value");
        given.push_back({row, value, name});
    }
    return Done();
}

Result<Mode> ModeOf(const std::vector<Given>& given, const std::vector<std::string>& args) {
    for (const Given& g : given) {
        if (g.row->modes & kAlone) {
            if (args.size() != 1)
                return Fail("kzbwriter: " + g.written + " goes alone: kzbwriter " + g.written);
            return g.row->id == Id::Help ? Mode::Help : Mode::Version;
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
        return Fail("kzbwriter: " + names + " exclude each other");
    }
    return batch       ? Mode::Batch
           : list      ? Mode::ListPorts
           : sync      ? Mode::RecordsSync
           : exporting ? Mode::RecordsExport
                       : Mode::Window;
}

Result<void> BelongsToMode(const Given& g, Mode mode) {
    const unsigned modes = g.row->modes;
    switch (mode) {
    case Mode::Window:
        if (modes & kWindow)
            return Done();
        if (modes & kExport)
            return Fail("kzbwriter: " + g.written + " needs --records-export");
        if ((modes & kBatch) && (modes & kList))
            return Fail("kzbwriter: " + g.written + " needs --batch or --list-ports");
        if (modes & kBatch)
            return Fail("kzbwriter: " + g.written + " needs --batch");
        return Fail("kzbwriter: " + g.written + " needs --list-ports");
    case Mode::Batch:
    case Mode::Station:
        return (modes & kBatch) ? Done() : Fail("kzbwriter: " + g.written + " does not go with --batch");
    case Mode::ListPorts:
        return (modes & kList) ? Done() : Fail("kzbwriter: " + g.written + " does not go with --list-ports");
    case Mode::RecordsSync:
        return (modes & kSync) ? Done() : Fail("kzbwriter: " + g.written + " does not go with --records-sync");
    case Mode::RecordsExport:
        return (modes & kExport) ? Done() : Fail("kzbwriter: " + g.written + " does not go with --records-export");
    case Mode::Help:
    case Mode::Version:
        break;
    }
    return Done();
}

} // namespace parse_steps
