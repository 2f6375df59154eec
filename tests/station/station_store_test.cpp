// The records store as a station fills it: each board's write keeps exactly one
// row (the station adds none of its own), with the result, exit status, verified
// and SHA-256 the write found; --events tells each board's write as it goes; a
// server that stops during a run loses nothing, and a sync uploads each record once.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <map>

#include "pg_cluster.h"
#include "tls_certs.h"
#include "station_fixture.h"
#include "temp_dir.h"
#include "record_store.h"
#include "result_checks.h"
#include "sqlite_store.h"

namespace {

using namespace stationtest;

std::string DefaultRecordsPathUnder(const std::string& state) {
    return state + "/kzbwriter/records.sqlite";
}

class StationStore : public Station {
protected:
    // Boards on COM5, COM6, ... in the simulator's modes; the station's arguments.
    std::vector<std::string> StartBoards(const std::vector<std::string>& modes) {
        std::vector<std::string> args{"--batch"};
        std::string ports;
        for (size_t i = 0; i < modes.size(); ++i) {
            const std::string name = "b" + std::to_string(i);
            StartBoard(name, {"--mode", modes[i]});
            ports += (i ? "," : "") + std::to_string(5 + i);
            args.insert(args.end(), {"--device", bench.InWork(name)});
        }
        args.insert(args.end(), {"--port", ports});
        return args;
    }
};

struct Expected {
    std::string mode, result;
    int status;
};

// Good boards and one that does not answer: one row per board write, as the write
// found it; the events of each board parse and come in order, ending in its record.
TEST_F(StationStore, OneRowPerBoardWriteAndItsEventsInOrder) {
    const std::vector<Expected> boards{{"normal", "success", 0}, {"dead", "no-answer", 5}, {"normal", "success", 0}};
    std::vector<std::string> modes;
    for (const Expected& b : boards)
        modes.push_back(b.mode);
    std::vector<std::string> args = StartBoards(modes);
    const std::string store = bench / "records.sqlite";
    args.insert(args.end(), {"--records", store, "--station", "line-3", "--operator", "tanaka", "--events"});

    const Outcome run = FinishStation(StartStation(args));
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 5) << run.err;

    const auto rows = Exported(store);
    ASSERT_EQ(rows.size(), boards.size()) << "one row per board write, not two";
    std::map<std::string, nlohmann::json> byPort;
    for (const auto& row : rows)
        byPort[row["port"].get<std::string>()] = row;
    ASSERT_EQ(byPort.size(), boards.size());
    for (size_t i = 0; i < boards.size(); ++i) {
        const std::string port = "COM" + std::to_string(5 + i);
        SCOPED_TRACE(port);
        const nlohmann::json& row = byPort[port];
        EXPECT_EQ(row["result"], boards[i].result);
        EXPECT_EQ(row["exit_status"], boards[i].status);
        EXPECT_EQ(row["verified"], boards[i].status == 0);
        EXPECT_EQ(row["device"], bench.InWork("b" + std::to_string(i)));
        EXPECT_EQ(row["station"], "line-3");
        EXPECT_EQ(row["operator"], "tanaka");
        EXPECT_FALSE(row["avrdude_version"].get<std::string>().empty());
        const std::string flash = row["flash_file"];
        EXPECT_EQ(flash.rfind(bench.Work(), 0), 0u) << flash;
        EXPECT_EQ(row["flash_sha256"], Sha256Of(flash));
        EXPECT_EQ(row["eeprom_sha256"], Sha256Of(row["eeprom_file"].get<std::string>()));
        if (boards[i].status == 0) {
            EXPECT_NE(row["output"].get<std::string>().find("bytes of flash verified"), std::string::npos);
            EXPECT_TRUE(row["flash_seconds"].is_number());
        }
    }

