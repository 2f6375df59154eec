// The program's own lines in the log: its notes, and those handed in from another
// thread while a write runs, each on a line of its own where it breaks nothing of
// the programmer's.
#include <mutex>
#include <string>
#include <vector>

#include "run_output.h"
#include "text.h"

namespace run_output {
bool TakePosted(RunProgress& progress, RunState& run) {
    std::vector<std::string> lines;
    {
        std::lock_guard hold(run.r.posted.lock);
        lines.swap(run.r.posted.lines);
        run.r.posted.waiting = false;
    }
    for (const std::string& line : lines)
        Note(line, progress, run);
    return !lines.empty();
}

void Note(std::string_view line, RunProgress& progress, RunState& run) {
    const LogBufferData& LogBuffer = run.r.LogBuffer;
    // On a line of its own, whatever the programmer left unfinished.
    const bool midLine = LogBuffer.length > 0 && LogBuffer.text[LogBuffer.length - 1] != '\n';
    const std::string text = (midLine ? "\n" : "") + std::string("kzbwriter: ") + std::string(line) + "\n";
    for (char ch : text)
        StoreByte(ch, run);
    progress.Note(text);
}
} // namespace run_output

void AddLogNote(std::string_view line, RunLog& r, RunProgress& progress) {
    run_output::RunState run(r);
    TakePosted(progress, run); // what came first stands first
    // A note is the program's line; the names in it (image files) are escaped.
    Note(EscapeControls(line), progress, run);
}

void PostLogNote(RunLog& r, std::string line) {
    std::lock_guard hold(r.posted.lock);
    r.posted.lines.push_back(std::move(line));
    r.posted.waiting = true;
}

bool TakePostedNotes(RunLog& r, RunProgress& progress) {
    run_output::RunState run(r);
    return TakePosted(progress, run);
}
