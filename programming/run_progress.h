// What a run of the programmer reports as it goes, for a front-end to draw: a
// progress that follows avrdude's progress rows, the run's log as it is kept, and
// every byte as it came. The window and the batch mode draw it on their widgets;
// the write engine's observer is one.
#pragma once
#include <string_view>

// How the log's text changed.
enum class LogChange {
    Replaced, // the text is the whole log: a run's first text, or after old text was dropped
    Appended, // the text came at the log's end
};

class RunProgress {
public:
    virtual ~RunProgress() = default;
    // A run begins: its progress goes from 0 to steps and stands at 0, and what
    // the log showed is blank until the run's text comes.
    virtual void Begin(int steps) = 0;
    // The progress's new position (marks counted from 1; a reading row sweeps it
    // again from its start).
    virtual void Advance(int position) = 0;
    // The run's log as it is kept (LF stored as CR LF; a single pass shows the
    // earlier pass's text first).
    virtual void Log(std::string_view text, LogChange change) = 0;
    // Bytes the programmer printed, as they came (LF not yet CR LF): for
    // front-ends that print a stream, and for the write's record.
    virtual void Output(std::string_view bytes) = 0;
    // A line of the program's own as it goes into the log and the stream:
    // "kzbwriter: ...\n", after a line end when the programmer's line was open.
    virtual void Note(std::string_view text) = 0;
    // The run has ended: nothing more of it comes.
    virtual void End() {}
};