    // The events: per board started, stages (a written board's last is its restart),
    // progress ascending, the result last.
    std::map<std::string, std::vector<nlohmann::json>> events;
    for (auto& e : JsonLines(run.out))
        if (e.contains("event"))
            events[e["board"].get<std::string>()].push_back(e);
    ASSERT_EQ(events.size(), boards.size()) << run.out;
    for (size_t i = 0; i < boards.size(); ++i) {
        const std::string port = "COM" + std::to_string(5 + i);
        SCOPED_TRACE(port);
        const auto& list = events[port];
        ASSERT_GE(list.size(), 2u);
        EXPECT_EQ(list.front()["event"], "started");
        EXPECT_EQ(list.back()["event"], "result");
        EXPECT_EQ(list.back()["record"]["id"], byPort[port]["id"]) << "the event carries the row kept";
        EXPECT_EQ(list.back()["record"]["result"], boards[i].result);
        int lastPercent = 0;
        std::vector<std::string> stages;
        for (size_t k = 1; k + 1 < list.size(); ++k) {
            const std::string kind = list[k]["event"];
            ASSERT_TRUE(kind == "stage" || kind == "progress") << list[k];
            if (kind == "stage") {
                stages.push_back(list[k]["stage"]);
            } else {
                EXPECT_GT(list[k]["percent"].get<int>(), lastPercent);
                EXPECT_EQ(list[k]["percent"].get<int>() % 10, 0);
                lastPercent = list[k]["percent"];
            }
        }
        ASSERT_FALSE(stages.empty());
        EXPECT_EQ(stages.front(), "init");
        if (boards[i].status == 0) {
            EXPECT_EQ(lastPercent, 100);
            EXPECT_NE(std::find(stages.begin(), stages.end(), "flash"), stages.end());
            EXPECT_NE(std::find(stages.begin(), stages.end(), "eeprom"), stages.end());
            EXPECT_EQ(stages.back(), "restart");
        }
    }
    // Lines for people went to the error stream.
    EXPECT_NE(run.err.find("[COM5]"), std::string::npos);
}

// A write stopped by a signal ends before it can keep its record: the station
// keeps one for it, once, as interrupted.
TEST_F(StationStore, AStoppedWriteIsRecordedOnceAsInterrupted) {
    std::vector<std::string> args = StartBoards({"normal", "normal"});
    const std::string store = bench / "records.sqlite";
    args.insert(args.end(), {"--records", store, "--events"});
    const pid_t station = StartStation(args);
    ASSERT_TRUE(AwaitOutput("\"event\":\"stage\",\"board\":\"COM6\",\"stage\":\"flash\""));
    kill(station, SIGTERM);
    const Outcome run = FinishStation(station);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 143) << run.err;
    const auto rows = Exported(store);
    ASSERT_EQ(rows.size(), 2u) << "one row per board write";
    for (const auto& row : rows) {
        EXPECT_EQ(row["result"], "interrupted") << row;
        EXPECT_EQ(row["exit_status"], 143);
        EXPECT_EQ(row["verified"], false);
    }
    // The result events carry the same rows.
    size_t results = 0;
    for (const auto& e : JsonLines(run.out))
        if (e["event"] == "result") {
            ++results;
            EXPECT_EQ(e["record"]["result"], "interrupted");
        }
    EXPECT_EQ(results, 2u);
}

