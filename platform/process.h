// Child processes with captured output. A program is started from an argument
// vector directly (PATH search, never a shell), so no text in an argument can run
// a second command.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// Splits a command line by the quoting rules that settings files written on
// Windows were made for (the rules its C runtimes use for argv):
// - blanks and tabs separate arguments; runs of them count as one;
// - double quotes group, and a quoted "" gives an empty argument;
// - 2n backslashes before a double quote give n backslashes, and the quote groups;
//   2n+1 backslashes before a double quote give n backslashes and a literal quote;
// - backslashes anywhere else are literal (c:\dir\file stays as it is);
// - inside quotes, "" gives a literal quote and quoting goes on.
// The first argument follows the same rules as the rest.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// The text as it has to stand in a command line so that SplitCommandLine gives it
// back as it is: unchanged when it has no blank, tab or double quote and is not
// empty; otherwise in double quotes, with its quotes and the backslashes before
// them escaped. It may follow other text in one argument ("flash:w:" + quoted).
std::string QuoteArgument(std::string_view text);

// Where a program named without a slash is run from: the folder of the running
// program first, then the folders of PATH (or the system's default path when PATH
// is not set). Empty and relative PATH entries are skipped, so a program lying in
// the current folder is never picked up. A name with a slash is taken as it is.
// Empty when no executable file of that name is found.
std::string FindProgram(std::string_view name);

// Both ends are close-on-exec, so no child inherits them by accident.
struct OutputPipe {
    int readFd = -1;
    int writeFd = -1;
};

// 0, or the errno of pipe2().
int CreateOutputPipe(OutputPipe& pipe);

// Starts the program named by args[0] with the arguments as they are, its standard output and standard error both on outputFd and its
// standard input from /dev/null; the child inherits no other descriptor. The
// program is looked up by FindProgram. It leads a process group of its own
// (group id = pid), so that whatever it starts can be stopped with it. 0 with pid
// set, or the errno of the failure (ENOENT when FindProgram finds no such program,
// EACCES when it is not executable, EINVAL for no program name). Until it is
// reaped, the child is the running child that StopRunningChildGroup() stops.
int StartChild(const std::vector<std::string>& args, int outputFd, pid_t& pid) noexcept;

// Stops the process group of the running child (SIGTERM, then SIGKILL when the
// child has not ended within a grace period) and reaps the child. Only calls that
// are safe in a signal handler: the handlers of SIGINT, SIGTERM and SIGHUP use it.
// Does nothing when no child runs.
void StopRunningChildGroup() noexcept;

// Whether the child has ended, without waiting: true with its exit code (as
// WaitForExit gives it) once it has been reaped, false while it runs.
bool ChildEnded(pid_t pid, int& exitCode) noexcept;

// Waits until fd has something to read (or its end came), for at most limitMs
// milliseconds; retries EINTR. True when a read would not block.
bool WaitReadable(int fd, int limitMs) noexcept;

// As StartChild, but not the running child
// that StopRunningChildGroup() stops. With ownGroup the child leads a
// process group of its own, so a terminal's Ctrl-C reaches only the caller, which
// decides what to pass on (kill(-pid, ...) reaches the child and its children).
int StartProgram(const std::vector<std::string>& args, int outputFd, bool ownGroup, pid_t& pid) noexcept;

// Blocks until at least one byte is there; retries EINTR. The byte count, 0 at the
// end of the output (every write end closed), -1 with errno set on an error, and
// kReadTimedOut when nothing came for limitMs milliseconds (a negative limit waits
// for ever).
constexpr ptrdiff_t kReadTimedOut = -2;
ptrdiff_t ReadChildOutput(int fd, char* buffer, size_t size, int limitMs = -1) noexcept;

// Ends a child that no longer makes progress, together with every process of its
// group: SIGTERM, then SIGKILL when it has not ended within a grace period; reaps
// it. Its exit status as WaitForExit gives it.
int StopChild(pid_t pid) noexcept;

// Stops what is left of the child's process group after the child itself was
// reaped (a process it started that still holds its output): SIGTERM, then SIGKILL
// when some of the group is still there after the grace period. Returns at once
// when nothing is left.
void StopLeftoversOf(pid_t pid) noexcept;

// Waits for the child to end; retries EINTR. Its exit code; 128 + the signal
// number when a signal ended it; -1 when it cannot be waited for.
int WaitForExit(pid_t pid) noexcept;

// As WaitForExit, but reads and throws away whatever the child still writes to fd
// meanwhile, so that a child with more to say never blocks on a full pipe.
// Returns as soon as the child has ended, even if a descendant of it still holds
// the write end open.
int WaitForExitDiscarding(pid_t pid, int fd) noexcept;

// Closes fd unless it is -1 and sets it to -1. 0, or the errno of close().
int CloseFd(int& fd) noexcept;

// For a loop that waits on several children and pipes at once.

// A pipe whose read end never blocks, for waking a poll loop from another thread:
// Wake() puts a byte in, Drain() takes every byte out. 0, or the errno of pipe2().
int CreateWakePipe(OutputPipe& pipe) noexcept;
void Wake(int writeFd) noexcept;
void Drain(int readFd) noexcept;

// Makes reads of fd return at once when nothing is there. 0, or the errno.
int SetNonBlocking(int fd) noexcept;

// What a read of a non-blocking descriptor gives: the byte count, 0 at the end of
// the output, kReadWouldBlock when nothing is there now, -1 with errno on an error.
// Retries EINTR.
constexpr ptrdiff_t kReadWouldBlock = -3;
ptrdiff_t ReadAvailable(int fd, char* buffer, size_t size) noexcept;

// One descriptor to wait on; ready is set when a read would not block (data, end
// of output or an error). A descriptor of -1 is left out.
struct WaitItem {
    int fd = -1;
    bool ready = false;
};
// Waits until one item is ready or limitMs milliseconds passed (a signal that
// interrupts the wait counts as nothing ready). The number ready, or -1 with errno.
int WaitForAny(std::vector<WaitItem>& items, int limitMs) noexcept;

// Sends sig to every process of the group that the child pid leads.
void SignalGroup(pid_t pid, int sig) noexcept;
