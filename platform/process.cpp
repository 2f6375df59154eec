#include "process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

extern char** environ;

namespace {
// How often a discarding wait looks whether the child has ended while its output
// stays open but silent (a descendant may hold it).
constexpr int kDiscardPollMs = 20; // ms
constexpr int kGraceMs = 2000;      // time to let go of the port before SIGKILL
constexpr int kStepMs = 20;

// The child started last and not reaped yet, for the signal handlers.
std::atomic<pid_t> runningChild{-1};
static_assert(std::atomic<pid_t>::is_always_lock_free);

void SleepStep() noexcept {
    timespec step{0, kStepMs * 1000000L};
    nanosleep(&step, nullptr);
}

void Forget(pid_t pid) noexcept {
    pid_t expected = pid;
    runningChild.compare_exchange_strong(expected, -1);
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// The child's descriptors: 0 from /dev/null, 1 and 2 on outputFd, nothing else.
int PrepareFileActions(posix_spawn_file_actions_t& actions, int outputFd) {
    int rc = posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    if (rc == 0)
        rc = posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
    if (rc == 0)
        rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Our own descriptors are close-on-exec; this also keeps out any that a library
    // opened without it (the window system's, a serial port's).
    if (rc == 0)
        rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    return rc;
}

// No blocked signals and SIGPIPE at its default, whatever the window layer chose
// for itself: the programmer should die of a closed pipe, not spin on EPIPE.
int PrepareAttributes(posix_spawnattr_t& attr, bool ownGroup) {
    sigset_t none, pipeOnly;
    sigemptyset(&none);
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownGroup)
        flags |= POSIX_SPAWN_SETPGROUP; // group 0: the child's own pid
    int rc = posix_spawnattr_setflags(&attr, flags);
    if (rc == 0)
        rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0)
        rc = posix_spawnattr_setsigdefault(&attr, &pipeOnly);
    return rc;
}

// The argument vector exec takes: the texts of args, then a null.
std::vector<char*> ArgvOf(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

int Spawn(const std::string& program, const std::vector<std::string>& args, int outputFd, bool ownGroup, pid_t& pid) {
    std::vector<char*> argv = ArgvOf(args);

    posix_spawn_file_actions_t actions;
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0)
        return rc;
    posix_spawnattr_t attr;
    rc = posix_spawnattr_init(&attr);
    if (rc != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return rc;
    }
    rc = PrepareFileActions(actions, outputFd);
    if (rc == 0)
        rc = PrepareAttributes(attr, ownGroup);
    if (rc == 0) {
        rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

// The programmer dies with the thread that started it (PR_SET_PDEATHSIG, which
// exec keeps): a program killed outright (SIGKILL, a crash) leaves no avrdude
// writing on alone into the board, holding the port for the next write. posix_spawn
// cannot ask for that, so this child is forked: between fork and exec it makes
// only system calls. An exec that fails sends its errno back through a pipe that
// the exec closes.
int SpawnTiedChild(const std::string& program, const std::vector<std::string>& args, int outputFd, pid_t& pid) {
    std::vector<char*> argv = ArgvOf(args);
    // Every descriptor the child needs lies above 2 before the fork (standard
    // output may be closed, so a new one could be 1), so that placing them on 0,
    // 1 and 2 never overwrites another.
    int fds[3] = {open("/dev/null", O_RDONLY | O_CLOEXEC), -1, -1}; // /dev/null, output, report
    int report[2] = {-1, -1};
    int error = fds[0] < 0 || pipe2(report, O_CLOEXEC) != 0 ? errno : 0;
    const int given[3] = {fds[0], outputFd, report[1]};
    for (int i = 0; i < 3 && error == 0; ++i)
        if ((fds[i] = fcntl(given[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1)) < 0)
            error = errno;
    if (given[0] >= 0)
        close(given[0]);
    if (report[1] >= 0)
        close(report[1]);
    const auto closeAll = [&] {
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
        if (report[0] >= 0)
            close(report[0]);
    };
    if (error != 0) {
        closeAll();
        return error;
    }
    // A signal between the start and the note of the child would leave it running.
    sigset_t stops, saved, none;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    sigemptyset(&none);
    pthread_sigmask(SIG_BLOCK, &stops, &saved);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) // the program died before the tie was made
            _exit(127);
        struct sigaction defaults{};
        defaults.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &defaults, nullptr); // dies of a closed pipe instead of spinning on EPIPE
        if (dup2(fds[0], STDIN_FILENO) < 0 || dup2(fds[1], STDOUT_FILENO) < 0 || dup2(fds[1], STDERR_FILENO) < 0)
            _exit(127);
        // Nothing else is inherited but the report pipe, which exec closes.
        const unsigned keep = static_cast<unsigned>(fds[2]);
        syscall(SYS_close_range, 3U, keep - 1, 0U);
        syscall(SYS_close_range, keep + 1, ~0U, 0U);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(program.c_str(), argv.data());
        const int failed = errno;
        (void)!write(fds[2], &failed, sizeof failed);
        _exit(127);
    }
    const int forkError = child < 0 ? errno : 0;
    if (child > 0) {
        setpgid(child, child); // also here: a signal to the group must reach it from the start
        runningChild.store(child);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    close(fds[2]);
    fds[2] = -1;
    int execError = 0;
    ssize_t got = 0;
    if (forkError == 0) {
        do
            got = read(report[0], &execError, sizeof execError);
        while (got < 0 && errno == EINTR);
    }
    closeAll();
    if (forkError != 0)
        return forkError;
    if (got == static_cast<ssize_t>(sizeof execError)) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        Forget(child);
        return execError;
    }
    pid = child;
    return 0;
}

