// Child processes for the start-up benchmark: started with posix_spawn in a given
// folder with extra environment, their output lines watched, their end reaped with
// wait4 so the resource usage comes along.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace startup {

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Child {
    pid_t pid = -1;
    int out = -1; // read end of the watched stream (standard output or error), or -1
    Clock::time_point started;
};

// Starts args[0] (searched on PATH) in cwd with env ("NAME=value") added. watch: 1
// pipes standard output, 2 standard error, 0 neither; the rest goes to /dev/null.
inline Child Spawn(std::vector<std::string> args, const std::string& cwd, const std::vector<std::string>& env,
                   int watch) {
    Child child;
    int pipeFds[2] = {-1, -1};
    if (watch != 0 && pipe2(pipeFds, O_CLOEXEC) != 0)
        return child;
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText(env);
    // Records of the benchmark's writes never go to the user's own store.
    envText.emplace_back("XDG_STATE_HOME=/tmp/kzbwriter-bench-state");
    envText.emplace_back("KZB_RECORDS=");
    for (char** e = environ; *e != nullptr; ++e)
        envText.emplace_back(*e); // getenv takes the first: the added ones win
    std::vector<char*> envp;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    for (int fd : {1, 2}) {
        if (fd == watch)
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], fd);
        else
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    }
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    child.started = Clock::now();
    if (posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (watch != 0) {
        close(pipeFds[1]);
        child.out = pipeFds[0];
    }
    return child;
}

// Reads the watched stream until a line satisfies match; ms from the start of the
// child until then, or a negative number when the stream ended or limitMs passed.
inline double WaitForLine(const Child& child, const std::function<bool(const std::string&)>& match,
                          int limitMs) {
    std::string line;
    while (MsSince(child.started) < limitMs) {
        pollfd p{child.out, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char c;
        if (read(child.out, &c, 1) != 1)
            return -1;
        if (c != '\n') {
            line += c;
            continue;
        }
        if (match(line))
            return MsSince(child.started);
        line.clear();
    }
    return -1;
}

// The process's own peak resident set (VmHWM) in KiB, 0 when it cannot be read.
inline long PeakRssKiB(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return 0;
    long kib = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    std::fclose(f);
    return kib;
}

struct End {
    int status = -1;        // exit status, 128 + signal, or -1
    double ms = 0;          // from the start of the child
    long maxRssKiB = 0;     // wait4: the child or any child of its own it waited for
    long ownPeakRssKiB = 0; // VmHWM sampled while it ran: the child alone
};

// Waits for the child, sampling its own peak RSS every 5 ms; killed after limitMs.
// A pidfd wakes the wait the moment the child ends, so exit times are not rounded
// to the sampling step.
inline End Reap(Child& child, int limitMs) {
    End end;
    if (child.out >= 0) {
        close(child.out);
        child.out = -1;
    }
    if (child.pid <= 0)
        return end;
    int status = 0;
    rusage usage{};
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child.pid, 0));
    for (;;) {
        const pid_t done = wait4(child.pid, &status, WNOHANG, &usage);
        if (done == child.pid)
            break;
        if (done < 0)
            return end;
        end.ownPeakRssKiB = std::max(end.ownPeakRssKiB, PeakRssKiB(child.pid));
        if (MsSince(child.started) > limitMs)
            kill(child.pid, SIGKILL);
        pollfd p{pidfd, POLLIN, 0};
        if (pidfd < 0 || poll(&p, 1, 5) < 0)
            usleep(5000);
    }
    if (pidfd >= 0)
        close(pidfd);
    end.ms = MsSince(child.started);
    end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    end.maxRssKiB = usage.ru_maxrss;
    child.pid = -1;
    return end;
}

// A simulated board (sim is the path of kzb-board-sim) in the given mode; port gets
// the path of its port from its first line, empty when it did not start.
inline Child StartBoard(const std::string& sim, const std::string& dir, const std::string& mode,
                        std::string& port, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{sim, "--mode", mode};
    args.insert(args.end(), more.begin(), more.end());
    Child board = Spawn(args, dir, {}, 1);
    port.clear();
    WaitForLine(
        board,
        [&](const std::string& line) {
            port = line;
            return true;
        },
        5000);
    return board;
}

} // namespace startup
