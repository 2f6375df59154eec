// The tests' throwaway PostgreSQL ends with the test program that started it,
// however the program ends: killed (kill -9, as a test runner's time limit ends
// it), aborted, or gone without its destructors. The server stops and its folder
// goes.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pg_cluster.h"
#include "wait_until.h"

namespace {

enum class Ending { Killed, Aborted, ExitedAtOnce };

// The first line of the cluster's postmaster.pid: the server's process.
pid_t ServerPid(const std::string& dir) {
    std::ifstream file(dir + "/data/postmaster.pid");
    long pid = 0;
    file >> pid;
    return static_cast<pid_t>(pid);
}

TEST(PgClusterEnd, TheServerGoesWithTheTestProgramHoweverItEnds) {
    if (!PgCluster::Available())
        GTEST_SKIP() << "PostgreSQL 15 is not installed (apt-get install postgresql)";
    const struct {
        const char* name;
        Ending ending;
    } cases[] = {
        {"killed", Ending::Killed},
        {"aborted", Ending::Aborted},
        {"exited without its destructors", Ending::ExitedAtOnce},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int said[2], go[2];
        ASSERT_EQ(pipe(said), 0);
        ASSERT_EQ(pipe(go), 0);
        // The test program: starts a cluster, says where, waits to be told to end, then
        // ends as the case says.
        const pid_t program = fork();
        ASSERT_GE(program, 0);
        if (program == 0) {
            close(said[0]);
            close(go[1]);
            PgCluster cluster;
            const std::string where = (cluster.Ok() ? cluster.Dir() : std::string()) + "\n";
            if (write(said[1], where.data(), where.size()) < 0)
                _exit(2);
            char ch;
            while (read(go[0], &ch, 1) > 0) {
            }
            if (c.ending == Ending::Aborted) {
                const rlimit noCore{0, 0};
                setrlimit(RLIMIT_CORE, &noCore);
                std::abort();
            }
            if (c.ending == Ending::ExitedAtOnce)
                _exit(1);
            pause();
            _exit(0);
        }
        close(said[1]);
        close(go[0]);
        std::string dir;
        for (char ch; read(said[0], &ch, 1) == 1 && ch != '\n';)
            dir += ch;
        close(said[0]);
        const pid_t server = dir.empty() ? 0 : ServerPid(dir);
        if (c.ending == Ending::Killed)
            kill(program, SIGKILL);
        close(go[1]);
        int status = 0;
        waitpid(program, &status, 0);
        ASSERT_FALSE(dir.empty()) << "the cluster did not start";
        ASSERT_GT(server, 0) << "no postmaster.pid in " << dir;
        const bool gone = WaitUntil([&] { return kill(server, 0) != 0 && !std::filesystem::exists(dir); },
                                    std::chrono::seconds(60), std::chrono::milliseconds(100));
        EXPECT_TRUE(gone) << "the server " << server << " or its folder " << dir << " was left behind";
        if (!gone) { // not left for the next test
            kill(server, SIGKILL);
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
}

} // namespace
