// The write engine: one run of a job on one board, from the first connection check
// to the restart of the board, with the waits between them. Plain C++ on the
// calling thread; it shows what it does through a WriteObserver and blocks while
// the observer answers a message.
#pragma once
#include "runner.h"
#include "write_job.h"
#include "write_observer.h"

// The wait before each pass: the board's line settles after the last one.
constexpr int kPassDelayMs = 300;

// Runs the job. The log carries over between runs that the caller wants to show
// together (a single pass appends to the last write's text); a complete write
// clears it first.
WriteOutcome RunWrite(const WriteJob& job, RunLog& log, WriteObserver& observer);
// The same on the given line (the engine's tests script one).
class BoardLine;
WriteOutcome RunWrite(const WriteJob& job, RunLog& log, WriteObserver& observer, BoardLine& line);
