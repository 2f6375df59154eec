// kzb-make-images: writes a sample flash image and EEPROM image (Intel HEX) with
// a recognisable pattern, for tests and the demo.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board_memory.h"
#include "image_pattern.h"
#include "intel_hex.h"

namespace {

const char kUsage[] =
    "Usage: kzb-make-images [OPTION]... FLASH.hex EEPROM.hex\n"
    "Writes two sample images for an ATmega128 (Intel HEX; a name ending in .bin\n"
    "gives raw bytes).\n"
    "\n"
    "  --flash-size BYTES   size of the flash image (default 122880, 120 KiB)\n"
    "  --eeprom-size BYTES  size of the EEPROM image (default 4096)\n"
    "  --seed N             seed of the pattern (default 1)\n"
    "  -h, --help           show this help and exit\n"
    "  --version            show the version and exit\n";

// Parses a whole argument as a number from 0 to limit; value is meaningful only when this returns
// true.
bool Number(const char* text, unsigned long long limit, unsigned long long& value) {
    // The minus sign is refused here because strtoull would accept it and wrap the result: "-1"
    // would become the largest value.
    if (text == nullptr || *text == '\0' || *text == '-')
        return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise look like a new one.
    errno = 0;
    // Base 0 takes the C prefixes: "0x1000" is 4096 and "010" is 8.
    value = std::strtoull(text, &end, 0);
    return errno == 0 && *end == '\0' && value <= limit;
}

} // namespace

int main(int argc, char** argv) {
    using namespace kzbsim;
    // 122880 is the 131072 bytes of flash less 8192, the size of a 4 Ki word boot section.
    unsigned long long flashSize = 122880;
    unsigned long long eepromSize = kEepromSize;
    unsigned long long seed = 1;
    std::string files[2];
    int fileCount = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Null when the option is the last argument; Number then refuses it. The ++i after each
        // option steps over its value, while arg still names the option for the error message.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (arg == "--flash-size")
            ok = Number(value, kFlashSize, flashSize), ++i;
        else if (arg == "--eeprom-size")
            ok = Number(value, kEepromSize, eepromSize), ++i;
        else if (arg == "--seed")
            ok = Number(value, UINT32_MAX, seed), ++i;
        else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("kzb-make-images %s\n", KZB_VERSION);
            return 0;
        } else if (!arg.empty() && arg[0] != '-' && fileCount < 2)
            files[fileCount++] = arg;
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "kzb-make-images: bad argument %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }
    if (fileCount != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string error;
    // The casts lose nothing, as Number held the seed to UINT32_MAX.
    const auto flash = MakePatternImage(flashSize, 'F', static_cast<uint32_t>(seed));
    const auto eeprom = MakePatternImage(eepromSize, 'E', static_cast<uint32_t>(seed));
    // The flash image is written first, so it remains in place if the EEPROM image fails.
    if (!SaveImageFile(files[0], flash, error) || !SaveImageFile(files[1], eeprom, error)) {
        std::fprintf(stderr, "kzb-make-images: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
