/*
 * Turns the command line into a ChipOptions through two tables that pair each option's spelling
 * with the field it fills, one for options that take a value and one for plain switches. Parsing
 * stops at the first argument it cannot use. --help and --version only set their flags here; main
 * acts on them once the whole line has parsed, so a bad option after --help is still an error.
 */
#include "chip_options.h"

#include <cstring>
#include <utility>

namespace kzbchip {

// Kept by hand beside the tables in ParseChipOptions: an option added there appears in the help
// only when it is added here too.
const char kChipUsage[] =
    "Usage: kzb-board-chip [OPTION]...\n"
    "Runs an emulated KZB board (ATmega128 at 14.7456 MHz under simavr, with an\n"
    "STK500v1 boot loader and a stand-in application) in real time on a\n"
    "pseudo-terminal, and prints the path of its port on the first line of output.\n"
    "\n"
    "  --link PATH         also make PATH a symbolic link to the port (removed at\n"
    "                      exit)\n"
    "  --state DIR         keep the memories in DIR (flash.bin, eeprom.bin), written\n"
    "                      as the chip writes them, so that they outlast a kill\n"
    "  --flash-image FILE  start with FILE in the application area (.hex: Intel HEX,\n"
    "                      anything else: raw binary; the rest erased), over --state;\n"
    "                      the boot loader is always in place\n"
    "  --eeprom-image FILE the same for the EEPROM\n"
    "  --dump-flash FILE   write the flash to FILE at exit and on SIGUSR1 (.hex:\n"
    "                      Intel HEX, anything else: raw binary)\n"
    "  --dump-eeprom FILE  the same for the EEPROM\n"
    "  --instant-nvm       EEPROM bytes and flash pages are written in no time\n"
    "                      (default: the datasheet's 8.5 ms a byte, 4.5 ms a page\n"
    "                      erase and 4.5 ms a page write)\n"
    "  --stats             print the bytes received and sent, the EEPROM byte\n"
    "                      writes and the flash page erases and writes at exit\n"
    "  -h, --help          show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "SIGINT and SIGTERM end it; SIGUSR1 writes the dumps at once; SIGUSR2 is a\n"
    "power-on reset.\n";

// Arguments ahead of a bad one are already stored when this returns false, so options is then only
// partly filled.
bool ParseChipOptions(int argc, char** argv, ChipOptions& options, std::string& error) {
    const std::pair<const char*, std::string ChipOptions::*> withValue[] = {
        {"--link", &ChipOptions::link},
        {"--state", &ChipOptions::stateDir},
        {"--flash-image", &ChipOptions::flashImage},
        {"--eeprom-image", &ChipOptions::eepromImage},
        {"--dump-flash", &ChipOptions::dumpFlash},
        {"--dump-eeprom", &ChipOptions::dumpEeprom},
    };
    const std::pair<const char*, bool ChipOptions::*> switches[] = {
        {"--instant-nvm", &ChipOptions::instantNvm},
        {"--stats", &ChipOptions::stats},
        {"--help", &ChipOptions::help},
        {"-h", &ChipOptions::help},
        {"--version", &ChipOptions::version},
    };
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        bool known = false;
        for (const auto& [name, field] : withValue) {
            if (std::strcmp(arg, name) != 0)
                continue;
            // An empty value is refused like a missing one, because the session takes an empty
            // string to mean that the option was not given. A value may start with a dash: --link
            // --stats asks for a link named --stats.
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                error = std::string(name) + " needs a value";
                return false;
            }
            // Steps over the value, so that the outer loop goes on with the next option: in
            // --state d --stats, i moves from 1 to 2 here and to 3 there.
            options.*field = argv[++i];
            known = true;
        }
        for (const auto& [name, field] : switches) {
            if (std::strcmp(arg, name) == 0) {
                options.*field = true;
                known = true;
            }
        }
        if (!known) {
            error = std::string("unknown option ") + arg;
            return false;
        }
    }
    return true;
}

} // namespace kzbchip
