// kzb-board-chip: an emulated KZB board (ATmega128 under simavr, a real STK500v1
// boot loader) on a pseudo-terminal.
#include <cstdio>

#include "board_chip.h"

// In the sanitizer build: simavr allocates its interrupt tables when the chip is
// made and frees them nowhere; they live as long as the process and are not ours
// to free. Leaks anywhere else are still reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libsimavr.so\n";
}

int main(int argc, char** argv) {
    using namespace kzbchip;
    ChipOptions options;
    std::string error;
    if (!ParseChipOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "kzb-board-chip: %s\n\n%s", error.c_str(), kChipUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(kChipUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("kzb-board-chip %s\n", KZB_VERSION);
        return 0;
    }
    return RunBoardChip(options, KZB_CHIP_LOADER);
}
