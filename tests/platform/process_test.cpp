// Command-line splitting and child processes with captured output.
#include "process.h"

#include "script_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Checks the splitting of command lines with a table, and the handling of child processes by
// running real programs. RunToEnd carries most of the process tests: it splits a line, starts the
// child on a pipe, reads until the output ends and then fetches the exit code. The last test takes
// these steps by hand, because there the output must still be unread when the wait begins.
// Descriptors, PATH and the current folder belong to the whole test process, so a test that
// changes them has to put them back.
struct SplitCase {
    const char* name;
    const char* line;
    std::vector<std::string> args;
};

// Backslashes are special only in front of a double quote: each pair gives one backslash, and an
// odd one left over makes the quote literal. So three and a quote give one backslash and a quote
// character, while four and a quote give two backslashes and open a group. Anywhere else, as in a
// server path, each backslash stays.
const SplitCase kSplitCases[] = {
    {"plain words", "avrdude -c stk500v1 -p m128", {"avrdude", "-c", "stk500v1", "-p", "m128"}},
    {"runs of blanks and tabs", "  a \t b\t\t c  ", {"a", "b", "c"}},
    {"empty line", "", {}},
    {"blanks only", " \t ", {}},
    {"quotes group", "\"C:\\Program Files\\x.exe\" \"two words\"", {"C:\\Program Files\\x.exe", "two words"}},
    {"quotes inside a word", "a\"b c\"d", {"ab cd"}},
    {"empty quoted argument", "a \"\" b", {"a", "", "b"}},
    {"quoted file in an option", "-U flash:w:\"my image.hex\":i", {"-U", "flash:w:my image.hex:i"}},
    {"backslashes are literal",
     "c:\\dir\\file.hex \\\\server\\share\\",
     {"c:\\dir\\file.hex", "\\\\server\\share\\"}},
    {"backslash quote", "a\\\"b", {"a\"b"}},
    {"two backslashes then a grouping quote", "a\\\\\"b c\"", {"a\\b c"}},
    {"three backslashes then a literal quote", "a\\\\\\\"b", {"a\\\"b"}},
    {"four backslashes then a grouping quote", "\\\\\\\\\"x y\"", {"\\\\x y"}},
    {"trailing backslash pair inside quotes", "\"c:\\dir\\\\\" x", {"c:\\dir\\", "x"}},
    {"doubled quote inside quotes", "\"a\"\"b\" c", {"a\"b", "c"}},
    {"unclosed quote runs to the end", "x \"a  b", {"x", "a  b"}},
    {"single quotes are text", "it's 'a b'", {"it's", "'a", "b'"}},
    {"shell metacharacters are text",
     "avrdude ; rm x | y $(z) `w` && v > f",
     {"avrdude", ";", "rm", "x", "|", "y", "$(z)", "`w`", "&&", "v", ">", "f"}},
};

TEST(SplitCommandLine, Table) {
    for (const auto& c : kSplitCases)
        EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.name;
}

// The descriptor that the directory iterator itself holds is counted too. It is there in each
// call, so compare two counts rather than rely on one.
int OpenFdCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// Starts the command, collects all it prints and its exit code.
struct Finished {
    std::optional<StartFailure> start = StartFailure{false, "no pipe"};
    std::string output;
    // Stays -1 when no child was started.
    int exitCode = -1;
};

Finished RunToEnd(const std::string& commandLine) {
    Finished f;
    OutputPipe pipe;
    if (!CreateOutputPipe(pipe))
        return f;
    pid_t pid = -1;
    f.start = StartChild(SplitCommandLine(commandLine), pipe.writeFd, pid);
    CloseFd(pipe.writeFd);
    if (!f.start) {
        char buf[512];
        for (ptrdiff_t got; (got = ReadChildOutput(pipe.readFd, buf, sizeof buf)) > 0;)
            f.output.append(buf, got);
        f.exitCode = WaitForExit(pid);
    }
    CloseFd(pipe.readFd);
    return f;
}

// The child sees /dev/null as standard input, one pipe as standard output and
// error, and no other descriptor of ours, not even one opened without
// close-on-exec.
TEST(StartChild, ChildGetsOnlyItsThreeDescriptors) {
    const int stray = open("/dev/null", O_RDONLY); // deliberately inheritable
    ASSERT_GE(stray, 0);
    const Finished f = RunToEnd("ls -l /proc/self/fd");
    close(stray);
    ASSERT_FALSE(f.start);
    EXPECT_EQ(f.exitCode, 0);

    std::map<int, std::string> targets;
    std::istringstream lines(f.output);
    for (std::string line; std::getline(lines, line);) {
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos)
            continue;
        const auto fdStart = line.rfind(' ', arrow - 1) + 1;
        targets[std::stoi(line.substr(fdStart, arrow - fdStart))] = line.substr(arrow + 4);
    }
    EXPECT_EQ(targets[0], "/dev/null");
    EXPECT_EQ(targets[1].rfind("pipe:", 0), 0u) << targets[1];
    EXPECT_EQ(targets[2], targets[1]);
    for (const auto& [fd, target] : targets) {
        if (fd > 2) { // ls's own directory is all it may have besides
            EXPECT_EQ(target.rfind("/proc/", 0), 0u) << "fd " << fd << " leaked: " << target;
        }
    }
}