// A file that exec can run: a regular file with execute permission for us.
bool IsExecutableFile(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string OwnFolder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    const std::string_view exe(path, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(exe.substr(0, slash));
}

std::string SearchPath() {
    if (const char* path = std::getenv("PATH"))
        return path;
    std::string fallback(confstr(_CS_PATH, nullptr, 0), '\0');
    if (!fallback.empty()) {
        confstr(_CS_PATH, fallback.data(), fallback.size());
        fallback.pop_back(); // the terminating zero
    }
    return fallback;
}
} // namespace

std::string FindProgram(std::string_view name) {
    if (name.empty())
        return {};
    if (name.find('/') != std::string_view::npos)
        return std::string(name);
    std::vector<std::string> folders;
    if (std::string own = OwnFolder(); !own.empty())
        folders.push_back(std::move(own));
    const std::string path = SearchPath();
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find(':', at);
        if (end == std::string::npos)
            end = path.size();
        // Empty and relative entries name the current folder or lie below it.
        if (end > at && path[at] == '/')
            folders.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    std::string notExecutable; // found but not runnable: exec then reports EACCES
    for (const std::string& folder : folders) {
        const std::string candidate = folder + "/" + std::string(name);
        if (IsExecutableFile(candidate))
            return candidate;
        if (notExecutable.empty() && access(candidate.c_str(), F_OK) == 0)
            notExecutable = candidate;
    }
    return notExecutable;
}

