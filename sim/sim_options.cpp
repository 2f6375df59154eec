/*
 * Turns the command line into a SimOptions and holds the help text. ParseSimOptions walks argv
 * once from left to right: an option either sets a flag or takes the next argument through one of
 * two local helpers, which also step past it, and numbers go through ParseNumber with a limit
 * chosen per option. Rules that involve two options are checked after the walk, so the order of
 * options does not matter. On failure the result is false with a message in error, and fields set
 * by earlier arguments keep their new values.
 */
#include "sim_options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kzbsim {

// The extern declaration in the header gives this array external linkage; a const array at
// namespace scope would otherwise be private to this file. The ranges and defaults quoted here are
// plain text, so a changed limit below or a changed default in SimOptions has to be repeated by
// hand.
const char kSimUsage[] =
    "Usage: kzb-board-sim [OPTION]...\n"
    "Plays a KZB board (ATmega128: application firmware and STK500 boot loader) on\n"
    "a pseudo-terminal and prints the path of its port on the first line of output.\n"
    "\n"
    "  --mode MODE         normal (default): starts in the firmware; \"#\" enters the\n"
    "                      boot loader; loader: boot loader only, the probe gets no\n"
    "                      answer; no-loader: the firmware answers the probe but\n"
    "                      never enters the loader; dead: answers nothing; garbage:\n"
    "                      answers every byte with junk\n"
    "  --link PATH         also make PATH a symbolic link to the port (removed at\n"
    "                      exit)\n"
    "  --state DIR         keep the memories in DIR (flash.bin, eeprom.bin) across\n"
    "                      runs\n"
    "  --dump-flash FILE   write the flash to FILE at exit and on SIGUSR1 (.hex:\n"
    "                      Intel HEX, anything else: raw binary)\n"
    "  --dump-eeprom FILE  the same for the EEPROM\n"
    "  --dump-only         write the dumps from --state and exit, without a port\n"
    "  --flash-image FILE  start with FILE in the flash (.hex: Intel HEX, anything\n"
    "                      else: raw binary; the rest erased), over --state\n"
    "  --eeprom-image FILE the same for the EEPROM\n"
    "  --baud-delay        take and send bytes at the pace of the line (8N1)\n"
    "  --baud N            the line's rate for --baud-delay (default 115200)\n"
    "  --switch-delay MS   time from \"#\" or \"!\" until the other program listens\n"
    "                      (default 100)\n"
    "  --command-gap MS    a half-received command is dropped after this silence\n"
    "                      (default 300)\n"
    "  --hangup-after N    hang the line up after N received bytes (the client's\n"
    "                      reads give end-of-file, its writes EIO), then end\n"
    "  --silent-after N    stop answering after N received bytes; the line stays up\n"
    "  --flip-byte N       flip bit 0 of the Nth received byte (1 is the first), as a\n"
    "                      noisy line would; the board takes the corrupted byte\n"
    "  --misread-eeprom ADDR\n"
    "                      the first answer of the boot loader that carries the\n"
    "                      EEPROM byte at ADDR (0..4095, decimal or 0x hex) carries\n"
    "                      it with bit 0 flipped, as a noisy line would; the memory\n"
    "                      and later reads keep the true byte\n"
    "  --misread-flash ADDR\n"
    "                      the same for the flash byte at ADDR (0..131071)\n"
    "  --firmware-counts-starts ADDR\n"
    "                      the firmware adds 1 to the EEPROM byte at ADDR each time\n"
    "                      it starts (not at power-on), as a firmware that counts\n"
    "                      its starts does\n"
    "  --eeprom-word-address\n"
    "                      the boot loader counts EEPROM addresses in words, as\n"
    "                      avrdude's arduino programmer type sends them (its stk500v1\n"
    "                      type sends bytes)\n"
    "  --quit-starts-firmware\n"
    "                      leaving programming mode (STK500 0x51, avrdude's last\n"
    "                      command) starts the firmware once it is answered, as on\n"
    "                      boards whose loader then resets the chip; the next\n"
    "                      avrdude run needs \"#\" first\n"
    "  --seed N            seed of the garbage mode's junk\n"
    "  --stats             print the counts of bytes received and sent, of the\n"
    "                      flash writes, EEPROM writes and chip erases, and of the\n"
    "                      EEPROM bytes and flash pages they wrote, at exit\n"
    "  -v, --verbose       trace bytes and program switches on standard error\n"
    "  -h, --help          show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "SIGINT and SIGTERM end it; SIGUSR1 writes the dumps (and the state) at once.\n";

namespace {

// Decimal, or hexadecimal after "0x". A leading 0 is no octal prefix: 0123 means
// 123, not 83.
bool ParseNumber(const char* text, uint64_t limit, uint64_t& value) {
    // The caller passes null when the option is the last argument.
    if (text == nullptr)
        return false;
    // An empty text or a lone "0" is fine here: the terminating zero fails the comparison before
    // anything behind it is read.
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = hex ? text + 2 : text;
    // strtoull would also take blanks, a sign, or nothing at all after "0x".
    const unsigned char first = static_cast<unsigned char>(*digits);
    // The cast to unsigned char above matters, because the ctype functions are undefined for
    // negative values, which a plain char can hold. "0x" alone stops here, as its first digit is
    // the terminating zero, and so does "-5".
    if (!(hex ? std::isxdigit(first) : std::isdigit(first)))
        return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    const unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
    // Three refusals: a value too big for 64 bits, trailing characters, and a value above the
    // limit. "12ab" stops at the "a" and fails; "0x1F" is read to its end as 31 and passes if the
    // limit is at least 31. The overflow check is what still guards options whose limit is
    // UINT64_MAX.
    if (errno != 0 || *end != '\0' || v > limit)
        return false;
    // Written only on success, so a refused text leaves the caller's number untouched.
    value = v;
    return true;
}

} // namespace

