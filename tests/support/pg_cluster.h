// A throwaway PostgreSQL 15 cluster for one test: initdb in a fresh folder under
// /tmp, listening on a Unix socket in that folder only, run as user postgres when
// the test runs as root. Stopped and removed at the end, and by a watchdog of its
// own when the test program ends without that (killed, aborted).
#pragma once
#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

class PgCluster {
public:
    static constexpr const char* kBin = "/usr/lib/postgresql/15/bin";

    static bool Available() { return access((std::string(kBin) + "/initdb").c_str(), X_OK) == 0; }

    // A TCP port on 127.0.0.1 that nothing listens on now, for Restart.
    static int FreeTcpPort() {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        int port = -1;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
        close(fd);
        return port;
    }

    // fsync off for tests; on for figures that should be the real thing.
    explicit PgCluster(bool fsync = false) : fsync_(fsync) {
        char name[] = "/tmp/kzb-pg-XXXXXX";
        if (mkdtemp(name) == nullptr)
            return;
        dir_ = name;
        if (geteuid() == 0) {
            const passwd* pg = getpwnam("postgres");
            if (pg == nullptr || chown(dir_.c_str(), pg->pw_uid, pg->pw_gid) != 0)
                return;
            asUser_ = "runuser -u postgres -- ";
        }
        Watch();
        ok_ = Run(std::string(kBin) + "/initdb -D " + dir_ + "/data -A trust -U postgres -E UTF8 --no-sync") &&
              Start() && Psql("CREATE DATABASE kzb");
    }
    ~PgCluster() {
        if (!dir_.empty()) {
            Stop();
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
        if (alive_ >= 0)
            close(alive_);
        if (watchdog_ > 0)
            waitpid(watchdog_, nullptr, 0);
    }
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    bool Ok() const { return ok_; }
    const std::string& Dir() const { return dir_; }
    // The database "kzb", as user postgres, over the socket.
    std::string Uri(const std::string& user = "postgres") const {
        return "postgresql:///kzb?host=" + dir_ + "&user=" + user + (port_ == 5432 ? "" : "&port=" + std::to_string(port_));
    }

    bool Start() {
        return Run(std::string(kBin) + "/pg_ctl -D " + dir_ + "/data -l " + dir_ + "/server.log -w -t 60 -o \"" +
                   "-c listen_addresses='' -k " + dir_ + " -c fsync=" + (fsync_ ? "on" : "off") + " " + more_ +
                   "\" start");
    }
    // Starts again with these server options besides the socket's (for example
    // "-c listen_addresses=127.0.0.1 -p 54321 -c ssl=on"); the socket's name then
    // follows the port, so Uri() names it.
    bool Restart(const std::string& more, int port = 5432) {
        if (!Stop())
            return false;
        more_ = more + " -p " + std::to_string(port);
        port_ = port;
        return Start();
    }
    // Writes a file into the cluster's folder, readable by the server alone.
    bool WriteServerFile(const std::string& name, const std::string& text) const {
        const std::string path = dir_ + "/" + name;
        FILE* f = std::fopen(path.c_str(), "w");
        if (f == nullptr)
            return false;
        const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        std::fclose(f);
        if (!asUser_.empty())
            if (const passwd* pg = getpwnam("postgres"); pg == nullptr || chown(path.c_str(), pg->pw_uid, pg->pw_gid) != 0)
                return false;
        return ok && chmod(path.c_str(), 0600) == 0;
    }
    // mode: "fast" (sessions told to end), "immediate" (the server killed, as a crash).
    bool Stop(const std::string& mode = "fast") {
        return Run(std::string(kBin) + "/pg_ctl -D " + dir_ + "/data -w -t 60 -m " + mode + " stop");
    }

    // One statement; the first value of its result ("" when none), or "ERROR".
    std::string Query(const std::string& sql) const {
        PGconn* conn = PQconnectdb(Uri().c_str());
        std::string value = "ERROR";
        if (PQstatus(conn) == CONNECTION_OK) {
            PGresult* result = PQexec(conn, sql.c_str());
            const auto status = PQresultStatus(result);
            if (status == PGRES_TUPLES_OK)
                value = PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "";
            else if (status == PGRES_COMMAND_OK)
                value = "";
            PQclear(result);
        }
        PQfinish(conn);
        return value;
    }

private:
    // The watchdog: a shell in a session of its own that reads a pipe until this
    // process ends, however it ends (the pipe's other end is this process's alone,
    // closed at exec, so no program the test starts keeps it open), then stops the
    // server and removes the folder; after an ordinary end it finds nothing to do.
    void Watch() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        const std::string script = "cat >/dev/null; " + asUser_ + kBin +
                                   "/pg_ctl -D \"$0/data\" -w -t 60 -m immediate stop >/dev/null 2>&1; rm -rf \"$0\"";
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[0], 0);
            setsid();
            execl("/bin/sh", "sh", "-c", script.c_str(), dir_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[0]);
        if (pid < 0) {
            close(fds[1]);
            return;
        }
        watchdog_ = pid;
        alive_ = fds[1];
    }

    bool Run(const std::string& command) const {
        const std::string line = asUser_ + command + " >>" + dir_ + "/commands.log 2>&1";
        return std::system(line.c_str()) == 0;
    }
    bool Psql(const std::string& sql) const {
        return Run("/usr/bin/psql -X -q -h " + dir_ + " -U postgres -d postgres -c \"" + sql + "\"");
    }

    std::string dir_;
    std::string asUser_;
    std::string more_; // server options besides the socket's
    int port_ = 5432;
    bool fsync_;
    bool ok_ = false;
    pid_t watchdog_ = -1;
    int alive_ = -1; // the pipe the watchdog reads until this process ends
};