Result<> ProgramRunnable(const std::string& path) {
    struct stat st{};
    int error = 0;
    if (stat(path.c_str(), &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = EACCES;
    else if (access(path.c_str(), X_OK) != 0)
        error = errno;
    if (error != 0)
        return Failure{std::strerror(error)};
    return {};
}

std::optional<StartFailure> StartChild(const std::vector<std::string>& args, int outputFd, pid_t& pid) {
    int error = 0;
    try {
        if (args.empty() || args[0].empty())
            error = EINVAL;
        else if (const std::string program = FindProgram(args[0]); program.empty())
            error = ENOENT;
        else
            error = SpawnTiedChild(program, args, outputFd, pid);
    } catch (...) {
        error = ENOMEM;
    }
    if (error == 0)
        return std::nullopt;
    return StartFailure{error == ENOENT, std::strerror(error)};
}

int StartProgram(const std::vector<std::string>& args, int outputFd, bool ownGroup, pid_t& pid) noexcept {
    try {
        if (args.empty() || args[0].empty())
            return EINVAL;
        const std::string program = FindProgram(args[0]);
        if (program.empty())
            return ENOENT;
        return Spawn(program, args, outputFd, ownGroup, pid);
    } catch (...) {
        return ENOMEM;
    }
}

Result<ProgramWithOutput> StartProgramWithOutput(const std::vector<std::string>& args) {
    OutputPipe pipe;
    ProgramWithOutput program;
    if (Result<> piped = CreateOutputPipe(pipe); !piped)
        return Fail(piped.Reason());
    int rc = StartProgram(args, pipe.writeFd, true, program.pid);
    CloseFd(pipe.writeFd);
    if (rc == 0)
        rc = SetNonBlocking(pipe.readFd);
    if (rc != 0) {
        CloseFd(pipe.readFd);
        return Fail(std::strerror(rc));
    }
    program.outputFd = pipe.readFd;
    return program;
}

namespace {
// Reaps the child if it has ended, without waiting: true with code set when it has
// (code -1 when it cannot be waited for), false while it still runs.
bool Reaped(pid_t pid, int& code) noexcept {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
        code = ExitCodeOf(status);
        Forget(pid);
        return true;
    }
    if (done == -1 && errno != EINTR) {
        code = -1;
        Forget(pid);
        return true;
    }
    return false;
}

// SIGTERM to the group, SIGKILL to it after the grace period; reaps the leader.
// Signal-safe: kill, waitpid and nanosleep only.
int StopGroup(pid_t pid) noexcept {
    kill(-pid, SIGTERM);
    for (int waited = 0; waited < kGraceMs; waited += kStepMs) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done == -1 && errno != EINTR)) {
            // What the leader left behind had the same SIGTERM; one that ignores it must not keep the port.
            kill(-pid, SIGKILL);
            return done == pid ? ExitCodeOf(status) : -1;
        }
        SleepStep();
    }
    kill(-pid, SIGKILL);
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, 0) == pid)
            return ExitCodeOf(status);
        if (errno != EINTR)
            return -1;
    }
}
} // namespace

int StopChild(pid_t pid) noexcept {
    const int code = StopGroup(pid);
    Forget(pid);
    return code;
}

void StopLeftoversOf(pid_t pid) noexcept {
    if (pid <= 0 || kill(-pid, SIGTERM) != 0)
        return; // nothing of the group is left
    for (int waited = 0; waited < kGraceMs; waited += kStepMs) {
        if (kill(-pid, 0) != 0 && errno == ESRCH)
            return;
        SleepStep();
    }
    // One that ignores SIGTERM must not keep the port or write into the next pass.
    kill(-pid, SIGKILL);
}

void StopRunningChildGroup() noexcept {
    const pid_t pid = runningChild.exchange(-1);
    if (pid > 0)
        StopGroup(pid);
}

bool ChildEnded(pid_t pid, int& exitCode) noexcept {
    return Reaped(pid, exitCode);
}

int WaitForExit(pid_t pid) noexcept {
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, 0) == pid) {
            Forget(pid);
            return ExitCodeOf(status);
        }
        if (errno != EINTR) {
            Forget(pid);
            return -1;
        }
    }
}

int WaitForExitDiscarding(pid_t pid, int fd) noexcept {
    char sink[4096];
    for (;;) {
        if (int code = 0; Reaped(pid, code))
            return code;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, kDiscardPollMs);
        if (ready < 0 && errno != EINTR)
            return WaitForExit(pid);
        if (ready > 0 && ReadChildOutput(fd, sink, sizeof sink) <= 0)
            return WaitForExit(pid); // end of output: nothing left that could block the child
    }
}

void SignalGroup(pid_t pid, int sig) noexcept {
    if (pid > 0)
        kill(-pid, sig);
}
