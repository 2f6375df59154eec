// kzb-board-sim: a simulated KZB board on a pseudo-terminal.
#include <cstdio>

#include "intel_hex.h"
#include "simulator.h"

int main(int argc, char** argv) {
    using namespace kzbsim;
    SimOptions options;
    std::string error;
    // Exit status 2 means a bad command line, 1 a failed dump.
    if (!ParseSimOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "kzb-board-sim: %s\n\n%s", error.c_str(), kSimUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(kSimUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("kzb-board-sim %s\n", KZB_VERSION);
        return 0;
    }
    // Dumps the saved state without starting the simulator or saving anything back. The || skips
    // the dump when loading fails, so error holds the first failure.
    if (options.dumpOnly) {
        BoardMemory memory;
        if (!LoadState(options.stateDir, memory, error) || !WriteDumps(options, memory, error)) {
            std::fprintf(stderr, "kzb-board-sim: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    return RunSimulator(options);
}
