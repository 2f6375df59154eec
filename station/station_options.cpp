#include "station_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {
// Splits "5,6,7".
void AddList(std::vector<std::string>& to, const std::string& text) {
    size_t at = 0;
    for (;;) {
        const size_t comma = text.find(',', at);
        to.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos)
            return;
        at = comma + 1;
    }
}

} // namespace

// The station's own options are taken out; every other one goes to each child, which
// checks it as a single batch write does.
bool ParseStationArgs(int argc, char** argv, StationOptions& o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i], value;
        bool hasValue = false;
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            hasValue = true;
        }
        // An empty value (a script's unset variable) names nothing and is refused.
        auto takeValue = [&]() -> bool {
            if (!hasValue && i + 1 < argc) {
                value = argv[++i];
                hasValue = true;
            }
            if (!hasValue || value.empty()) {
                std::fprintf(stderr, "kzbwriter: %s needs a value\n", arg.c_str());
                return false;
            }
            return true;
        };
        if (arg == "--batch") {
            continue;
        } else if (arg == "--port") {
            if (!takeValue())
                return false;
            AddList(o.ports, value);
        } else if (arg == "--device") {
            if (!takeValue())
                return false;
            o.devices.push_back(value);
        } else if (arg == "--device-dir") {
            if (!takeValue())
                return false;
            o.deviceDirs.push_back(value);
        } else if (arg == "--log") {
            if (!takeValue())
                return false;
            o.log = value;
        } else if (arg == "--all" || arg == "--watch" || arg == "--json") {
            (arg == "--all" ? o.all : arg == "--watch" ? o.watch : o.json) = true;
        } else if (arg == "--ini") {
            if (!takeValue())
                return false;
            o.ini = value;
            o.passThrough.push_back("--ini=" + value);
        } else {
            o.passThrough.push_back(argv[i]);
        }
    }
    bool autoPort = false;
    std::set<int> seen;
    for (const std::string& p : o.ports) {
        if (p == "auto") {
            autoPort = true;
            continue;
        }
        char* end = nullptr;
        const long n = std::strtol(p.c_str(), &end, 10);
        if (p.empty() || *end != '\0' || n < 1 || n > 127) {
            std::fprintf(stderr, "kzbwriter: --port takes numbers from 1 to 127 (COM1 to COM127) or auto\n");
            return false;
        }
        if (!seen.insert(static_cast<int>(n)).second) {
            std::fprintf(stderr, "kzbwriter: COM%ld is given twice\n", n);
            return false;
        }
    }
    if (autoPort && (o.ports.size() > 1 || !o.devices.empty())) {
        std::fprintf(stderr, "kzbwriter: --port auto finds the boards itself; give no other port or device\n");
        return false;
    }
    if (o.watch && (!o.ports.empty() || !o.devices.empty())) {
        std::fprintf(stderr, "kzbwriter: --watch writes the boards that appear; give no port or device\n");
        return false;
    }
    if (o.all && !autoPort) {
        std::fprintf(stderr, "kzbwriter: --all goes with --port auto\n");
        return false;
    }
    if (!o.ports.empty() && o.devices.size() > o.ports.size()) {
        std::fprintf(stderr, "kzbwriter: more --device than --port values\n");
        return false;
    }
    return true;
}


bool WantsStation(int argc, char** argv) {
    int ports = 0, devices = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto valueOf = [&](const char* name) -> const char* {
            const size_t len = std::strlen(name);
            if (arg == name)
                return i + 1 < argc ? argv[i + 1] : "";
            if (arg.compare(0, len, name) == 0 && arg.size() > len && arg[len] == '=')
                return argv[i] + len + 1;
            return nullptr;
        };
        if (const char* v = valueOf("--port")) {
            ++ports;
            if (std::strchr(v, ',') != nullptr || std::strcmp(v, "auto") == 0)
                return true;
        } else if (valueOf("--device") != nullptr) {
            ++devices;
        } else if (valueOf("--log") != nullptr || valueOf("--device-dir") != nullptr || arg == "--all" ||
                   arg == "--watch" || arg == "--json") {
            return true;
        }
    }
    return ports > 1 || devices > 1;
}

