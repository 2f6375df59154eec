// The station mode: several boards written in parallel, each by a child
// `kzbwriter --batch` of its own (the one write sequence, isolated per board), with
// prefixed output, a summary, records, board finding and writing on plug-in.
#pragma once
#include <string>
#include <string_view>

struct CommandLine;
// Runs the station for a command line of Mode::Station; argv is kept for the records.
int RunStation(const CommandLine& line, int argc, char** argv);

// The child's side: the outcome of one batch write, written to the file the station
// named with the hidden option --result-file (nothing when the name is empty).
class BoardResult {
public:
    explicit BoardResult(std::string path) : path_(std::move(path)) {}
    void Message(std::string_view text, std::string_view caption);
    // Writes the file and returns code.
    int Exit(int code);

private:
    std::string path_;
    std::string caption_, text_;
};