// A write stopped after it kept its record and before its report reached the
// station: the station's own record of it must not be a second row. The report's
// temporary file is a FIFO, so the write waits there, its record kept, until the
// signal comes.
TEST_F(StationStore, AWriteStoppedBeforeItsReportKeepsOneRow) {
    const std::string scratch = bench / "tmp";
    std::filesystem::create_directory(scratch);
    std::vector<std::string> args = StartBoards({"normal"});
    const std::string store = bench / "records.sqlite";
    args.insert(args.end(), {"--records", store, "--log", bench / "station.log"});
    Launch launch = Args(args, bench.Work());
    launch.env.push_back({"TMPDIR", scratch});
    const pid_t station = StartWriter(launch, OutPath(), ErrPath());
    // The station makes its folder before it starts the write, which then takes seconds.
    std::string fifo;
    for (const auto start = Clock::now(); fifo.empty() && MsSince(start) < 30000;) {
        for (const auto& entry : std::filesystem::directory_iterator(scratch))
            fifo = entry.path().string() + "/result-0.part";
        if (fifo.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(fifo.empty());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    std::vector<nlohmann::json> rows;
    for (const auto start = Clock::now(); rows.empty() && MsSince(start) < 60000;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (std::filesystem::exists(store))
            rows = Exported(store);
    }
    ASSERT_EQ(rows.size(), 1u) << "the write kept its record";
    kill(station, SIGTERM);
    const Outcome run = FinishStation(station);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 143) << run.err;
    EXPECT_NE(ReadText(bench / "station.log").find("exit status: 143"), std::string::npos)
        << "the report never came: " << ReadText(bench / "station.log");
    rows = Exported(store);
    ASSERT_EQ(rows.size(), 1u) << "one row per board write, not two";
    EXPECT_EQ(rows[0]["result"], "success") << "the write's own record is the one kept";
}

// One board's batch write with --events: the standard output holds only events, in
// order; with --no-records no store is made, the result still carries the record.
TEST_F(StationStore, BatchWriteEventsAloneOnStandardOutput) {
    StartBoard("board");
    const std::string state = bench / "state";
    Launch launch = Args({"--batch", "--port", "9", "--device", bench.InWork("board"), "--events", "--no-records"},
                         bench.Work());
    launch.env.push_back({"XDG_STATE_HOME", state});
    const Outcome run = FinishWriter(StartWriter(launch, OutPath(), ErrPath()), OutPath(), ErrPath());
    ASSERT_TRUE(run.exited);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto events = JsonLines(run.out);
    ASSERT_GE(events.size(), 4u) << run.out;
    EXPECT_EQ(events.front()["event"], "started");
    EXPECT_EQ(events.front()["board"], "COM9");
    EXPECT_EQ(events.back()["event"], "result");
    EXPECT_EQ(events.back()["record"]["result"], "success");
    EXPECT_EQ(events.back()["record"]["verified"], true);
    EXPECT_EQ(events.back()["record"]["usb_serial"], "");
    std::vector<std::string> stages;
    int percent = 0;
    for (const auto& e : events) {
        EXPECT_EQ(e["board"], "COM9");
        if (e["event"] == "stage")
            stages.push_back(e["stage"]);
        if (e["event"] == "progress") {
            EXPECT_GT(e["percent"].get<int>(), percent);
            percent = e["percent"];
        }
    }
    EXPECT_EQ(percent, 100);
    EXPECT_EQ(stages, (std::vector<std::string>{"init", "connect", "flash", "connect", "eeprom", "restart"}));
    EXPECT_NE(run.err.find("summary: written"), std::string::npos) << "lines for people on the error stream";
    EXPECT_FALSE(std::filesystem::exists(state + "/kzbwriter/records.sqlite")) << "--no-records keeps none";
}

struct CodeCase {
    const char* name;
    std::vector<std::string> board; // the simulator's options
    std::vector<std::string> more;  // the write's options
    std::string result;
    int status;
    bool verified;
};

// The result code of a record is what the write found: a byte that reads back
// different is a verify mismatch, a board that does not answer no-answer, a write
// without read-back a success that is not verified; a comparison without a write is
// verified-equal or differs, a run that only reads is read.
TEST_F(StationStore, TheRecordsResultCodeIsWhatTheWriteFound) {
    const std::vector<CodeCase> cases{
        {"flipped byte", {"--flip-byte", "30000"}, {}, "verify-mismatch", 6, false},
        {"dead board", {"--mode", "dead"}, {}, "no-answer", 5, false},
        {"no read-back", {}, {"--no-verify"}, "success", 0, false},
        {"verify-only, board holds the images",
         {"--flash-image", bench.InWork("new-flash.hex"), "--eeprom-image", bench.InWork("new-eeprom.hex")},
         {"--verify-only"}, "verified-equal", 0, true},
        {"verify-only, blank board", {}, {"--verify-only"}, "differs", 9, false},
        {"read only", {}, {"--read-eeprom", bench.InWork("backup.hex")}, "read", 0, false},
    };
    const std::string store = bench / "codes.sqlite";
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        sims.clear();
        StartBoard("board", c.board);
        std::vector<std::string> args{"--batch", "--device", bench.InWork("board"), "--records", store, "--events"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const Outcome run = FinishWriter(StartWriter(Args(args, bench.Work()), OutPath(), ErrPath()), OutPath(),
                                         ErrPath());
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, c.status) << run.err;
        const auto events = JsonLines(run.out);
        ASSERT_FALSE(events.empty());
        const nlohmann::json& record = events.back()["record"];
        EXPECT_EQ(record["result"], c.result) << record["message"];
        EXPECT_EQ(record["exit_status"], c.status);
        EXPECT_EQ(record["verified"], c.verified);
    }
    const auto rows = Exported(store);
    ASSERT_EQ(rows.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(rows[i]["result"], cases[i].result);
}

// The server stops while the boards are written and starts again: each write kept
// its record locally with a notice; a sync uploads every one once, a second sync
// adds nothing.
TEST_F(StationStore, ServerStoppedDuringARunGetsEveryRecordOnceBySync) {
    if (!PgCluster::Available())
        GTEST_SKIP() << "PostgreSQL 15 is not installed (apt-get install postgresql)";
    PgCluster cluster;
    ASSERT_TRUE(cluster.Ok());
    const std::string spool = bench / "spool";
    std::filesystem::create_directory(spool);
    // Where the writes keep what the server cannot take: XDG_STATE_HOME of every process.
    auto launch = [&](std::vector<std::string> args, const std::string& out, const std::string& err) {
        Launch l = Args(std::move(args), bench.Work());
        l.env.push_back({"XDG_STATE_HOME", spool});
        return StartWriter(l, out, err);
    };
    // A first write reaches the server.
    StartBoard("first");
    Outcome one = FinishWriter(launch({"--batch", "--port", "4", "--device", bench.InWork("first"), "--records",
                                       cluster.Uri()},
                                      bench / "one.out", bench / "one.err"),
                               bench / "one.out", bench / "one.err");
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(cluster.Query("SELECT count(*) FROM writes"), "1");

    // The server stops as soon as a board is half-way through its write.
    std::vector<std::string> args = StartBoards({"normal", "normal", "dead"});
    args.insert(args.end(), {"--records", cluster.Uri()});
    const pid_t station = launch(args, OutPath(), ErrPath());
    EXPECT_TRUE(AwaitOutput("progress: [5-9][0-9]%"));
    ASSERT_TRUE(cluster.Stop());
    Outcome run = FinishStation(station);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 5) << "a server that is down fails no write: " << run.err;
    // The board that does not answer may end before the server stops.
    EXPECT_GE(Matching(run.out + run.err, "the record waits in").size(), 1u) << run.out << run.err;

    ASSERT_TRUE(cluster.Start());
    const std::vector<std::string> sync{"--records", cluster.Uri(), "--records-sync"};
    Outcome first = FinishWriter(launch(sync, bench / "s1.out", bench / "s1.err"), bench / "s1.out", bench / "s1.err");
    ASSERT_TRUE(first.exited);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(cluster.Query("SELECT count(*) FROM writes"), "4");
    EXPECT_EQ(cluster.Query("SELECT count(DISTINCT id) FROM writes"), "4");
    EXPECT_EQ(cluster.Query("SELECT count(DISTINCT port) FROM writes"), "4");
    EXPECT_EQ(cluster.Query("SELECT count(*) FROM writes WHERE result = 'no-answer' AND exit_status = 5"), "1");
    Outcome second = FinishWriter(launch(sync, bench / "s2.out", bench / "s2.err"), bench / "s2.out", bench / "s2.err");
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(cluster.Query("SELECT count(*) FROM writes"), "4") << "a second sync adds nothing";

    // A server that cannot be reached: status 1.
    ASSERT_TRUE(cluster.Stop());
    Outcome down = FinishWriter(launch(sync, bench / "s3.out", bench / "s3.err"), bench / "s3.out", bench / "s3.err");
    EXPECT_EQ(down.status, 1) << down.err;
}

