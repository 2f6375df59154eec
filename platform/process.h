// Child processes with captured output. A program is started from an argument
// vector directly (PATH search, never a shell), so no text in an argument can run
// a second command.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "command_words.h"
#include "pipes.h"
#include "result.h"

// Where a program named without a slash is run from: the folder of the running
// program first, then the folders of PATH (or the system's default path when PATH
// is not set). Empty and relative PATH entries are skipped, so a program lying in
// the current folder is never picked up. A name with a slash is taken as it is.
// Empty when no executable file of that name is found.
std::string FindProgram(std::string_view name);

// Whether path is a regular file this user may run; otherwise why not, as exec
// would say it ("Permission denied").
Result<> ProgramRunnable(const std::string& path);

// Why a program was not started: not found (FindProgram finds no such program),
// or another reason; reason is the system's words for either ("Permission denied").
struct StartFailure {
    bool notFound = false;
    std::string reason;
};

// Starts the program named by args[0] with the arguments as they are, its
// standard output and standard error both on outputFd and its standard input from
// /dev/null; the child inherits no other descriptor. The
// program is looked up by FindProgram. It leads a process group of its own
// (group id = pid), so that whatever it starts can be stopped with it, and dies
// with the thread that started it (killed by SIGKILL when the program dies,
// however it dies), so that it never writes on alone. Nothing with pid set, or
// why it did not start. Until it is reaped, the child is the running child that
// StopRunningChildGroup() stops.
std::optional<StartFailure> StartChild(const std::vector<std::string>& args, int outputFd, pid_t& pid);

// Stops the process group of the running child (SIGTERM, then SIGKILL when the
// child has not ended within a grace period) and reaps the child. Only calls that
// are safe in a signal handler: the handlers of SIGINT, SIGTERM and SIGHUP use it.
// Does nothing when no child runs.
void StopRunningChildGroup() noexcept;

// Whether the child has ended, without waiting: true with its exit code (as
// WaitForExit gives it) once it has been reaped, false while it runs.
bool ChildEnded(pid_t pid, int& exitCode) noexcept;

// As StartChild, but not the running child
// that StopRunningChildGroup() stops. With ownGroup the child leads a
// process group of its own, so a terminal's Ctrl-C reaches only the caller, which
// decides what to pass on (kill(-pid, ...) reaches the child and its children).
// 0 with pid set, or the errno of the failure (ENOENT when no such program is found).
int StartProgram(const std::vector<std::string>& args, int outputFd, bool ownGroup, pid_t& pid) noexcept;

// A program started as by StartProgram in a process group of its own, its output
// (standard output and error) on a pipe of its own whose read end never blocks.
struct ProgramWithOutput {
    pid_t pid = -1;
    int outputFd = -1; // the read end, the caller's to close
};
// The system's reason when it cannot be started ("No such file or directory").
Result<ProgramWithOutput> StartProgramWithOutput(const std::vector<std::string>& args);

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

// Sends sig to every process of the group that the child pid leads.
void SignalGroup(pid_t pid, int sig) noexcept;
