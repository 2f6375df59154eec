// Test fixtures around the board simulator: starting and stopping kzb-board-sim,
// running avrdude with a time limit, a scratch folder, and a raw client for the pty.
#pragma once
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace simtest {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

inline int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

inline bool HaveAvrdude() {
    return access("/usr/bin/avrdude", X_OK) == 0;
}

// A fresh folder under the temporary directory, removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kzbsim-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

inline std::vector<char*> ArgvOf(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Waits for a child up to limitMs; kills it when the limit is over.
struct ChildEnd {
    bool exited = false; // ended by itself
    int status = -1;     // exit status when it did, else -1
    int64_t elapsedMs = 0;
};

inline ChildEnd AwaitChild(pid_t pid, int64_t limitMs) {
    ChildEnd end;
    const auto start = Clock::now();
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            end.exited = true;
            end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (done < 0)
            break;
        if (MsSince(start) > limitMs) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    end.elapsedMs = MsSince(start);
    return end;
}

// Runs a program (searched on PATH) with its output in logPath; killed after limitMs.
inline ChildEnd RunProgram(std::vector<std::string> args, const std::string& logPath, int64_t limitMs) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    auto argv = ArgvOf(args);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return {};
    return AwaitChild(pid, limitMs);
}

inline std::string ReadText(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    std::fclose(f);
    return text;
}

// kzb-board-sim (or another board program with its interface) as a child process;
// stopped (SIGTERM, then SIGKILL) at the latest when the object goes.
class SimProcess {
public:
    SimProcess() = default;
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess() { Stop(); }

    // Starts it with the options and waits for the port line (up to 30 s: a loaded
    // machine or the sanitizer build may take seconds to start it).
    bool Start(const std::vector<std::string>& options, const std::string& stderrPath = "/dev/null",
               const std::string& program = KZB_BOARD_SIM) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return false;
        std::vector<std::string> args{program};
        args.insert(args.end(), options.begin(), options.end());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        auto argv = ArgvOf(args);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            pid_ = -1;
            close(out[0]);
            return false;
        }
        const auto start = Clock::now();
        std::string line;
        char c = 0;
        while (MsSince(start) < 30000) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            if (read(out[0], &c, 1) != 1 || c == '\n')
                break;
            line += c;
        }
        close(out[0]);
        port_ = line;
        return c == '\n' && !port_.empty();
    }

    // SIGTERM and the exit status (waits up to 5 s, then kills); -1 if not running.
    int Stop() {
        if (pid_ <= 0)
            return -1;
        kill(pid_, SIGTERM);
        const ChildEnd end = AwaitChild(pid_, 5000);
        pid_ = -1;
        return end.exited ? end.status : -1;
    }

    // Waits for it to end by itself.
    ChildEnd AwaitExit(int64_t limitMs) {
        if (pid_ <= 0)
            return {};
        const ChildEnd end = AwaitChild(pid_, limitMs);
        pid_ = -1;
        return end;
    }

    void Signal(int sig) const {
        if (pid_ > 0)
            kill(pid_, sig);
    }
    const std::string& Port() const { return port_; }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string port_;
};

// avrdude with the given arguments against the simulator's port.
inline ChildEnd RunAvrdude(const std::vector<std::string>& options, const std::string& port,
                           const std::string& logPath, int64_t limitMs = 120000) {
    std::vector<std::string> args{"avrdude"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("-P");
    args.push_back(port);
    return RunProgram(args, logPath, limitMs);
}

// A client on the pty with plain reads and writes. The simulator has set the line
// raw already, so no line set-up is needed here.
class PtyClient {
public:
    explicit PtyClient(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~PtyClient() {
        if (fd_ >= 0)
            close(fd_);
    }
    PtyClient(const PtyClient&) = delete;
    PtyClient& operator=(const PtyClient&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

    bool Send(const Bytes& bytes) const {
        return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    // Collects bytes until `count` have come or `limitMs` has passed.
    Bytes Receive(size_t count, int64_t limitMs) const {
        Bytes got;
        const auto start = Clock::now();
        while (got.size() < count) {
            const int64_t left = limitMs - MsSince(start);
            if (left <= 0)
                break;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            uint8_t buffer[512];
            const ssize_t n = read(fd_, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0)
                break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    // Throws away whatever arrives within spanMs.
    void Drain(int64_t spanMs) const { Receive(SIZE_MAX, spanMs); }

private:
    int fd_;
};

} // namespace simtest