// A record the store cannot keep (the file is no records store) fails the run: a
// write that succeeded ends with 10, and --events and --json say the record was not
// kept; a board that failed keeps its own status.
TEST_F(StationStore, ARecordThatIsNotKeptFailsTheRun) {
    const std::string broken = bench / "broken.sqlite";
    {
        std::ofstream(broken) << "not a records store, just text that is long enough to be no SQLite header\n";
    }
    chmod(broken.c_str(), 0600);
    const std::string good = bench / "good.sqlite";
    const struct {
        const char* name;
        std::string records;
        int status;
        bool kept;
    } cases[] = {{"kept", good, 0, true}, {"not kept", broken, 10, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sims.clear();
        StartBoard("board");
        const Outcome one = FinishWriter(StartWriter(Args({"--batch", "--device", bench.InWork("board"), "--records",
                                                           c.records, "--events"},
                                                          bench.Work()),
                                                     OutPath(), ErrPath()),
                                         OutPath(), ErrPath());
        ASSERT_TRUE(one.exited);
        EXPECT_EQ(one.status, c.status) << one.err;
        const auto events = JsonLines(one.out);
        ASSERT_FALSE(events.empty()) << one.out;
        EXPECT_EQ(events.back()["event"], "result");
        EXPECT_EQ(events.back()["record_kept"], c.kept) << events.back();
        EXPECT_EQ(one.err.find("the record of this write was not kept") != std::string::npos, !c.kept) << one.err;

        sims.clear();
        std::vector<std::string> args = StartBoards({"normal", "dead"});
        args.insert(args.end(), {"--records", c.records, "--json"});
        const Outcome run = FinishStation(StartStation(args));
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.status, c.kept ? 5 : 10) << run.err;
        const auto summary = JsonLines(run.out);
        ASSERT_EQ(summary.size(), 1u) << run.out;
        ASSERT_EQ(summary[0]["results"].size(), 2u);
        for (const auto& result : summary[0]["results"]) {
            EXPECT_EQ(result["record_kept"], c.kept) << result;
            EXPECT_EQ(result["exit_status"], result["port"] == "COM5" ? c.status : 5) << result;
            EXPECT_EQ(result["verified"], result["port"] == "COM5") << "the write verified, kept or not";
        }
    }
}

