// Runs avrdude (or anything that prints like it) with its output captured into
// LogBuffer and shown in the log view, and its "Writing | ###... | " row driving the
// detail progress bar.
#pragma once
#include <cstdint>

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

// 0: the child ran and exited with 0; -2: it exited otherwise; -1: it did not start.
int RunProgrammer(const char* commandLine, LogView& log, ProgressBar& detailBar);

// Why the last RunProgrammer that returned -1 could not start its child: the errno
// of the failing step (ENOENT when the program is not on PATH, EMFILE when no pipe
// could be made, ...). 0 after a run that started its child.
int ProgrammerStartError();

// How long the programmer may print nothing before it counts as stuck and is
// stopped (result -2, with a note in the log). 60 s unless changed.
void SetProgrammerSilenceLimit(int ms);
