// Runs avrdude (or anything that prints like it) with its output captured into the
// run's LogBuffer, and reports the run as it goes (run_progress.h): the log, and the
// marks of its "Writing | ###... | " row as the progress of the detail bar.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output_evidence.h"
#include "process.h"
#include "run_progress.h"

constexpr int kLogBufferSize = 4096;
constexpr int kDetailBarMax = 52;

// Captured output of all runs since the last ClearLogBuffer(), LF stored as CR LF.
// Every byte from text[length] to the end is zero.
struct LogBufferData {
    char text[kLogBufferSize];
    int32_t length;
};

// When a running programmer counts as stuck. It is then stopped with its whole
// process group (result -2) and a note in the log names the rule.
struct ProgrammerLimits {
    int silenceMs = 60000;  // nothing printed at all
    int markMs = 60000;     // no new '#' while a "Writing | " or "Reading | " row is open
    int firstRowMs = 90000; // no such row begun since the start
    int exitMs = 10000;     // its output ended (or it said "Thank you."), but it has not exited
    // It keeps saying "programmer is not responding" for this long, each time
    // within this long of the time before (it does every 5 s or so while the
    // board's loader does not answer, or no longer can: a loader that was
    // overwritten), whether a row is open or moves or not. Once now and then is a
    // line glitch that avrdude gets over.
    int unansweredMs = 20000;
    // The whole run, from its start: far longer than its bytes need at the line's
    // speed. 0: no such limit; the engine sets one for each run from what it does.
    int runMs = 0;
};

// Lines of the program's own handed in by another thread while a write runs (the
// window's note that a close was turned away), waiting for their place in the log.
struct PostedNotes {
    std::mutex lock;
    std::vector<std::string> lines;
    std::atomic<bool> waiting{false}; // lines is not empty: looked at per line of output
};

// What one write keeps of its programmer runs: both passes of a complete write
// share the log, so the EEPROM pass shows the flash pass's text again.
struct RunLog {
    LogBufferData LogBuffer{};
    int32_t MarkCounter = 1; // marks counted in the current progress row
    ProgrammerLimits limits;

    // Of the last RunProgrammer: the evidence lines of its output (all of it up to
    // "Thank you.", whatever the log buffer kept), and why it could not start its
    // child (its pipe or the program); nothing after a run that started its child.
    OutputEvidence output;
    // Texts the program put into the command (its files, the device), which avrdude
    // echoes: never taken for avrdude's own words of an error.
    std::vector<std::string> named;
    std::optional<StartFailure> startFailure;
    // The runner's own set-up error of the last run ("ERROR CreatePipe", "ERROR
    // CloseHandle"), for the caller to show with the caption "ERROR"; empty when none.
    std::string setupError;
    bool stopped = false; // one of the limits stopped it
    PostedNotes posted;   // PostLogNote's, not yet in the log

    // Asked while the programmer runs, every 50 ms at the most: empty while the
    // board's line is there, else what became of it (the adapter was unplugged).
    // The programmer is then stopped at once, with that text in the log: it would
    // only spin on the dead line until a limit ran out.
    std::function<std::string()> lineWatch;
    bool lineLost = false; // the line watch stopped the last run

    std::string_view Text() const { return {LogBuffer.text, static_cast<size_t>(LogBuffer.length)}; }
};

void ResetMarkCounter(RunLog& run);
void ClearLogBuffer(RunLog& run);

// Runs the program of args[0] (found by FindProgram) with the rest as its
// arguments, exactly as given: no text is split or joined again. 0: the child ran
// and exited with 0; -2: it exited otherwise or was stopped by one of the limits;
// -1: it did not start.
int RunProgrammer(const std::vector<std::string>& args, RunLog& run, RunProgress& progress);

// The limits, with KZB_SILENCE_LIMIT_MS, KZB_MARK_LIMIT_MS, KZB_FIRST_ROW_LIMIT_MS,
// KZB_EXIT_LIMIT_MS, KZB_UNANSWERED_LIMIT_MS and KZB_RUN_LIMIT_MS (in place of the
// one the engine works out for each run), when set to a positive number, in place
// of the matching one.
ProgrammerLimits ProgrammerLimitsFromEnvironment(ProgrammerLimits limits = {});

// The log's note when the programmer named name is not found, with how to install it.
std::string ProgrammerNotFoundText(const std::string& name);

// Adds a line of our own to the log (the run's LogBuffer and the stream), for
// example why a command was changed. The log's view shows it with the next pass's text.
void AddLogNote(std::string_view line, RunLog& run, RunProgress& progress);

// Hands a line of our own to the log from any thread while a write runs. It goes in
// on a line of its own where it breaks nothing of the programmer's: at once when no
// progress row or other line of its output is open, else once that line has ended
// (or with the write's next note of its own); the view shows it with the text that
// follows.
void PostLogNote(RunLog& run, std::string line);
// Puts the lines still waiting into the log, on the thread that runs the write or
// once it has ended; false when there was none (a view then shows all it needs).
bool TakePostedNotes(RunLog& run, RunProgress& progress);