// A password in --records is in nothing the program writes: not in the --log
// file's options line, the notices, --json or the records; the log is the user's alone.
TEST_F(StationStore, NoPasswordInAnythingTheProgramWrites) {
    const std::string spool = bench / "spool";
    std::filesystem::create_directory(spool);
    chmod(spool.c_str(), 0700);
    const std::string log = bench / "station.log";
    // No server there: the records wait in the spool.
    const std::string uri = "postgresql://kzb:s3cret@/kzb?host=" + bench / "no-server" + "&connect_timeout=1";
    std::vector<std::string> args = StartBoards({"normal", "normal"});
    args.insert(args.end(), {"--records", uri, "--log", log, "--json"});
    Launch launch = Args(args, bench.Work());
    launch.env.push_back({"XDG_STATE_HOME", spool});
    const Outcome run = FinishStation(StartWriter(launch, OutPath(), ErrPath()));
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string logText = ReadFile(log).value_or("");
    EXPECT_NE(logText.find("options: --batch"), std::string::npos) << logText;
    EXPECT_NE(logText.find("kzb:***@"), std::string::npos) << logText;
    struct stat st {};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string spooled = ReadFile(spool + "/kzbwriter/records.sqlite").value_or("");
    EXPECT_FALSE(spooled.empty());
    for (const auto& [name, text] : {std::pair{"log", logText}, std::pair{"output", run.out},
                                     std::pair{"errors", run.err}, std::pair{"spool", spooled}})
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << name << ": " << text;
}

// Records another user could change, or a name that is no UTF-8: refused with
// status 2 before the board is touched.
TEST_F(StationStore, UntrustedRecordsAndBrokenNamesAreRefusedBeforeTheBoard) {
    const std::string shared = bench / "shared";
    std::filesystem::create_directory(shared);
    chmod(shared.c_str(), 0777);
    // A folder of the user's alone inside one that all may write: they could move it away.
    std::filesystem::create_directory(shared + "/mine");
    chmod((shared + "/mine").c_str(), 0700);
    const std::string fifo = bench / "records.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* name;
        std::vector<std::string> more;
        std::string said;
    } cases[] = {
        {"a folder all may write", {"--records", shared + "/records.sqlite"}, "may be written by other users"},
        {"a folder above that all may write", {"--records", shared + "/mine/records.sqlite"},
         "the folder " + shared + " on the way to the records file may be written by other users (mode 0777)"},
        {"a FIFO as the records file", {"--records", fifo},
         "the records file " + fifo + " is not a regular file (a FIFO)"},
        {"a Shift-JIS operator", {"--operator", "\x8e\x52\x93\x63"}, "--operator: the name is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sims.clear();
        StartBoard("board");
        std::vector<std::string> args{"--batch", "--device", bench.InWork("board")};
        args.insert(args.end(), c.more.begin(), c.more.end());
        // A FIFO once made the write wait for ever after its SUCCESS.
        const Outcome run =
            FinishWriter(StartWriter(Args(args, bench.Work()), OutPath(), ErrPath()), OutPath(), ErrPath(), 60000);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << "the board is not touched";
    }
    EXPECT_FALSE(std::filesystem::exists(shared + "/records.sqlite"));
    EXPECT_FALSE(std::filesystem::exists(shared + "/mine/records.sqlite"));
}

