/*
 * Turns the command line into a ChipOptions and holds the help text printed for it. Parsing goes
 * in two passes: the first walks the arguments and stores text values and switches through two
 * lookup tables, the second converts the numeric values once the whole line has been read. Numbers
 * wait in local strings until then, and an empty string means the option was not given. The first
 * problem found ends the parse with a message.
 */
#include "chip_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kzbchip {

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
    "  --adapter-latency-ms MS  a USB adapter with a latency timer of MS ms on the\n"
    "                      line: what the chip sends waits in its 62-byte buffer\n"
    "                      until it is full or the timer runs out (FTDI: 16)\n"
    "  --adapter-latency-file FILE  the timer in force is the number in FILE (the\n"
    "                      tests' driver stand-in keeps it there), read again as it\n"
    "                      changes; MS while it holds none\n"
    "  --hangup-after N    the adapter is pulled out after N bytes from the host: the\n"
    "                      line hangs up and the port (and --link) go away\n"
    "  --replug-after MS   ... and is plugged in again MS ms later, as a new port\n"
    "                      (said on standard error; --link points to it)\n"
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

// On false, options may already hold the values read before the bad argument, so a caller should
// not use them. Nothing is reset here either: an option that is not given keeps the default it has
// in ChipOptions.
bool ParseChipOptions(int argc, char** argv, ChipOptions& options, std::string& error) {
    // Options with a value; the numbers are checked once all are read.
    std::string latency, hangup, replug;
    // Each name points to the string that takes its value, so a repeated option overwrites the
    // earlier one and the last wins.
    const std::pair<const char*, std::string*> withValue[] = {
        {"--link", &options.link},
        {"--state", &options.stateDir},
        {"--flash-image", &options.flashImage},
        {"--eeprom-image", &options.eepromImage},
        {"--dump-flash", &options.dumpFlash},
        {"--dump-eeprom", &options.dumpEeprom},
        {"--adapter-latency-file", &options.adapterLatencyFile},
        {"--adapter-latency-ms", &latency},
        {"--hangup-after", &hangup},
        {"--replug-after", &replug},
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
        for (const auto& [name, value] : withValue) {
            if (std::strcmp(arg, name) != 0)
                continue;
            // Refusing an empty value keeps "empty" free to mean "not given" in the checks below.
            // A value may start with dashes: "--link --stats" makes the link "--stats" and
            // switches nothing on.
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                error = std::string(name) + " needs a value";
                return false;
            }
            *value = argv[++i];
            known = true;
        }
        // arg still points to the option's name, even after its value was consumed, so a value is
        // never matched as a switch.
        for (const auto& [name, field] : switches) {
            if (std::strcmp(arg, name) == 0) {
                options.*field = true;
                known = true;
            }
        }
        // Plain words without dashes end here too, as there are no positional arguments.
        if (!known) {
            error = std::string("unknown option ") + arg;
            return false;
        }
    }
    const auto number = [&error](const char* name, const std::string& text, unsigned long long max,
                                 unsigned long long& value) {
        char* end = nullptr;
        // strtoull sets errno on overflow but does not clear it on success, so an old error would
        // otherwise reject a good number.
        errno = 0;
        value = std::strtoull(text.c_str(), &end, 10);
        // *end catches trailing text, as in "16ms". The minus sign needs its own test because
        // strtoull accepts it and wraps the result: "-18446744073709551615" would come out as 1
        // with 64 bits.
        if (text.empty() || *end != '\0' || errno != 0 || value > max || text[0] == '-') {
            error = std::string(name) + " needs a number from 0 to " + std::to_string(max);
            return false;
        }
        return true;
    };
    unsigned long long value = 0;
    if (!latency.empty()) {
        if (!number("--adapter-latency-ms", latency, 255, value))
            return false;
        options.adapterLatencyMs = static_cast<int>(value);
    }
    if (!hangup.empty() && !number("--hangup-after", hangup, ~0ULL >> 1, options.hangupAfter))
        return false;
    // 0 differs from leaving the option out: 0 plugs the adapter in again without delay, while the
    // default of -1 never does. The limit is one hour in milliseconds.
    if (!replug.empty()) {
        if (!number("--replug-after", replug, 3600000, value))
            return false;
        options.replugAfterMs = static_cast<long>(value);
    }
    // The session makes an adapter only for a latency above 0, so without this a file given alone
    // would have no effect. An explicit latency of 0 together with a file also becomes 16.
    if (!options.adapterLatencyFile.empty() && options.adapterLatencyMs == 0)
        options.adapterLatencyMs = 16; // FTDI's default until the file says otherwise
    return true;
}

} // namespace kzbchip
