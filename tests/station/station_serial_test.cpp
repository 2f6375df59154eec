// Serial numbers with the real avrdude on simulated boards: each board of a run gets
// a number of its own from the records store, written least significant byte first
// at --serial-at, the rest of its EEPROM the image; a number whose write failed is
// never given again; stations sharing one PostgreSQL never give the same number;
// without a store that answers, nothing is written.
#include <fstream>
#include <map>
#include <regex>
#include <sqlite3.h>
#include <sstream>

#include "pg_cluster.h"
#include "station_fixture.h"
#include "wait_until.h"

namespace {

using namespace stationtest;

constexpr uint32_t kAt = 4000;           // past the EEPROM image's last byte
constexpr const char* kAtText = "0xFA0"; // the same, as a user writes it

// The records file's next free serial number; 0 before there is one.
int64_t NextSerial(const std::string& path) {
    sqlite3* db = nullptr;
    int64_t next = 0;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* read = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT next_serial FROM serial_numbers", -1, &read, nullptr) == SQLITE_OK &&
            sqlite3_step(read) == SQLITE_ROW)
            next = sqlite3_column_int64(read, 0);
        sqlite3_finalize(read);
    }
    sqlite3_close(db);
    return next;
}

class StationSerial : public Station {
protected:
    void SetUp() override {
        Station::SetUp();
        if (IsSkipped())
            return;
        // An EEPROM image of 4000 bytes leaves the last 96 to the number.
        const std::string log = bench / "make-images.log";
        ASSERT_EQ(RunProgram({KZB_MAKE_IMAGES, "--eeprom-size", "4000", "--seed", "3", bench.InWork("unused-flash.hex"),
                              bench.InWork("numbered-eeprom.hex")},
                             log, 10000)
                      .status,
                  0);
        ASSERT_EQ(RunProgram({KZB_MAKE_IMAGES, "--eeprom-size", "4000", "--seed", "3", bench / "unused-flash.bin",
                              bench / "numbered-eeprom.bin"},
                             log, 10000)
                      .status,
                  0);
        bench.WriteIni("[SYSTEM]\r\nPORT=1\r\n[FILE]\r\nFLUSH_FILE=new-flash.hex\r\nEEPROM_FILE=numbered-eeprom.hex\r\n");
        imageBefore = Sha256Of(bench.InWork("numbered-eeprom.hex"));
        std::filesystem::create_directory(bench / "tmp");
    }

    // Boards on COM5, COM6, ... (names b0, b1, ...) with the simulator's extra
    // options; the station's arguments for them.
    std::vector<std::string> StartBoards(const std::vector<std::vector<std::string>>& boards, const std::string& stem = "b",
                                         int firstPort = 5) {
        std::vector<std::string> args{"--batch"};
        std::string ports;
        for (size_t i = 0; i < boards.size(); ++i) {
            const std::string name = stem + std::to_string(i);
            std::vector<std::string> more = boards[i];
            more.push_back("--stats");
            StartBoard(name, more);
            ports += (i ? "," : "") + std::to_string(firstPort + static_cast<int>(i));
            args.insert(args.end(), {"--device", bench.InWork(name)});
        }
        args.insert(args.end(), {"--port", ports, "--serial-at", kAtText});
        return args;
    }

    Launch InTmp(std::vector<std::string> args) {
        Launch l = Args(std::move(args), bench.Work());
        l.env.push_back({"TMPDIR", bench / "tmp"}); // where the boards' copies go
        // Records that wait for a server stay with this test.
        l.env.push_back({"XDG_STATE_HOME", bench / "tmp"});
        // avrdude stalls on a line that went dead; the write's silence limit ends it sooner.
        l.env.push_back({"KZB_SILENCE_LIMIT_MS", "15000"});
        l.env.push_back({"KZB_MARK_LIMIT_MS", "15000"});
        return l;
    }