// --records-sync with a record the server refuses: the others go up, the refused
// one is listed with the server's reason at every sync and never sent again, and
// the status says records were set aside, not that the server is unreachable.
TEST_F(StationStore, ASyncListsTheRecordsSetAsideAndSaysSoInItsStatus) {
    if (!PgCluster::Available())
        GTEST_SKIP() << "PostgreSQL 15 is not installed (apt-get install postgresql)";
    PgCluster cluster;
    ASSERT_TRUE(cluster.Ok());
    const std::string state = bench / "state";
    auto sync = [&](const std::string& name) {
        Launch l = Args({"--records", cluster.Uri(), "--records-sync"}, bench.Work());
        l.env.push_back({"XDG_STATE_HOME", state});
        return FinishWriter(StartWriter(l, bench / (name + ".out"), bench / (name + ".err")), bench / (name + ".out"),
                            bench / (name + ".err"));
    };
    const Outcome first = sync("first"); // makes the tables
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(cluster.Query("ALTER TABLE writes ADD CONSTRAINT no_refused CHECK (station <> 'refused')"), "");
    WriteRecord good, refused;
    for (WriteRecord* r : {&good, &refused}) {
        r->id = NewUuid();
        r->startedAt = r->finishedAt = "2026-12-16T03:04:05.000Z";
        r->result = "success";
        r->exitStatus = 0;
    }
    refused.station = "refused";
    {
        std::filesystem::create_directories(state + "/kzbwriter");
        std::string error;
        auto spool = Opened(SqliteStore::Open(DefaultRecordsPathUnder(state)), error);
        ASSERT_NE(spool, nullptr) << error;
        ASSERT_TRUE(Took(spool->AddPending(refused, ServerKey(cluster.Uri())), error)) << error;
        ASSERT_TRUE(Took(spool->AddPending(good, ServerKey(cluster.Uri())), error)) << error;
    }
    for (const char* name : {"second", "third"}) {
        SCOPED_TRACE(name);
        const Outcome run = sync(name);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, 11) << run.err;
        EXPECT_NE(run.out.find(std::string(name) == "second" ? "1 record(s) uploaded" : "0 record(s) uploaded"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.err.find("set aside: record " + refused.id), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("no_refused"), std::string::npos) << run.err;
    }
    EXPECT_EQ(cluster.Query("SELECT count(*) FROM writes"), "1");
    EXPECT_EQ(cluster.Query("SELECT id FROM writes"), good.id);
}

} // namespace

