#include "command_words.h"

namespace {
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
// Appends the run of backslashes at line[i] and, when a double quote follows it,
// handles that quote too if it is escaped. Leaves i on the first character not used.
void TakeBackslashes(std::string_view line, size_t& i, std::string& arg) {
    size_t count = 0;
    while (i < line.size() && line[i] == '\\') {
        ++count;
        ++i;
    }
    if (i < line.size() && line[i] == '"') {
        arg.append(count / 2, '\\');
        if (count % 2 == 1) {
            arg += '"';
            ++i;
        }
        return; // an even run leaves the quote to group
    }
    arg.append(count, '\\');
}
} // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> args;
    size_t i = 0;
    for (;;) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        if (i >= line.size())
            return args;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || !IsBlank(line[i]))) {
            const char c = line[i];
            if (c == '\\') {
                TakeBackslashes(line, i, arg);
            } else if (c == '"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += c;
                ++i;
            }
        }
        args.push_back(std::move(arg));
    }
}
