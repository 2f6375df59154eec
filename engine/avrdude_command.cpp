#include "avrdude_command.h"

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
