#include "process.h"

#include <algorithm>
#include <chrono>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
// How often a discarding wait looks whether the child has ended while its output
// stays open but silent (a descendant may hold it).
constexpr int kDiscardPollMs = 20; // ms

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Appends the run of backslashes at line[i] and, when a double quote follows it,
// handles that quote too if it is escaped. Leaves i on the first character not used.
void TakeBackslashes(std::string_view line, size_t& i, std::string& arg) {
    size_t count = 0;
    while (i < line.size() && line[i] == '\\') {
        ++count;
        ++i;
    }
    if (i < line.size() && line[i] == '"') {
        arg.append(count / 2, '\\');
        if (count % 2 == 1) {
            arg += '"';
            ++i;
        }
        return; // an even run leaves the quote to group
    }
    arg.append(count, '\\');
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

int Spawn(const std::vector<std::string>& args, int outputFd, bool ownGroup, pid_t& pid) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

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
    if (rc == 0)
        rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}
} // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> args;
    size_t i = 0;
    for (;;) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        if (i >= line.size())
            return args;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || !IsBlank(line[i]))) {
            const char c = line[i];
            if (c == '\\') {
                TakeBackslashes(line, i, arg);
            } else if (c == '"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += c;
                ++i;
            }
        }
        args.push_back(std::move(arg));
    }
}

int CreateOutputPipe(OutputPipe& pipe) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return errno;
    pipe.readFd = fds[0];
    pipe.writeFd = fds[1];
    return 0;
}

int StartChild(std::string_view commandLine, int outputFd, pid_t& pid) noexcept {
    try {
        const auto args = SplitCommandLine(commandLine);
        if (args.empty())
            return EINVAL;
        return Spawn(args, outputFd, false, pid);
    } catch (...) {
        return ENOMEM;
    }
}

int StartProgram(const std::vector<std::string>& args, int outputFd, bool ownGroup, pid_t& pid) noexcept {
    try {
        if (args.empty())
            return EINVAL;
        return Spawn(args, outputFd, ownGroup, pid);
    } catch (...) {
        return ENOMEM;
    }
}

ptrdiff_t ReadChildOutput(int fd, char* buffer, size_t size, int limitMs) noexcept {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        if (limitMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
            if (ready == 0)
                return kReadTimedOut;
            if (ready < 0 && errno == EINTR)
                continue;
        }
        const ssize_t got = read(fd, buffer, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

namespace {
// Reaps the child if it has ended, without waiting: true with code set when it has
// (code -1 when it cannot be waited for), false while it still runs.
bool Reaped(pid_t pid, int& code) noexcept {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
        code = ExitCodeOf(status);
        return true;
    }
    if (done == -1 && errno != EINTR) {
        code = -1;
        return true;
    }
    return false;
}
} // namespace

int StopChild(pid_t pid) noexcept {
    constexpr int kGraceMs = 2000; // time to let go of the port before SIGKILL
    constexpr int kStepMs = 20;
    kill(pid, SIGTERM);
    for (int waited = 0; waited < kGraceMs; waited += kStepMs) {
        if (int code = 0; Reaped(pid, code))
            return code;
        usleep(kStepMs * 1000);
    }
    kill(pid, SIGKILL);
    return WaitForExit(pid);
}

int WaitForExit(pid_t pid) noexcept {
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, 0) == pid)
            return ExitCodeOf(status);
        if (errno != EINTR)
            return -1;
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

int CloseFd(int& fd) noexcept {
    if (fd < 0)
        return 0;
    const int rc = close(fd);
    fd = -1;
    return rc == 0 ? 0 : errno;
}

bool ChildEnded(pid_t pid, int& code) noexcept {
    return Reaped(pid, code);
}
