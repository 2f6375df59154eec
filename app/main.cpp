#include <cstdio>
#include <cstring>

#include "batch.h"
#include "interrupt.h"
#include "port_list.h"
#include "runner.h"
#include "string_table.h"
#ifdef KZB_HAVE_WINDOW
#include "kzbwriter_app.h"
#endif

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            const std::string_view version = kVersionRecord.fileVersionText;
            std::printf("KZBWriter %.*s\n", static_cast<int>(version.size()), version.data());
            return 0;
        }
        if (std::strcmp(argv[i], "--list-ports") == 0)
            return ListPorts(argc, argv);
        if (std::strcmp(argv[i], "--help") == 0) {
            PrintBatchHelp();
            return 0;
        }
    }
    // The programmer runs in a process group of its own, out of reach of the
    // terminal's Ctrl-C: stopping it is our job.
    InstallStopHandlers();
    ApplyProgrammerLimitsFromEnvironment();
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
