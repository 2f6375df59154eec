// What the program does when it is told to stop (SIGINT, SIGTERM, SIGHUP) in the
// middle of its work: the programmer's process group is stopped, the serial lines
// we hold lose their exclusive flag, a note is printed, and the process exits with
// 128 + the signal number (130, 143, 129).
#pragma once
#include <functional>
#include <thread>

// Installs the handlers for the three signals, and ignores SIGPIPE: a closed
// standard output does not end the program in the middle of a write.
void InstallStopHandlers();

// The line printed to standard error when a signal stops the program (a string
// literal or other text that outlives the call); nullptr prints nothing.
void SetStopNote(const char* line);

// The last state of a status line, written to fd when a signal stops the program,
// before the note: one text per signal, each ending with a line end (the note's
// own leading line end is then left out). The texts must stay unchanged while
// they are set; nullptr: none.
struct StopStatus {
    int fd = -1;
    const char* interrupted = nullptr; // SIGINT
    const char* terminated = nullptr;  // SIGTERM
    const char* hungUp = nullptr;      // SIGHUP
};
void SetStopStatus(const StopStatus* status);

// A file removed when a signal stops the program (the temporary file a read is
// writing: a stopped read leaves no file); nullptr: none. The text must outlive
// the call.
void SetStopRemove(const char* path);
// Files and then folders removed when a signal stops the program, besides the one
// above: a write's private copies and their folder. A few at once (16); the texts
// must outlive their time on the list. False when the list is full.
bool AddStopRemove(const char* path);
void DropStopRemove(const char* path);

// Runs work on a thread of its own that never takes the stop signals: they stay
// with the threads that were there, whose handlers stop the program.
std::thread StartQuietThread(std::function<void()> work);

// What must still be done when a signal stops the program (the record of a write
// that holds a serial number): a quiet thread runs ready at once and then waits;
// the handler, once the programmer is stopped, wakes it to run work with the
// signal number, and waits for it up to limitMs before the program ends. One at a
// time: a second replaces the first. ClearStopWork ends the thread without work.
void SetStopWork(std::function<void()> ready, std::function<void(int sig)> work, int limitMs);
void ClearStopWork();