namespace {

using namespace stationtest;

// A record that waits for the server is filed by the server libpq reaches, not by
// the text of the URI: with the database taken from the environment, the same
// text names another server, which never gets the record; another spelling of the
// same server does.
TEST_F(StationStore, AWaitingRecordGoesToTheServerLibpqResolvesWhateverTheSpelling) {
    if (!PgCluster::Available())
        GTEST_SKIP() << "PostgreSQL 15 is not installed (apt-get install postgresql)";
    PgCluster cluster;
    ASSERT_TRUE(cluster.Ok());
    ASSERT_EQ(cluster.Query("CREATE DATABASE other"), "");
    const std::string spool = bench / "spool";
    std::filesystem::create_directory(spool);
    const std::string text = "postgresql://?host=" + cluster.Dir() + "&user=postgres"; // no database in it
    auto run = [&](std::vector<std::string> args, const std::string& location, const char* database,
                   const std::string& name) {
        Launch l = Args(std::move(args), bench.Work());
        l.env.push_back({"XDG_STATE_HOME", spool});
        l.env.push_back({"KZB_RECORDS", location});
        l.env.push_back({"PGDATABASE", database});
        return FinishWriter(StartWriter(l, bench / (name + ".out"), bench / (name + ".err")), bench / (name + ".out"),
                            bench / (name + ".err"));
    };
    ASSERT_TRUE(cluster.Stop());
    // A write that ends at once (no such device) keeps its record: it waits for database kzb.
    const Outcome write = run({"--batch", "--port", "5", "--device", bench / "absent"}, text, "kzb", "write");
    ASSERT_TRUE(write.exited);
    EXPECT_EQ(write.status, 4) << write.err;
    EXPECT_NE(write.err.find("the record waits in"), std::string::npos) << write.err;
    ASSERT_TRUE(cluster.Start());

    const Outcome other = run({"--records-sync"}, text, "other", "other");
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_NE(other.out.find("0 record(s) uploaded"), std::string::npos) << other.out;
    const std::string inOther = "postgresql:///other?host=" + cluster.Dir() + "&user=postgres";
    EXPECT_EQ(cluster.Query("SELECT count(*) FROM pg_tables WHERE tablename = 'writes'"), "0")
        << "database kzb never got the tables before";

    const Outcome same = run({"--records-sync"}, "postgresql://postgres@/kzb?host=" + cluster.Dir(), "", "same");
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_NE(same.out.find("1 record(s) uploaded"), std::string::npos) << same.out;
    EXPECT_EQ(cluster.Query("SELECT count(*) FROM writes WHERE result = 'port-error'"), "1");
    PGconn* conn = PQconnectdb(inOther.c_str());
    PGresult* rows = PQexec(conn, "SELECT count(*) FROM writes");
    EXPECT_EQ(PQresultStatus(rows) == PGRES_TUPLES_OK ? std::string(PQgetvalue(rows, 0, 0)) : "", "0")
        << "the record never went to database other";
    PQclear(rows);
    PQfinish(conn);
}

} // namespace

