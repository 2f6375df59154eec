#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "batch.h"
#include "portmap.h"
#include "settings.h"
#include "string_table.h"
#ifdef KZB_HAVE_WINDOW
#include "kzbwriter_app.h"
#endif

namespace {
// One line per COM number whose device exists, plus every [PORTS] entry.
int ListPorts() {
    WriterSettings settings;
    LoadSettings(settings);
    const PortMap& map = CurrentPortMap();
    for (int port = 1; port <= 127; ++port) {
        const std::string device = map.DevicePath(port);
        if (device.empty())
            continue;
        struct stat st{};
        const bool present = stat(device.c_str(), &st) == 0;
        if (!present && !map.Overrides().count(port))
            continue;
        std::printf("COM%-4d %-24s %s\n", port, device.c_str(), present ? "present" : "missing");
    }
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            const std::string_view version = kVersionRecord.fileVersionText;
            std::printf("KZBWriter %.*s\n", static_cast<int>(version.size()), version.data());
            return 0;
        }
        if (std::strcmp(argv[i], "--list-ports") == 0)
            return ListPorts();
        if (std::strcmp(argv[i], "--help") == 0) {
            PrintBatchHelp();
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--batch") == 0)
            return RunBatch(argc, argv);
#ifdef KZB_HAVE_WINDOW
    return RunWindow(argc, argv);
#else
    std::fprintf(stderr, "kzbwriter: built without the window; use --batch\n");
    return kExitUsage;
#endif
}
