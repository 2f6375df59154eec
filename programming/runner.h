// Runs avrdude (or anything that prints like it) with its output captured into
// LogBuffer and shown in the log view, and its "Writing | ###... | " row driving the
// detail progress bar.
#pragma once
#include <cstdint>
#include <string_view>

#include "pass_evidence.h"

class LogView;
class ProgressBar;

constexpr int kLogBufferSize = 4096;
constexpr int kDetailBarMax = 52;

// Captured output of all runs since the last ClearLogBuffer(), LF stored as CR LF.
// Every byte from text[length] to the end is zero.
struct LogBufferData {
    char text[kLogBufferSize];
    int32_t length;
};
extern LogBufferData LogBuffer;

// Marks counted in the current progress row; 1 at start and after ResetMarkCounter().
extern int32_t MarkCounter;

void ResetMarkCounter();
void ClearLogBuffer();

// 0: the child ran and exited with 0; -2: it exited otherwise or was stopped by
// one of the rules below; -1: it did not start.
int RunProgrammer(const char* commandLine, LogView& log, ProgressBar& detailBar);

// The evidence lines of the last RunProgrammer's output (all of it up to
// "Thank you.", whatever the log buffer kept).
const OutputEvidence& LastProgrammerOutput();

// Why the last RunProgrammer that returned -1 could not start its child: the errno
// of the failing step (ENOENT when the program is not on PATH, EMFILE when no pipe
// could be made, ...). 0 after a run that started its child.
int ProgrammerStartError();

// When a running programmer counts as stuck. It is then stopped with its whole
// process group (result -2) and a note in the log names the rule.
struct ProgrammerLimits {
    int silenceMs = 60000;  // nothing printed at all
    int markMs = 60000;     // no new '#' while a "Writing | " or "Reading | " row is open
    int firstRowMs = 90000; // no such row begun since the start
    int exitMs = 10000;     // its output ended (or it said "Thank you."), but it has not exited
};
void SetProgrammerLimits(const ProgrammerLimits& limits);
ProgrammerLimits CurrentProgrammerLimits();
// Only the silence limit; the others stay.
void SetProgrammerSilenceLimit(int ms);
// For tests of the whole program: KZB_SILENCE_LIMIT_MS, KZB_MARK_LIMIT_MS,
// KZB_FIRST_ROW_LIMIT_MS and KZB_EXIT_LIMIT_MS, when set to a positive number,
// replace the matching limit.
void ApplyProgrammerLimitsFromEnvironment();

// Adds a line of our own to the log (LogBuffer and the view's stream), for example
// why a command line was changed. The view shows it with the next pass's text.
void AddLogNote(std::string_view line, LogView& log);
