/*
 * Builds avrdude's argument lists one word at a time, with the program name first and the device
 * last. Nothing is quoted here: a path with spaces is simply one argument.
 */
#include "avrdude_command.h"

namespace {
// A text as the zero-terminated string it is: up to its first NUL.
std::string Text(const std::string& s) { return s.c_str(); }

void AddDevice(std::vector<std::string>& args, const std::string& device) {
    args.push_back("-P");
    args.push_back(Text(device));
}
} // namespace

bool PassStk500v1(OptionWords& options) {
    bool replaced = false;
    for (size_t i = 0; i < options.size(); ++i) {
        std::string& word = options[i];
        // Both spellings are compared whole, so stk500v1 and stk500v2 stay as they are, and a bare
        // stk500 counts only right after -c.
        if ((word == "stk500" && i > 0 && options[i - 1] == "-c") || word == "-cstk500") {
            word += "v1";
            replaced = true;
        }
    }
    return replaced;
}

std::vector<std::string> PassCommand(const char* memory, const OptionWords& options, const std::string& image,
                                     const std::string& device) {
    std::vector<std::string> args{"avrdude"};
    args.insert(args.end(), options.begin(), options.end());
    // With flash and a.hex this gives flash:w:a.hex; no format suffix is added, so avrdude detects
    // the file's format itself.
    args.push_back(std::string(memory) + ":w:" + Text(image));
    AddDevice(args, device);
    return args;
}

std::vector<std::string> ReadOnlyCommand(const OptionWords& options, const std::string& operation,
                                         const std::string& device) {
    std::vector<std::string> args{"avrdude"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("-U");
    args.push_back(operation);
    AddDevice(args, device);
    return args;
}
