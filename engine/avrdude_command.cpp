#include "avrdude_command.h"

#include <algorithm>

namespace {
constexpr double kLineBytesPerS = 11520;     // 115200 baud, 10 bits a byte
constexpr double kEepromByteS = 0.0085;      // the chip's time to program an EEPROM byte
constexpr double kFlashPageS = 0.009;        // to erase and program a flash page
constexpr double kRoundTripS = 0.020;        // a slow adapter's hold of each answer
constexpr double kStartS = 60;
} // namespace

std::string MemoryOperation(Memory memory, char op, const std::string& file, char format) {
    return std::string(MemoryName(memory)) + ":" + op + ":" + file + ":" + format;
}

std::vector<std::string> AvrdudeCommand(const OptionWords& options, const std::vector<std::string>& operations,
                                        const std::string& device) {
    std::vector<std::string> args{"avrdude"};
    args.insert(args.end(), options.begin(), options.end());
    for (const std::string& operation : operations) {
        args.push_back("-U");
        args.push_back(operation);
    }
    args.push_back("-P");
    args.push_back(device.c_str()); // a text of the settings: up to its first NUL
    return args;
}

int RunLimitMs(const std::vector<std::string>& args) {
    double seconds = 0;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "-U")
            continue;
        const std::string& op = args[i + 1];
        const bool flash = op.rfind("flash:", 0) == 0;
        const size_t colon = op.find(':');
        const char kind = colon != std::string::npos && colon + 1 < op.size() ? op[colon + 1] : 'r';
        const Memory memory = flash ? Memory::Flash : Memory::Eeprom;
        const double bytes = static_cast<double>(MemoryBytes(memory));
        const double requests = bytes / static_cast<double>(RowOf(memory).pageBytes);
        const int passes = kind == 'w' ? 2 : 1; // a write is read back
        seconds += passes * (bytes / kLineBytesPerS + 2 * requests * kRoundTripS);
        if (kind == 'w')
            seconds += flash ? requests * kFlashPageS : bytes * kEepromByteS;
    }
    return static_cast<int>(std::min(1000.0 * (2 * seconds + kStartS), 24.0 * 3600 * 1000));
}