namespace {

using namespace stationtest;

// The program run against a records server on the network that cannot prove
// itself sends it no password: --records-sync is refused with the reason and what
// to add to the URI; one that proves itself, or the owner's sslmode, is reached.
TEST_F(StationStore, ARecordsServerOnTheNetworkMustProveItself) {
    if (!PgCluster::Available() || !TlsCerts::Available())
        GTEST_SKIP() << "PostgreSQL 15 and openssl are needed";
    PgCluster cluster;
    ASSERT_TRUE(cluster.Ok());
    const std::string certsDir = bench / "certs";
    std::filesystem::create_directory(certsDir);
    TlsCerts certs(certsDir);
    ASSERT_TRUE(certs.Ok() && certs.MakeServer("db", "db.kzb.test") && certs.MakeServer("other", "other.kzb.test"));
    ASSERT_EQ(cluster.Query("CREATE ROLE kzb LOGIN PASSWORD 's3cret'; GRANT CREATE ON SCHEMA public TO kzb"), "");
    ASSERT_TRUE(cluster.WriteServerFile("hba.conf", "local all all trust\nhost all all 127.0.0.1/32 scram-sha-256\n"));
    const int port = PgCluster::FreeTcpPort();
    const std::string uri = "postgresql://kzb:s3cret@db.kzb.test:" + std::to_string(port) +
                            "/kzb?hostaddr=127.0.0.1&sslrootcert=" + certs.RootCertificate();
    const struct {
        const char* name;
        const char* certificate; // "" for no TLS
        const char* more;
        int status;
    } cases[] = {
        {"a server without TLS", "", "", 1},
        {"a certificate for another name", "other", "", 1},
        {"a certificate the root certificate vouches for", "db", "", 0},
        {"the owner's sslmode in the URI", "other", "&sslmode=require", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string options = "-c listen_addresses=127.0.0.1 -c hba_file=" + cluster.Dir() + "/hba.conf";
        if (*c.certificate != '\0') {
            ASSERT_TRUE(cluster.WriteServerFile("server.crt", ReadText(certsDir + "/" + c.certificate + ".crt")));
            ASSERT_TRUE(cluster.WriteServerFile("server.key", ReadText(certsDir + "/" + c.certificate + ".key")));
            options += " -c ssl=on -c ssl_cert_file=" + cluster.Dir() + "/server.crt -c ssl_key_file=" + cluster.Dir() +
                       "/server.key";
        }
        ASSERT_TRUE(cluster.Restart(options, port));
        Launch l = Args({"--records", uri + c.more, "--records-sync"}, bench.Work());
        l.env.push_back({"HOME", bench.Root()});
        l.env.push_back({"XDG_STATE_HOME", bench / "state"});
        const Outcome run = bench.Run(l);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status != 0) {
            EXPECT_NE(run.err.find("the server did not prove itself"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("sslrootcert=FILE"), std::string::npos) << run.err;
        }
        EXPECT_EQ(run.err.find("s3cret"), std::string::npos) << run.err;
    }
}

} // namespace

namespace {

using namespace stationtest;

// The records URI with its password never shows on a command line: the station's
// boards get it in their environment, and avrdude not even there.
TEST_F(StationStore, TheRecordsUriStaysOffTheBoardsCommandLines) {
    std::vector<std::string> args = StartBoards({"normal"});
    const std::string uri = "postgresql://kzb:s3cret@/kzb?host=" + bench / "no-server" + "&connect_timeout=1";
    args.insert(args.end(), {"--json", "--records", uri});
    Launch launch = Args(args, bench.Work());
    launch.env.push_back({"XDG_STATE_HOME", bench / "spool"});
    const pid_t station = StartWriter(launch, OutPath(), ErrPath());
    std::set<std::string> seen; // the board's write and avrdude, as they ran
    bool avrdude = false;
    for (const auto start = Clock::now(); !avrdude && MsSince(start) < 60000;) {
        for (const pid_t pid : Descendants(station)) {
            std::string line = ReadText("/proc/" + std::to_string(pid) + "/cmdline");
            std::replace(line.begin(), line.end(), '\0', ' ');
            if (line.find("--result-file") != std::string::npos || line.rfind("avrdude ", 0) == 0) {
                seen.insert(line);
                avrdude = avrdude || line.rfind("avrdude ", 0) == 0;
                if (line.rfind("avrdude ", 0) == 0) {
                    EXPECT_EQ(ReadText("/proc/" + std::to_string(pid) + "/environ").find("s3cret"), std::string::npos)
                        << "avrdude's environment";
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const Outcome run = FinishStation(station);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(avrdude) << "avrdude was seen running";
    ASSERT_FALSE(seen.empty());
    for (const std::string& line : seen) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        EXPECT_EQ(line.find("postgresql://"), std::string::npos) << line;
    }
    EXPECT_EQ(run.err.find("s3cret"), std::string::npos);
    EXPECT_NE(run.err.find("the record waits in " + bench / "spool"), std::string::npos)
        << "the board's write kept its record for that server: " << run.err;
}

// A process that holds a records server's password cannot be dumped (no core
// holds it, no other process of the user may read its memory): the files of its
// /proc entry are root's then. Seen from user nobody's run.
TEST_F(StationStore, AProcessHoldingAPasswordCannotBeDumped) {
    if (geteuid() != 0 || !NobodyCanRun())
        GTEST_SKIP() << "needs root, and a build tree that user nobody may run";
    const std::string dirs = bench / "devices";
    std::filesystem::create_directory(dirs);
    chmod(bench.Root().c_str(), 0755);
    chmod(bench.Work().c_str(), 0777);
    const struct {
        const char* name;
        std::string records;
        uid_t owner; // of its /proc entry
    } cases[] = {
        {"a records server", "postgresql://kzb:s3cret@/kzb?host=" + dirs + "&connect_timeout=1", 0},
        {"a records file", bench / "nobody.sqlite", kNobody},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Launch launch = Args({"--batch", "--watch", "--device-dir", dirs}, bench.Work());
        launch.asNobody = true;
        launch.env.push_back({"KZB_RECORDS", c.records});
        const std::string out = bench / (std::string(c.name) + ".out"), err = bench / (std::string(c.name) + ".err");
        const pid_t pid = StartWriter(launch, out, err);
        bool watching = false;
        for (const auto start = Clock::now(); !watching && MsSince(start) < 30000;) {
            watching = ReadText(out).find("watching for new serial devices") != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(watching) << ReadText(err);
        struct stat st {};
        EXPECT_EQ(stat(("/proc/" + std::to_string(pid) + "/mem").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner);
        kill(pid, SIGINT);
        const Outcome run = FinishWriter(pid, out, err);
        EXPECT_TRUE(run.exited && run.status == 0) << run.err;
    }
}

} // namespace