// The programmer dies with the program that started it, however the program
// ends (here SIGKILL, which no handler sees): it never writes on alone into a board
// that the next write then meets half-written by two writers. The program here
// runs with its standard output closed, as a program may.
TEST(StartChild, DiesWithTheProgramThatStartedIt) {
    ScriptDir dir;
    const std::string pidFile = dir / "pid";
    const pid_t program = fork();
    if (program == 0) {
        close(STDOUT_FILENO);
        OutputPipe pipe;
        pid_t child = -1;
        if (!CreateOutputPipe(pipe) ||
            StartChild({"sh", "-c", "echo $$ > '" + pidFile + "'; exec sleep 60"}, pipe.writeFd, child))
            _exit(1);
        pause(); // killed from outside
        _exit(0);
    }
    ASSERT_GT(program, 0);
    pid_t child = 0;
    for (int i = 0; i < 500 && child <= 0; ++i) {
        std::ifstream(pidFile) >> child;
        if (child <= 0)
            usleep(10000);
    }
    ASSERT_GT(child, 0) << "the child did not start";
    EXPECT_EQ(kill(child, 0), 0) << "the child runs while the program does";
    kill(program, SIGKILL);
    int status = 0;
    waitpid(program, &status, 0);
    bool gone = false;
    for (int i = 0; i < 1000 && !gone; ++i) {
        gone = kill(child, 0) != 0;
        if (!gone)
            usleep(10000);
    }
    EXPECT_TRUE(gone) << "pid " << child << " runs on without the program";
    if (!gone)
        kill(child, SIGKILL);
}

TEST(StartChild, FailuresAreReportedDistinctly) {
    ScriptDir dir;
    const std::string notExecutable = dir.WriteFile("plain.txt", "#!/bin/sh\n");
    const struct {
        std::string line;
        int error;
    } cases[] = {
        {"kzb-no-such-program --version", ENOENT},
        {"/nonexistent/dir/avrdude", ENOENT},
        {notExecutable, EACCES},
        {"   ", EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const int fdsBefore = OpenFdCount();
        const Finished f = RunToEnd(c.line);
        ASSERT_TRUE(f.start);
        EXPECT_EQ(f.start->notFound, c.error == ENOENT);
        EXPECT_EQ(f.start->reason, std::strerror(c.error));
        EXPECT_EQ(OpenFdCount(), fdsBefore);
    }
}

// The programmer is taken from the program's own folder first, then from PATH; a
// program of that name in the current folder is never run, whatever PATH says.
TEST(StartChild, LooksInItsOwnFolderThenPathNeverTheCurrentFolder) {
    ScriptDir dir;
    const std::string name = "kzb-lookup-" + std::to_string(getpid());
    dir.WriteScript("cwd/" + name, "echo current folder");
    dir.WriteScript("bin/" + name, "echo path");
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir / "cwd");
    struct Case {
        const char* what;
        std::string path;
        bool found;
        std::string output;
    };
    const Case cases[] = {
        {"empty PATH entries", ":" + std::string(std::getenv("PATH")) + ":", false, ""},
        {"dot on PATH", ".:./:" + std::string(std::getenv("PATH")), false, ""},
        {"relative PATH entry", "../cwd", false, ""},
        {"on PATH", "::.:" + dir / "bin", true, "path\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PathGuard path(""); // keeps the old value for the end of the step
        setenv("PATH", c.path.c_str(), 1);
        const Finished f = RunToEnd(name);
        EXPECT_EQ(!f.start, c.found);
        EXPECT_EQ(f.start && f.start->notFound, !c.found);
        EXPECT_EQ(f.output, c.output);
    }
    {
        // The test program's own folder comes before PATH.
        const std::string own = std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
        std::ofstream(own) << "#!/bin/sh\necho own folder\n";
        std::filesystem::permissions(own, std::filesystem::perms::owner_all);
        PathGuard path(dir / "bin");
        const Finished f = RunToEnd(name + " x");
        std::filesystem::remove(own);
        EXPECT_FALSE(f.start);
        EXPECT_EQ(f.output, "own folder\n");
    }
    std::filesystem::current_path(cwd);
}

TEST(WaitForExit, ExitCodes) {
    const struct {
        const char* line;
        int code;
    } cases[] = {
        {"sh -c \"exit 0\"", 0},
        {"sh -c \"exit 7\"", 7},
        {"sh -c \"exit 255\"", 255},
        {"sh -c \"kill -TERM $$\"", 128 + 15},
    };
    for (const auto& c : cases) {
        const Finished f = RunToEnd(c.line);
        ASSERT_FALSE(f.start) << c.line;
        EXPECT_EQ(f.exitCode, c.code) << c.line;
    }
}

// A child with far more to say than a pipe holds still ends, and its code counts.
TEST(WaitForExitDiscarding, KeepsChildFromBlocking) {
    OutputPipe pipe;
    ASSERT_TRUE(CreateOutputPipe(pipe));
    pid_t pid = -1;
    ASSERT_FALSE(StartChild({"sh", "-c", "head -c 1000000 /dev/zero; exit 5"}, pipe.writeFd, pid));
    CloseFd(pipe.writeFd);
    EXPECT_EQ(WaitForExitDiscarding(pid, pipe.readFd), 5);
    CloseFd(pipe.readFd);
}
} // namespace