    // Board NAME's EEPROM dump is the image, then number at kAt, then erased bytes.
    ::testing::AssertionResult HoldsNumber(const std::string& name, int64_t number) {
        const std::string dump = ReadText(bench / (name + "-eeprom.bin"));
        const std::string image = ReadText(bench / "numbered-eeprom.bin");
        if (dump.size() != 4096 || image.size() != kAt)
            return ::testing::AssertionFailure() << "dump " << dump.size() << " bytes, image " << image.size();
        if (dump.compare(0, kAt, image) != 0)
            return ::testing::AssertionFailure() << name << ": the EEPROM before the number is not the image";
        for (size_t i = 0; i < 4; ++i)
            if (static_cast<uint8_t>(dump[kAt + i]) != ((number >> (8 * i)) & 0xFF))
                return ::testing::AssertionFailure() << name << ": byte " << i << " of the number is "
                                                     << static_cast<int>(static_cast<uint8_t>(dump[kAt + i]));
        if (dump.find_first_not_of('\xff', kAt + 4) != std::string::npos)
            return ::testing::AssertionFailure() << name << ": bytes after the number were written";
        return ::testing::AssertionSuccess();
    }

    std::string imageBefore;
};

// Three good boards, one that does not answer and one whose line goes dead in the
// middle of the flash: the four that were started get four consecutive numbers;
// the failed one's stays recorded and is not given again by the next run.
TEST_F(StationSerial, EachBoardGetsTheNextNumberAndTheRestOfItsEepromIsTheImage) {
    const std::vector<std::vector<std::string>> boards{
        {}, {}, {"--mode", "dead"}, {"--hangup-after", "20000"}, {}};
    std::vector<std::string> args = StartBoards(boards);
    const std::string store = bench / "records.sqlite";
    args.insert(args.end(), {"--serial-first", "500", "--records", store, "--json", "--log", bench / "station.log"});
    const Outcome run = FinishWriter(StartWriter(InTmp(args), OutPath(), ErrPath()), OutPath(), ErrPath());
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 6) << run.out << run.err;

    std::map<std::string, nlohmann::json> rows;
    for (const auto& row : Exported(store))
        rows[row["port"].get<std::string>()] = row;
    ASSERT_EQ(rows.size(), boards.size());
    std::vector<int64_t> numbers;
    for (const char* port : {"COM5", "COM6", "COM8", "COM9"}) {
        ASSERT_TRUE(rows[port]["serial_number"].is_number_integer()) << rows[port];
        numbers.push_back(rows[port]["serial_number"]);
    }
    EXPECT_TRUE(rows["COM7"]["serial_number"].is_null()) << "a board that never answered uses no number";
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<int64_t>{500, 501, 502, 503}));
    EXPECT_EQ(rows["COM8"]["exit_status"], 6) << rows["COM8"];
    sims.clear(); // the memories are dumped at exit

    for (const auto& [name, port] : {std::pair{"b0", "COM5"}, std::pair{"b1", "COM6"}, std::pair{"b4", "COM9"}}) {
        EXPECT_EQ(rows[port]["result"], "success") << rows[port];
        EXPECT_EQ(rows[port]["verified"], true);
        EXPECT_EQ(rows[port]["eeprom_sha256"], imageBefore) << "the record names the image the copy was made of";
        EXPECT_TRUE(DumpHolds(bench / (std::string(name) + "-flash.bin"), bench.images.flashBin)) << name;
        EXPECT_TRUE(HoldsNumber(name, rows[port]["serial_number"])) << name;
    }
    EXPECT_EQ(Sha256Of(bench.InWork("numbered-eeprom.hex")), imageBefore) << "the user's image is never written";
    for (const auto& entry : std::filesystem::directory_iterator(bench / "tmp"))
        EXPECT_EQ(entry.path().filename().string().find("kzbwriter-eeprom-"), std::string::npos)
            << "a board's copy is left behind: " << entry.path();

    // The summary, the JSON summary and the log name each board's number.
    const auto json = JsonLines(Matching(run.out, "^\\{\"exit_status\"").empty() ? "" : Matching(run.out, "^\\{\"exit_status\"").front());
    ASSERT_EQ(json.size(), 1u) << run.out;
    for (const auto& board : json.front()["results"])
        EXPECT_EQ(board["serial_number"], rows[board["port"].get<std::string>()]["serial_number"]) << board;
    const std::string log = ReadText(bench / "station.log");
    EXPECT_EQ(Matching(log, "^serial number: 50[0-3]$").size(), 3u) << log;
    EXPECT_EQ(Matching(log, "^serial number: 50[0-3] \\(not used again\\)$").size(), 1u) << log;
    EXPECT_EQ(Matching(run.err, "^port +device +serial +number +verified").size(), 1u) << run.err;
    // Where the numbers come from, before the first board and after the summary: a
    // station that lost KZB_RECORDS must not hand out its own file's numbers unsaid.
    const std::string local = "the local file " + store + ", not shared with other stations";
    EXPECT_EQ(LinesWith(run.err, "serial numbers from "), (std::vector<std::string>{local, local})) << run.err;

    // The next run goes on after the failed board's number.
    StartBoard("next");
    const Outcome again = bench.Run(InTmp({"--batch", "--port", "3", "--device", bench.InWork("next"), "--serial-at",
                                           kAtText, "--serial-first", "500", "--records", store}));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(Matching(again.out, "^serial number: 504 at EEPROM address 0x0FA0$").size(), 1u) << again.out;
    EXPECT_EQ(LinesWith(again.out, "serial numbers from "), (std::vector<std::string>{local, local})) << again.out;
    sims.clear();
    EXPECT_TRUE(HoldsNumber("next", 504));
}

