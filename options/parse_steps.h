// The steps of reading a command line, in the order ParseCommandLine takes them:
// the words split into options and operands, the mode the options choose, each
// option's value taken (a file or folder it names checked), and the rules between
// the batch options. Each step gives the reason the user is told, "kzbwriter: ...",
// when the line cannot serve.
#pragma once
#include <string>
#include <vector>

#include "command_line.h"
#include "option_table.h"
#include "result.h"

namespace parse_steps {

// One option as the line gives it.
struct Given {
    const option_table::OptionRow* row;
    std::string value;
    std::string written; // as written on the command line, for messages
};

// The words into options and operands; nothing is checked against a mode yet.
Result<void> Scan(const std::vector<std::string>& args, std::vector<Given>& given, std::vector<std::string>& operands);

// The mode the options choose (--help and --version alone on the line).
Result<Mode> ModeOf(const std::vector<Given>& given, const std::vector<std::string>& args);
// Whether the option belongs to the mode.
Result<void> BelongsToMode(const Given& g, Mode mode);

// Takes the option's value into the line. An option that names a file or folder
// checks it here (OptionNamesAFile).
Result<void> Take(const Given& g, CommandLine& line);
// Whether the option's refusal is about the file or folder it names, which the
// reason says in full: the usage lines do not follow it.
bool OptionNamesAFile(option_table::Id id);

// The rules between the batch options, and whether one board or a station writes.
Result<void> CheckBatch(CommandLine& line);

// The path made absolute and normal against the current folder.
std::string Absolute(const std::string& path);
// Why a file named on the command line cannot serve as a settings file.
Result<void> CheckSettingsFile(const std::string& name);

} // namespace parse_steps
