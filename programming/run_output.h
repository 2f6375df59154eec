// How the runner keeps what avrdude prints: the run's LogBuffer (LF stored as CR
// LF, the oldest lines dropped when it is full) and the marks of its progress rows
// (log_buffer.cpp), what it reports of them (run_output.cpp, run_progress.h), and
// the program's own lines among them (run_notes.cpp). Used by the runner only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "run_progress.h"
#include "runner.h"

namespace run_output {
// What one run has seen of its output and shown of it.
struct RunState {
    explicit RunState(RunLog& log) : r(log) {}
    RunLog& r;
    bool counting = false;   // inside a "Writing | " row
    bool barDue = false;     // counting was on for a byte since the bar was last set
    bool dropped = false;    // old text went since the log was last reported
    bool finished = false;   // the text ends with "Thank you."
    bool reading = false;    // inside a "Reading | " row
    bool sweep = false;      // the bar follows the reading row's marks, not MarkCounter
    int32_t readMarks = 1;   // marks of the current reading row, counted as MarkCounter is
    bool viewFilled = false; // the log was reported, the text of LogBuffer up to shownLength
    int32_t shownLength = 0;
    // Supervision: a "Writing | " or "Reading | " row was ever begun, and a row
    // moved (began or got a mark) in the chunk being stored.
    bool rowSeen = false;
    bool moved = false;
    int unanswered = 0; // "programmer is not responding" in the chunk being stored, how often
};

// A "Writing | " or "Reading | " row is open.
inline bool RowOpen(const RunState& run) {
    return run.counting || run.reading;
}

// Stores one byte and follows the markers it completes.
void StoreByte(char c, RunState& run);
// Stores a chunk byte by byte, so every marker position is seen, up to and
// including avrdude's closing line ("avrdude done.  Thank you."); hands the stored
// part on as output.
void Take(const char* chunk, ptrdiff_t size, RunProgress& progress, RunState& run);
// Reports what came since the last call: the progress's position, the log's text.
void ShowProgress(RunProgress& progress, RunState& run);
// A line of the program's own, on a line of its own, in the log and the stream.
void Note(std::string_view line, RunProgress& progress, RunState& run);
// Notes each line PostLogNote left waiting; false when there was none.
bool TakePosted(RunProgress& progress, RunState& run);
} // namespace run_output