// An image that holds data where the number would go is refused before any board
// is touched; so is a run whose store cannot hand out a number (nothing written).
TEST_F(StationSerial, NoNumberMeansNothingWritten) {
    if (!PgCluster::Available())
        GTEST_SKIP() << "PostgreSQL 15 is not installed (apt-get install postgresql)";
    PgCluster cluster;
    ASSERT_TRUE(cluster.Ok());
    ASSERT_TRUE(cluster.Stop());
    std::vector<std::string> args = StartBoards({{}});
    args.insert(args.end(), {"--serial-first", "1", "--records", cluster.Uri()});
    args[4] = "3"; // one board, COM3: a batch write of its own
    const Outcome down = bench.Run(InTmp(args));
    EXPECT_EQ(down.status, 1) << down.err;
    EXPECT_NE(down.err.find("Serial Number Error!!: no serial number for this board: records server"),
              std::string::npos)
        << down.err;
    EXPECT_NE(down.err.find("nothing was written"), std::string::npos) << down.err;

    // The sample image fills the whole EEPROM: 0x100 is data.
    bench.WriteIni(kIniWithImages);
    args[args.size() - 1] = bench / "records.sqlite";
    const auto at = std::find(args.begin(), args.end(), kAtText);
    *at = "0x100";
    const Outcome overlap = bench.Run(InTmp(args));
    EXPECT_EQ(overlap.status, 2) << overlap.err;
    EXPECT_NE(overlap.err.find("kzbwriter: --serial-at 0x100: the EEPROM image new-eeprom.hex holds data where the "
                               "serial number would go"),
              std::string::npos)
        << overlap.err;

    // A station says it once, before it starts any board's write.
    const Outcome station = bench.Run(InTmp({"--batch", "--port", "5,6", "--device", bench.InWork("b0"), "--device",
                                             bench.InWork("absent"), "--serial-at", "0x100", "--serial-first", "1"}));
    EXPECT_EQ(station.status, 2) << station.err;
    EXPECT_EQ(Matching(station.err, "^kzbwriter: --serial-at 0x100: the EEPROM image new-eeprom.hex holds data").size(),
              1u)
        << station.err;

    sims.front()->Stop();
    const std::string stats = ReadText(bench / "b0.err");
    EXPECT_NE(stats.find("0 flash writes, 0 EEPROM writes, 0 chip erases"), std::string::npos) << stats;
}