// Fields whose option is absent keep what the caller put there, normally the defaults of
// SimOptions. When an option is repeated, the last one wins.
bool ParseSimOptions(int argc, char** argv, SimOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Only a candidate: flags ignore it, and it is then parsed as an option of its own in the
        // next round.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        uint64_t number = 0;
        // Parses the next argument into number and skips it. The limit must fit the field that the
        // caller then casts to, since the casts below do not check again.
        auto numberFor = [&](uint64_t limit) {
            if (!ParseNumber(value, limit, number)) {
                // A number above the limit gets the same message as a text that is none: "--baud
                // 5000000" gives "--baud needs a number, not 5000000".
                error = arg + " needs a number" + (value != nullptr ? std::string(", not ") + value : "");
                return false;
            }
            // Without this step the loop would take the value for an unknown option.
            ++i;
            return true;
        };
        // Copies the next argument as it is, even when it is empty or starts with a dash; only a
        // missing one is an error.
        auto textFor = [&](std::string& target) {
            if (value == nullptr) {
                error = arg + " needs a value";
                return false;
            }
            target = value;
            ++i;
            return true;
        };
        // Only noted here. Parsing goes on, so a bad option after --help still makes the whole
        // call fail.
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--mode") {
            // The mode is an enum and not a string, so the word goes through a local before
            // ParseMode turns it into one.
            std::string text;
            if (!textFor(text))
                return false;
            if (!ParseMode(text, options.mode)) {
                error = "unknown mode " + text;
                return false;
            }
        } else if (arg == "--link") {
            if (!textFor(options.link))
                return false;
        } else if (arg == "--state") {
            if (!textFor(options.stateDir))
                return false;
        } else if (arg == "--dump-flash") {
            if (!textFor(options.dumpFlash))
                return false;
        } else if (arg == "--dump-eeprom") {
            if (!textFor(options.dumpEeprom))
                return false;
        } else if (arg == "--flash-image") {
            if (!textFor(options.flashImage))
                return false;
        } else if (arg == "--eeprom-image") {
            if (!textFor(options.eepromImage))
                return false;
        } else if (arg == "--dump-only") {
            options.dumpOnly = true;
        } else if (arg == "--baud-delay") {
            options.baudDelay = true;
        } else if (arg == "--baud") {
            // 0 passes at this point, because whether it matters depends on --baud-delay, which
            // may still follow.
            if (!numberFor(4000000))
                return false;
            options.baud = static_cast<uint32_t>(number);
        } else if (arg == "--switch-delay") {
            // Milliseconds, so at most ten minutes, which fits the 32-bit field.
            if (!numberFor(600000))
                return false;
            options.board.switchMs = static_cast<uint32_t>(number);
        } else if (arg == "--command-gap") {
            if (!numberFor(600000))
                return false;
            options.board.commandGapMs = static_cast<uint32_t>(number);
        } else if (arg == "--hangup-after") {
            // The full 64-bit range is allowed. 0 has the same effect as leaving the option out:
            // the session counts a byte before comparing, so its count is at least 1 by then.
            if (!numberFor(UINT64_MAX))
                return false;
            options.hangupAfter = number;
        } else if (arg == "--silent-after") {
            if (!numberFor(UINT64_MAX))
                return false;
            options.silentAfter = number;
        } else if (arg == "--flip-byte") {
            if (!numberFor(UINT64_MAX))
                return false;
            options.flipByte = number;
        } else if (arg == "--misread-eeprom") {
            // The highest valid address is one below the size, 4095, which keeps the cast to 16
            // bits exact.
            if (!numberFor(kEepromSize - 1))
                return false;
            options.board.misreadEeprom = static_cast<uint16_t>(number);
        } else if (arg == "--misread-flash") {
            // Flash addresses reach 131071, beyond 16 bits, hence the wider cast than for the
            // EEPROM.
            if (!numberFor(kFlashSize - 1))
                return false;
            options.board.misreadFlash = static_cast<uint32_t>(number);
        } else if (arg == "--firmware-counts-starts") {
            if (!numberFor(kEepromSize - 1))
                return false;
            options.board.firmwareCountsStarts = static_cast<uint16_t>(number);
        } else if (arg == "--seed") {
            if (!numberFor(UINT32_MAX))
                return false;
            options.board.seed = static_cast<uint32_t>(number);
        } else if (arg == "--eeprom-word-address") {
            options.board.eepromWordAddress = true;
        } else if (arg == "--quit-starts-firmware") {
            options.board.quitStartsFirmware = true;
        } else if (arg == "--stats") {
            options.stats = true;
        } else if (arg == "--verbose" || arg == "-v") {
            options.verbose = true;
        } else {
            // Arguments that are not options end here too, as there are no positional ones.
            error = "unknown option " + arg;
            return false;
        }
    }
    // The session passes a rate of 0 to its pacer when --baud-delay is off, so 0 cannot also be a
    // rate to pace at. Without --baud-delay the rate is unused and 0 is let through.
    if (options.baudDelay && options.baud == 0) {
        error = "--baud must be above 0";
        return false;
    }
    // The dumps of such a run come from the saved memories, so without a folder there is nothing
    // to write.
    if (options.dumpOnly && options.stateDir.empty()) {
        error = "--dump-only needs --state";
        return false;
    }
    return true;
}

} // namespace kzbsim