// A number given to a board is in a record whatever ends its write: a signal that
// stops a single write or a station, or a kill no program can answer, of a single
// write or of a station's board. The record names the number as interrupted with
// the status the write ended with; a station's summary, --json and --events name
// it too.
TEST_F(StationSerial, AReservedNumberIsInTheRecordWhateverEndsTheWrite) {
    const struct {
        const char* name;
        bool station;   // a station run (--json) with the board as its child
        int sig;
        bool toTheBoard; // the signal goes to the station's child, not to the station
        int status;     // the write's, in its record
    } cases[] = {
        {"a single write stopped by SIGTERM", false, SIGTERM, false, 143},
        {"a single write killed", false, SIGKILL, false, 137},
        {"a station's board killed", true, SIGKILL, true, 137},
        {"a station stopped by SIGTERM", true, SIGTERM, false, 143},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sims.clear();
        const std::string name = "k" + std::to_string(n);
        StartBoard(name, {"--stats"});
        const std::string store = bench / ("records-" + std::to_string(n++) + ".sqlite");
        std::vector<std::string> args{"--batch",      "--port",       "5",   "--device",  bench.InWork(name),
                                      "--eeprom-only", "--serial-at", kAtText, "--serial-first", "900",
                                      "--records",    store,          "--events"};
        if (c.station)
            args.push_back("--json");
        const pid_t pid = StartWriter(InTmp(args), OutPath(), ErrPath());
        // The signal comes once the store has handed the number out.
        bool reserved = false;
        for (const auto start = Clock::now(); !reserved && MsSince(start) < 30000;) {
            reserved = NextSerial(store) == 901;
            if (!reserved)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!reserved) {
            kill(pid, SIGKILL);
            FinishWriter(pid, OutPath(), ErrPath());
            ADD_FAILURE() << "no number reserved: " << ReadText(ErrPath());
            continue;
        }
        // The store's commit comes a moment before the writer's line that says so.
        const auto said = [&] {
            return ReadText(ErrPath()).find("serial number reserved: 900") != std::string::npos;
        };
        EXPECT_TRUE(WaitUntil(said)) << "said as soon as reserved: " << ReadText(ErrPath());
        const std::vector<pid_t> below = Descendants(pid);
        const pid_t target = c.toTheBoard ? (below.empty() ? -1 : below.front()) : pid;
        ASSERT_GT(target, 0);
        kill(target, c.sig);
        const Outcome run = FinishWriter(pid, OutPath(), ErrPath());
        // A kill leaves avrdude to itself, holding the board's line: this test's to end.
        KillProcessesNaming(bench.InWork(name));
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, c.status) << run.err;

        const auto rows = Exported(store);
        if (rows.size() != 1) {
            ADD_FAILURE() << rows.size() << " records of the write, not one";
            continue;
        }
        EXPECT_EQ(rows[0]["serial_number"], 900) << rows[0];
        EXPECT_EQ(rows[0]["result"], "interrupted");
        EXPECT_EQ(rows[0]["exit_status"], c.status);
        // The result event, and a station's summaries, name the number.
        const auto lines = JsonLines(run.out);
        nlohmann::json result, summary;
        for (const auto& line : lines) {
            if (line.value("event", "") == "result")
                result = line;
            if (line.contains("results"))
                summary = line;
        }
        if (c.sig != SIGKILL || c.station) {
            ASSERT_TRUE(result.is_object()) << run.out;
            EXPECT_EQ(result["record"]["serial_number"], 900) << result;
            EXPECT_EQ(result["record"]["result"], "interrupted") << result;
        }
        if (c.station) {
            ASSERT_TRUE(summary.is_object()) << run.out;
            EXPECT_EQ(summary["results"][0]["serial_number"], 900) << summary;
            EXPECT_EQ(Matching(run.err, "^COM5 .* 900 +no ").size(), 1u) << run.err;
        }
    }
}

// The line's server as the README sets it up: the owner's database and tables, the
// stations' grants. A station's role draws numbers but cannot set the counter back,
// and its records say who wrote them as the server saw it.
TEST_F(StationSerial, AStationGrantedAsTheReadmeSaysDrawsNumbersItCannotSetBack) {
    if (!PgCluster::Available())
        GTEST_SKIP() << "PostgreSQL 15 is not installed (apt-get install postgresql)";
    PgCluster cluster;
    ASSERT_TRUE(cluster.Ok());
    for (const char* sql : {"CREATE ROLE kzb_admin LOGIN", "CREATE DATABASE kzb_records OWNER kzb_admin",
                            "CREATE ROLE kzb_station LOGIN"})
        ASSERT_EQ(cluster.Query(sql), "") << sql;
    const std::string owner = "postgresql://kzb_admin@/kzb_records?host=" + cluster.Dir();
    const std::string station = "postgresql://kzb_station@/kzb_records?host=" + cluster.Dir();
    const Outcome made = bench.Run(InTmp({"--records", owner, "--records-sync"}));
    ASSERT_EQ(made.status, 0) << made.err;
    auto sql = [](const std::string& uri, const std::string& statement) {
        PGconn* conn = PQconnectdb(uri.c_str());
        PGresult* result = PQexec(conn, statement.c_str());
        const auto status = PQresultStatus(result);
        std::string value = status == PGRES_TUPLES_OK    ? std::string(PQntuples(result) ? PQgetvalue(result, 0, 0) : "")
                            : status == PGRES_COMMAND_OK ? ""
                                                         : "ERROR " + std::string(PQerrorMessage(conn));
        PQclear(result);
        PQfinish(conn);
        return value;
    };
    // The README's grants, word for word.
    EXPECT_EQ(sql(owner, "GRANT SELECT, INSERT ON writes TO kzb_station;\n"
                         "   GRANT SELECT ON schema_version TO kzb_station;\n"
                         "   GRANT EXECUTE ON FUNCTION kzb_reserve_serial(bigint, jsonb) TO kzb_station;"),
              "");
    EXPECT_EQ(sql(station, "UPDATE serial_numbers SET next_serial = 100000").rfind("ERROR", 0), 0u);

    StartBoard("drawn");
    const Outcome write = bench.Run(InTmp({"--batch", "--port", "3", "--device", bench.InWork("drawn"), "--eeprom-only",
                                           "--serial-at", kAtText, "--serial-first", "100000", "--records", station}));
    EXPECT_EQ(write.status, 0) << write.err;
    EXPECT_EQ(LinesWith(write.out, "serial numbers from the records server "),
              (std::vector<std::string>{station, station}))
        << "named at the start and in the summary: " << write.out;
    EXPECT_EQ(sql(owner, "SELECT serial_number || ' ' || server_user FROM writes"), "100000 kzb_station");
    EXPECT_EQ(sql(station, "DELETE FROM serial_numbers").rfind("ERROR", 0), 0u);
    EXPECT_EQ(sql(owner, "SELECT next_serial FROM serial_numbers"), "100001");
}

// Two stations on one PostgreSQL at once: every number is handed out once.
TEST_F(StationSerial, TwoStationsOnOneServerNeverRepeatANumber) {
    if (!PgCluster::Available())
        GTEST_SKIP() << "PostgreSQL 15 is not installed (apt-get install postgresql)";
    PgCluster cluster;
    ASSERT_TRUE(cluster.Ok());
    std::vector<std::string> one = StartBoards({{}, {}}, "a", 5);
    std::vector<std::string> two = StartBoards({{}, {}}, "z", 7);
    for (auto* args : {&one, &two})
        args->insert(args->end(), {"--serial-first", "7000", "--records", cluster.Uri()});
    one.insert(one.end(), {"--station", "line-1"});
    two.insert(two.end(), {"--station", "line-2"});
    const pid_t first = StartWriter(InTmp(one), bench / "one.out", bench / "one.err");
    const pid_t second = StartWriter(InTmp(two), bench / "two.out", bench / "two.err");
    const Outcome a = FinishWriter(first, bench / "one.out", bench / "one.err");
    const Outcome b = FinishWriter(second, bench / "two.out", bench / "two.err");
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(cluster.Query("SELECT count(*) FROM writes WHERE serial_number IS NOT NULL"), "4");
    EXPECT_EQ(cluster.Query("SELECT count(DISTINCT serial_number) FROM writes"), "4");
    EXPECT_EQ(cluster.Query("SELECT min(serial_number) || '-' || max(serial_number) FROM writes"), "7000-7003");
    EXPECT_EQ(cluster.Query("SELECT string_agg(DISTINCT station, ',') FROM writes"), "line-1,line-2");
    sims.clear();
    for (const std::string name : {"a0", "a1", "z0", "z1"}) {
        const std::string port = "COM" + std::to_string(name[0] == 'a' ? 5 + (name[1] - '0') : 7 + (name[1] - '0'));
        const std::string number =
            cluster.Query("SELECT serial_number FROM writes WHERE port = '" + port + "' AND result = 'success'");
        EXPECT_TRUE(HoldsNumber(name, std::stoll(number))) << name << " " << number;
    }
}

} // namespace
