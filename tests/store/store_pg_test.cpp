// The records store on a real PostgreSQL 15 that the test starts itself: records
// reach the server; a stopped server keeps them locally without failing the
// write; a restarted one gets each exactly once; two processes at once lose
// nothing and never share a serial number; tables of version 1 are brought up to
// date by their owner and still take a station's records until then.
#include <gtest/gtest.h>
#include <map>
#include <sqlite3.h>
#include <set>

#include "pg_cluster.h"
#include "record_samples.h"
#include "record_store.h"
#include "sqlite_store.h"
#include "at_once.h"
#include "temp_dir.h"
#include "version_one.h"

namespace {

class PgStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PgCluster::Available())
            GTEST_SKIP() << "PostgreSQL 15 is not installed (apt-get install postgresql)";
        cluster_ = std::make_unique<PgCluster>();
        ASSERT_TRUE(cluster_->Ok()) << "see " << cluster_->Dir() << "/commands.log";
        notices_ = std::tmpfile();
    }
    void TearDown() override {
        if (notices_)
            std::fclose(notices_);
    }

    std::unique_ptr<RecordStore> Open(const std::string& uri) {
        StoreOptions options;
        options.localPath = dir_ / "local.sqlite";
        options.notices = notices_;
        std::string error;
        auto store = Opened(OpenRecordStore(uri, options), error);
        EXPECT_NE(store, nullptr) << error;
        return store;
    }
    std::string Notices() {
        std::fflush(notices_);
        std::rewind(notices_);
        std::string text;
        char buffer[1024];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, notices_)) > 0)
            text.append(buffer, n);
        std::fseek(notices_, 0, SEEK_END);
        return text;
    }
    long Rows() { return std::stol(cluster_->Query("SELECT count(*) FROM writes")); }
    // The database db of the cluster, as user.
    std::string DbUri(const std::string& db, const std::string& user = "postgres") const {
        return "postgresql:///" + db + "?host=" + cluster_->Dir() + "&user=" + user;
    }
    // As PgCluster::Query, on any database: the first value, "" for none, or "ERROR ...".
    static std::string Sql(const std::string& uri, const std::string& sql) {
        PGconn* conn = PQconnectdb(uri.c_str());
        std::string value = "ERROR " + FirstLineOf(PQerrorMessage(conn));
        if (PQstatus(conn) == CONNECTION_OK) {
            PGresult* result = PQexec(conn, sql.c_str());
            const auto status = PQresultStatus(result);
            value = status == PGRES_TUPLES_OK    ? (PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "")
                    : status == PGRES_COMMAND_OK ? ""
                                                 : "ERROR " + FirstLineOf(PQerrorMessage(conn));
            PQclear(result);
        }
        PQfinish(conn);
        return value;
    }
    static std::string FirstLineOf(const char* text) {
        const std::string line = text ? text : "";
        return line.substr(0, line.find('\n'));
    }
    // How the tables of the database at uri stand: their version, and whether
    // writes has the column eeprom_bytes_written.
    static std::string Version(const std::string& uri) {
        return Sql(uri, "SELECT string_agg(version::text, ',') FROM schema_version");
    }
    static std::string HasEepromBytes(const std::string& uri) {
        return Sql(uri, "SELECT count(*) FROM information_schema.columns WHERE table_name = 'writes'"
                        " AND column_name = 'eeprom_bytes_written'");
    }
    // The roles of the README: the owner of the tables, and a station that may add and read.
    void MakeRoles() {
        for (const char* sql : {"CREATE ROLE kzb_admin LOGIN", "CREATE ROLE station LOGIN"})
            ASSERT_EQ(cluster_->Query(sql), "") << sql;
    }
    // Tables an older version made, given to kzb_admin, who may create in their
    // schema as the owner of the README's database does; the station's grants as
    // the README of that version gave them.
    static void GiveTables(const std::string& uri) {
        for (const char* sql : {"ALTER TABLE writes OWNER TO kzb_admin", "ALTER TABLE serial_numbers OWNER TO kzb_admin",
                                "ALTER TABLE schema_version OWNER TO kzb_admin", "GRANT CREATE ON SCHEMA public TO kzb_admin",
                                "GRANT SELECT, INSERT ON writes, schema_version TO station",
                                "GRANT SELECT, INSERT, UPDATE ON serial_numbers TO station"})
            ASSERT_EQ(Sql(uri, sql), "") << sql;
    }
    long WaitingLocally() {
        std::string error;
        auto local = Opened(OpenRecordStore(dir_ / "local.sqlite", {}), error);
        const auto count = local ? Took(static_cast<SqliteStore*>(local.get())->CountPending(), error) : std::nullopt;
        return count.value_or(-1);
    }

    TempDir dir_;
    std::unique_ptr<PgCluster> cluster_;
    FILE* notices_ = nullptr;
};

TEST_F(PgStoreTest, RecordsReachTheServerWithEveryField) {
    auto store = Open(cluster_->Uri());
    ASSERT_NE(store, nullptr);
    std::vector<WriteRecord> records;
    for (int n = 0; n < 4; ++n) {
        records.push_back(SampleRecord(n, FormatIso8601(*ParseIso8601("2026-12-16T12:04:05.250+09:00") + n)));
        std::string error;
        ASSERT_TRUE(Took(store->Add(records.back()), error)) << error;
    }
    EXPECT_EQ(Rows(), 4);
    EXPECT_EQ(cluster_->Query("SELECT version FROM schema_version"), std::to_string(kRecordsSchemaVersion));
    EXPECT_EQ(cluster_->Query("SELECT eeprom_bytes_written FROM writes WHERE id = '" + records[0].id + "'"), "4096");
    EXPECT_EQ(cluster_->Query("SELECT eeprom_bytes_written IS NULL FROM writes WHERE id = '" + records[1].id + "'"),
              "t");
    EXPECT_EQ(cluster_->Query("SELECT operator FROM writes WHERE id = '" + records[0].id + "'"), "山田 太郎");
    // Who wrote it, as the server saw it: its session's user; over a socket no address.
    EXPECT_EQ(cluster_->Query("SELECT string_agg(DISTINCT server_user, ',') FROM writes"), "postgres");
    EXPECT_EQ(cluster_->Query("SELECT count(*) FROM writes WHERE client_address IS NULL"), "4");
    EXPECT_EQ(cluster_->Query("SELECT started_at = '2026-12-16T03:04:05.250Z' FROM writes WHERE id = '" +
                              records[0].id + "'"),
              "t");
    ExpectExportRoundTrips(*store, records);
    EXPECT_EQ(Notices(), "");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "local.sqlite")) << "no local file while the server takes every record";
}

TEST_F(PgStoreTest, StoppedServerKeepsRecordsLocallyAndARestartedOneGetsEachOnce) {
    const std::string uri = cluster_->Uri() + "&password=s3cret";
    auto store = Open(uri);
    ASSERT_NE(store, nullptr);
    std::string error;
    std::vector<WriteRecord> records;
    for (int n = 0; n < 7; ++n)
        records.push_back(SampleRecord(n, FormatIso8601(*ParseIso8601("2026-12-16T03:00:00Z") + n * 1000)));
    ASSERT_TRUE(Took(store->Add(records[0]), error)) << error;
    ASSERT_TRUE(cluster_->Stop());
    for (int n = 1; n < 5; ++n)
        EXPECT_TRUE(Took(store->Add(records[n]), error)) << "a write never fails for its record: " << error;
    const std::string notices = Notices();
    EXPECT_EQ(std::count(notices.begin(), notices.end(), '\n'), 4) << notices;
    EXPECT_NE(notices.find("waits in " + (dir_ / "local.sqlite")), std::string::npos) << notices;
    EXPECT_EQ(notices.find("s3cret"), std::string::npos) << notices;
    EXPECT_EQ(WaitingLocally(), 4);
    EXPECT_FALSE(Took(store->SyncPending(), error).has_value());
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;

    ASSERT_TRUE(cluster_->Start());
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(Took(store->SyncPending(), error), 4) << error;
    EXPECT_EQ(Took(store->SyncPending(), error), 0) << "a second sync adds nothing";
    EXPECT_EQ(Rows(), 5);
    EXPECT_EQ(WaitingLocally(), 0);

    // Server down again; the next Add that reaches it uploads what waits.
    ASSERT_TRUE(cluster_->Stop());
    EXPECT_TRUE(Took(store->Add(records[5]), error)) << error;
    ASSERT_TRUE(cluster_->Start());
    EXPECT_TRUE(Took(store->Add(records[6]), error)) << error;
    EXPECT_EQ(Rows(), 7);
    EXPECT_EQ(WaitingLocally(), 0);
    ExpectExportRoundTrips(*store, records);
    // Another process syncing the same local file later adds nothing either.
    auto other = Open(cluster_->Uri());
    EXPECT_EQ(Took(other->SyncPending(), error), 0) << error;
    EXPECT_EQ(Rows(), 7);
}

// A store prepared as the write starts (its connection begun) keeps the record
// where the server's state at the end says: a server that came back takes it, one
// that went away leaves it waiting locally.
TEST_F(PgStoreTest, APreparedStoreKeepsTheRecordWhereTheServerIsAtTheEnd) {
    enum Before { NoFile, EmptyFile, OneWaiting }; // the local file as the write starts
    const struct {
        const char* name;
        bool upAtStart, upAtEnd;
        Before before;
        long rows, waiting;
    } cases[] = {
        {"up throughout", true, true, NoFile, 1, 0},
        {"down at the start, back at the end", false, true, NoFile, 1, 0},
        {"up at the start, gone at the end", true, false, NoFile, 0, 1},
        {"the local file there, nothing waiting", true, true, EmptyFile, 1, 0},
        {"a record waiting from before goes up with this one", true, true, OneWaiting, 2, 0},
        {"a record waiting, the server gone at the end", true, false, OneWaiting, 0, 2},
    };
    bool up = true;
    auto serverUp = [&](bool wanted) {
        const bool ok = wanted == up || (wanted ? cluster_->Start() : cluster_->Stop());
        up = wanted;
        return ok;
    };
    long rows = 0;
    int n = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir_ / "local.sqlite");
        std::string error;
        if (c.before == EmptyFile) {
            ASSERT_TRUE(Opened(OpenRecordStore(dir_ / "local.sqlite", {}), error)) << error;
        }
        if (c.before == OneWaiting) {
            ASSERT_TRUE(serverUp(false));
            EXPECT_TRUE(Took(Open(cluster_->Uri())->Add(SampleRecord(n++)), error)) << error;
            ASSERT_EQ(WaitingLocally(), 1);
        }
        ASSERT_TRUE(serverUp(c.upAtStart));
        auto store = Open(cluster_->Uri());
        store->Prepare();
        ASSERT_TRUE(serverUp(c.upAtEnd));
        EXPECT_TRUE(Took(store->Add(SampleRecord(n++)), error)) << error;
        ASSERT_TRUE(serverUp(true));
        EXPECT_EQ(Rows(), rows + c.rows);
        EXPECT_EQ(WaitingLocally(), c.waiting);
        rows = Rows();
    }
}

// A write kept its record on the server; the station's later record of the same
// write (same UUID) waits locally while the server is down: the server keeps the first.
TEST_F(PgStoreTest, ALaterRecordUnderTheSameIdLeavesTheFirst) {
    std::string error;
    const WriteRecord first = SampleRecord(1);
    WriteRecord later = first;
    later.result = "interrupted";
    auto store = Open(cluster_->Uri());
    ASSERT_TRUE(Took(store->Add(first), error)) << error;
    ASSERT_TRUE(cluster_->Stop());
    auto station = Open(cluster_->Uri());
    ASSERT_TRUE(Took(station->Add(later), error)) << error;
    EXPECT_EQ(WaitingLocally(), 1);
    ASSERT_TRUE(cluster_->Start());
    EXPECT_EQ(Took(station->SyncPending(), error), 0) << error;
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(cluster_->Query("SELECT result FROM writes"), first.result);
    ASSERT_TRUE(Took(store->Add(later), error)) << error;
    EXPECT_EQ(cluster_->Query("SELECT result FROM writes"), first.result);
}

// A crash after the upload but before the local mark: the next sync sends the
// record again and the server's key keeps it once.
TEST_F(PgStoreTest, ARecordUploadedTwiceStaysOneRow) {
    std::string error;
    const WriteRecord record = SampleRecord(1);
    {
        auto local = Opened(OpenRecordStore(dir_ / "local.sqlite", {}), error);
        ASSERT_TRUE(Took(static_cast<SqliteStore*>(local.get())->AddPending(record, ServerKey(cluster_->Uri())), error)) << error;
    }
    auto store = Open(cluster_->Uri());
    ASSERT_TRUE(Took(store->Add(record), error)) << error;
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(WaitingLocally(), 0);
    EXPECT_EQ(Took(store->SyncPending(), error), 0) << error;
    EXPECT_EQ(Rows(), 1);
}

TEST_F(PgStoreTest, ARoleWithInsertAndSelectOnlyAddsToTablesMadeBefore) {
    std::string made;
    ASSERT_EQ(Took(Open(cluster_->Uri())->ReserveSerialNumber(1), made), 1) << made; // makes the tables
    for (const char* sql : {"CREATE ROLE station LOGIN", "REVOKE CREATE ON SCHEMA public FROM PUBLIC",
                            "GRANT SELECT, INSERT ON writes TO station", "GRANT SELECT ON schema_version TO station",
                            "GRANT EXECUTE ON FUNCTION kzb_reserve_serial(bigint, jsonb) TO station"})
        ASSERT_EQ(cluster_->Query(sql), "") << sql;
    auto store = Open(cluster_->Uri("station"));
    std::string error;
    EXPECT_TRUE(Took(store->Add(SampleRecord(0)), error)) << error;
    EXPECT_EQ(Took(store->ReserveSerialNumber(1), error), 2) << error;
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(Notices(), "");
}

TEST_F(PgStoreTest, TwoProcessesAtOnceLoseNothingAndNeverShareASerialNumber) {
    constexpr int kEach = 100;
    const std::string uri = cluster_->Uri();
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        const pid_t pid = fork();
        if (pid == 0) {
            StoreOptions options;
            options.localPath = dir_ / ("local-" + std::to_string(p) + ".sqlite");
            std::string error;
            auto store = Opened(OpenRecordStore(uri, options), error);
            FILE* numbers = std::fopen((dir_ / ("serials-" + std::to_string(p))).c_str(), "w");
            int failures = 0;
            for (int i = 0; i < kEach; ++i) {
                failures += Took(store->Add(SampleRecord(i)), error) ? 0 : 1;
                const auto serial = Took(store->ReserveSerialNumber(1000), error);
                serial ? (void)std::fprintf(numbers, "%lld\n", static_cast<long long>(*serial)) : (void)++failures;
            }
            std::fclose(numbers);
            // A record that went to the local file instead would be a loss here.
            _exit(failures == 0 && !std::filesystem::exists(options.localPath) ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(Rows(), 2 * kEach);
    EXPECT_EQ(cluster_->Query("SELECT count(DISTINCT id) FROM writes"), std::to_string(2 * kEach));
    std::set<long long> serials;
    for (int p = 0; p < 2; ++p) {
        std::istringstream in(ReadFile(dir_ / ("serials-" + std::to_string(p))).value_or(""));
        for (long long n; in >> n;)
            EXPECT_TRUE(serials.insert(n).second) << n << " handed out twice";
    }
    EXPECT_EQ(serials.size(), 2u * kEach);
    EXPECT_EQ(*serials.begin(), 1000);
    EXPECT_EQ(*serials.rbegin(), 1000 + 2 * kEach - 1);
}

// A sync broken part-way: the server refuses one record for its content (a rule
// the database keeps) and goes away at another. Every record that did not reach
// the server still waits; the refused one is set aside with the server's reason
// and never offered again; the others go on once the server is back.
TEST_F(PgStoreTest, ASyncBrokenPartWayLeavesEveryRecordThatDidNotArriveWaiting) {
    std::string error;
    ASSERT_EQ(Took(Open(cluster_->Uri())->ReserveSerialNumber(1), error), 1) << error; // makes the tables
    const std::string server = ServerKey(cluster_->Uri());
    std::vector<WriteRecord> records;
    {
        auto local = Opened(OpenRecordStore(dir_ / "local.sqlite", {}), error);
        auto* spool = static_cast<SqliteStore*>(local.get());
        for (int n = 0; n < 7; ++n) {
            records.push_back(SampleRecord(n, FormatIso8601(*ParseIso8601("2026-12-16T03:00:00Z") + n * 1000)));
            if (n == 1)
                records[n].operatorName = "\x8e\x52\x93\x63"; // Shift-JIS, as an older version kept it
            if (n == 2)
                records[n].station = "refused";
            ASSERT_TRUE(Took(spool->AddPending(records[n], server), error)) << error;
        }
    }
    // A hand-edited time, checked as it is read back (PostgreSQL would take "yesterday").
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir_ / "local.sqlite").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, ("UPDATE writes SET started_at = 'yesterday' WHERE id = '" + records[3].id + "'").c_str(),
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    ASSERT_EQ(cluster_->Query("ALTER TABLE writes ADD CONSTRAINT no_refused CHECK (station <> 'refused')"), "");
    // The server's session ends as record 5 arrives: the sync stops there.
    ASSERT_EQ(cluster_->Query("CREATE FUNCTION drop_at() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                              " IF NEW.id = '" + records[5].id + "' THEN PERFORM pg_terminate_backend(pg_backend_pid());"
                              " END IF; RETURN NEW; END $$"),
              "");
    ASSERT_EQ(cluster_->Query("CREATE TRIGGER drop_at BEFORE INSERT ON writes FOR EACH ROW EXECUTE FUNCTION drop_at()"),
              "");
    auto store = Open(cluster_->Uri());
    EXPECT_FALSE(Took(store->SyncPending(), error).has_value()) << "the server went away part-way";
    EXPECT_NE(error.find("2 record(s) uploaded before"), std::string::npos) << error;
    ASSERT_TRUE(cluster_->Stop());
    // Oldest first; "yesterday" sorts last: 0 went, 1 and 2 refused, 4 went, the
    // server went away at 5; 5, 6 and 3 were never taken.
    EXPECT_EQ(WaitingLocally(), 5) << "1 and 2 set aside, 3, 5 and 6 waiting";
    std::vector<SetAsideRecord> setAside;
    ASSERT_TRUE(TookInto(store->SetAside(), setAside, error)) << error;
    std::map<std::string, std::string> reasons;
    for (const auto& r : setAside)
        reasons[r.id] = r.reason;
    ASSERT_EQ(reasons.size(), 2u);
    EXPECT_NE(reasons[records[1].id].find("UTF8"), std::string::npos) << reasons[records[1].id];
    EXPECT_NE(reasons[records[2].id].find("no_refused"), std::string::npos) << reasons[records[2].id];

    ASSERT_TRUE(cluster_->Start());
    EXPECT_EQ(cluster_->Query("SELECT count(*) FROM writes WHERE id IN ('" + records[0].id + "', '" + records[4].id +
                              "')"),
              "2");
    EXPECT_EQ(Rows(), 2) << "only the records that went are on the server";
    ASSERT_EQ(cluster_->Query("DROP TRIGGER drop_at ON writes"), "");
    EXPECT_EQ(Took(Open(cluster_->Uri())->SyncPending(), error), 2) << error;
    EXPECT_EQ(Rows(), 4);
    EXPECT_EQ(Took(Open(cluster_->Uri())->SyncPending(), error), 0) << "the records set aside are not offered again";
    EXPECT_EQ(Rows(), 4);
    EXPECT_EQ(WaitingLocally(), 3) << "the records set aside stay in the local file";
    ASSERT_TRUE(TookInto(Open(cluster_->Uri())->SetAside(), setAside, error)) << error;
    reasons.clear();
    for (const auto& r : setAside)
        reasons[r.id] = r.reason;
    ASSERT_EQ(reasons.size(), 3u);
    EXPECT_NE(reasons[records[3].id].find("\"yesterday\""), std::string::npos) << reasons[records[3].id];
    EXPECT_EQ(Notices(), "");
}

// Each waiting record goes to the server it was meant for, never to another that
// the next write names.
TEST_F(PgStoreTest, AWaitingRecordGoesOnlyToItsOwnServer) {
    ASSERT_EQ(cluster_->Query("CREATE DATABASE other"), "");
    const std::string a = cluster_->Uri() + "&password=a-secret";
    const std::string b = "postgresql:///other?host=" + cluster_->Dir() + "&user=postgres";
    std::string error;
    const WriteRecord forA = SampleRecord(1), forB = SampleRecord(2);
    {
        auto local = Opened(OpenRecordStore(dir_ / "local.sqlite", {}), error);
        ASSERT_TRUE(Took(static_cast<SqliteStore*>(local.get())->AddPending(forA, ServerKey(a)), error)) << error;
    }
    ASSERT_TRUE(Took(Open(b)->Add(forB), error)) << error;
    EXPECT_EQ(WaitingLocally(), 1) << "the record for A waits for A";
    EXPECT_EQ(Took(Open(b)->SyncPending(), error), 0) << error;
    EXPECT_EQ(WaitingLocally(), 1);
    // A, named now without its password (kept in ~/.pgpass, say), is the same server.
    EXPECT_EQ(Took(Open(cluster_->Uri())->SyncPending(), error), 1) << error;
    EXPECT_EQ(WaitingLocally(), 0);
    EXPECT_EQ(cluster_->Query("SELECT id FROM writes"), forA.id) << "A has its own record only";
    PGconn* other = PQconnectdb(b.c_str());
    PGresult* rows = PQexec(other, "SELECT string_agg(id::text, ',') FROM writes");
    EXPECT_EQ(std::string(PQgetvalue(rows, 0, 0)), forB.id);
    PQclear(rows);
    PQfinish(other);
}

// A record whose server was reached as the write began and was gone at its end
// knows the server by its own identity: it goes up with any spelling that reaches
// the same server (here through a link to its socket folder). One filed while the
// server was never reached knows only the names libpq resolved, and goes up by them.
TEST_F(PgStoreTest, ARecordKnowsTheServerItHadReachedUnderAnySpelling) {
    const std::string link = dir_ / "socket-link";
    ASSERT_EQ(symlink(cluster_->Dir().c_str(), link.c_str()), 0);
    const std::string direct = cluster_->Uri();
    const std::string linked = "postgresql://postgres@/kzb?host=" + link;
    std::string error;
    const WriteRecord reached = SampleRecord(1), never = SampleRecord(2);
    {
        auto store = Open(direct);
        store->Prepare();
        ASSERT_TRUE(cluster_->Stop());
        ASSERT_TRUE(Took(store->Add(reached), error)) << error;
    }
    ASSERT_TRUE(Took(Open(direct)->Add(never), error)) << error;
    EXPECT_EQ(WaitingLocally(), 2);
    ASSERT_TRUE(cluster_->Start());
    EXPECT_EQ(Took(Open(linked)->SyncPending(), error), 1) << error;
    EXPECT_EQ(cluster_->Query("SELECT id FROM writes"), reached.id);
    EXPECT_EQ(Took(Open(direct)->SyncPending(), error), 1) << error;
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(WaitingLocally(), 0);
}

// A local file an older version left: its records wait under the text of the URI
// they were meant for, and go up to the server that text names now.
TEST_F(PgStoreTest, RecordsWaitingUnderAnOlderKeyGoUp) {
    std::string error;
    const WriteRecord old = SampleRecord(1);
    {
        auto local = Opened(OpenRecordStore(dir_ / "local.sqlite", {}), error);
        ASSERT_TRUE(Took(static_cast<SqliteStore*>(local.get())->AddPending(old, cluster_->Uri()), error)) << error;
        ASSERT_TRUE(Took(static_cast<SqliteStore*>(local.get())
                             ->AddPending(SampleRecord(2), "postgresql:///elsewhere?host=" + cluster_->Dir()),
                         error))
            << error;
    }
    EXPECT_EQ(Took(Open("postgresql://postgres@/kzb?host=" + cluster_->Dir())->SyncPending(), error), 1) << error;
    EXPECT_EQ(cluster_->Query("SELECT id FROM writes"), old.id);
    EXPECT_EQ(WaitingLocally(), 1) << "the one meant for another database still waits";
}

// The server restarted while the write ran: the record at the end reaches it on a
// fresh connection instead of waiting locally.
TEST_F(PgStoreTest, AServerRestartedDuringTheWriteTakesTheRecord) {
    auto store = Open(cluster_->Uri());
    store->Prepare();
    std::string error;
    ASSERT_TRUE(Took(store->Add(SampleRecord(0)), error)) << error;
    for (const char* mode : {"fast", "immediate"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(cluster_->Stop(mode) && cluster_->Start());
        EXPECT_TRUE(Took(store->Add(SampleRecord(1)), error)) << error;
        EXPECT_EQ(WaitingLocally(), 0) << Notices();
    }
    EXPECT_EQ(Rows(), 3);
}

// A record the server refuses for its content is kept locally, set aside at once:
// it never holds up the records after it.
TEST_F(PgStoreTest, ARecordRefusedForItsContentIsSetAsideAndTheNextOnesGoOn) {
    std::string error;
    auto store = Open(cluster_->Uri());
    ASSERT_TRUE(Took(store->Add(SampleRecord(0)), error)) << error;
    ASSERT_EQ(cluster_->Query("ALTER TABLE writes ADD CONSTRAINT no_refused CHECK (station <> 'refused')"), "");
    WriteRecord refused = SampleRecord(1);
    refused.station = "refused";
    EXPECT_TRUE(Took(store->Add(refused), error)) << "kept locally: " << error;
    EXPECT_NE(Notices().find("set aside"), std::string::npos) << Notices();
    for (int n = 2; n < 5; ++n)
        EXPECT_TRUE(Took(store->Add(SampleRecord(n)), error)) << error;
    EXPECT_EQ(Rows(), 4);
    const std::string notices = Notices();
    EXPECT_EQ(std::count(notices.begin(), notices.end(), '\n'), 1) << "said once, not by every write: " << notices;
    std::vector<SetAsideRecord> setAside;
    ASSERT_TRUE(TookInto(store->SetAside(), setAside, error)) << error;
    ASSERT_EQ(setAside.size(), 1u);
    EXPECT_EQ(setAside[0].id, refused.id);
    EXPECT_NE(setAside[0].reason.find("no_refused"), std::string::npos) << setAside[0].reason;
}

TEST_F(PgStoreTest, EepromBytesWrittenIsExportedAsKept) {
    auto store = Open(cluster_->Uri());
    ASSERT_NE(store, nullptr);
    const auto records = AddEepromBytesCases(*store);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(cluster_->Query("SELECT eeprom_bytes_written FROM writes WHERE id = '" + records.back().id + "'"),
              "1099511627776");
    EXPECT_EQ(cluster_->Query("SELECT format_type(atttypid, atttypmod) FROM pg_attribute"
                              " WHERE attrelid = 'writes'::regclass AND attname = 'eeprom_bytes_written'"),
              "bigint");
}

// Tables of version 1 owned by the role the README makes for it: its first write
// with this program adds the column, and the records there, and one waiting in a
// local file of version 1, keep NULL in it.
TEST_F(PgStoreTest, TablesOfVersionOneAreUpdatedByTheirOwner) {
    MakeRoles();
    WriteRecord old = SampleRecord(1, "2026-12-01T08:00:00Z"), waiting = SampleRecord(3, "2026-12-01T09:00:00Z");
    ASSERT_FALSE(old.eepromBytesWritten || waiting.eepromBytesWritten);
    version_one::MakeDatabase(cluster_->Uri(), {old});
    GiveTables(cluster_->Uri());
    const std::string owner = cluster_->Uri("kzb_admin");
    version_one::MakeSqliteFile(dir_ / "local.sqlite", {waiting}, {ServerKey(owner)});
    ASSERT_EQ(Version(owner), "1");
    ASSERT_EQ(HasEepromBytes(owner), "0");

    auto store = Open(owner);
    WriteRecord fresh = SampleRecord(4, "2026-12-01T10:00:00Z");
    fresh.eepromBytesWritten = 4096;
    std::string error;
    ASSERT_TRUE(Took(store->Add(fresh), error)) << error;
    EXPECT_EQ(Version(owner), std::to_string(kRecordsSchemaVersion));
    EXPECT_EQ(HasEepromBytes(owner), "1");
    EXPECT_EQ(Rows(), 3);
    EXPECT_EQ(WaitingLocally(), 0);
    EXPECT_EQ(cluster_->Query("SELECT string_agg(coalesce(eeprom_bytes_written::text, 'NULL'), ',' ORDER BY started_at)"
                              " FROM writes"),
              "NULL,NULL,4096");
    const std::string notices = Notices();
    EXPECT_NE(notices.find("1 waiting record(s) uploaded"), std::string::npos) << notices;
    EXPECT_EQ(notices.find("not kept"), std::string::npos) << notices;
    ExpectExportRoundTrips(*store, {old, waiting, fresh});

    // The station's role, granted as the README says before the update, keeps the value too.
    WriteRecord fromStation = SampleRecord(6, "2026-12-01T11:00:00Z");
    ASSERT_TRUE(Took(Open(cluster_->Uri("station"))->Add(fromStation), error)) << error;
    EXPECT_EQ(cluster_->Query("SELECT eeprom_bytes_written FROM writes WHERE id = '" + fromStation.id + "'"), "4096");
    EXPECT_EQ(Notices(), notices);
}

// Processes of the owner meeting tables of version 1 at the same moment: every
// record arrives (none waits locally), the column is added once.
TEST_F(PgStoreTest, ProcessesMeetingTablesOfVersionOneAtOnceLoseNothing) {
    constexpr int kRounds = 3, kProcesses = 3;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        version_one::MakeDatabase(cluster_->Uri(), {});
        EXPECT_TRUE(AllAtOnce(kProcesses, [&](int p) {
            StoreOptions options;
            options.localPath = dir_ / ("local-" + std::to_string(round) + "-" + std::to_string(p) + ".sqlite");
            options.notices = nullptr;
            WriteRecord record = SampleRecord(p);
            record.eepromBytesWritten = 4096 + p;
            std::string error;
            auto store = Opened(OpenRecordStore(cluster_->Uri(), options), error);
            const bool ok = store && Took(store->Add(record), error) && !std::filesystem::exists(options.localPath);
            if (!ok)
                std::fprintf(stderr, "process %d: %s\n", p, error.c_str());
            return ok;
        }));
        EXPECT_EQ(Version(cluster_->Uri()), std::to_string(kRecordsSchemaVersion));
        EXPECT_EQ(HasEepromBytes(cluster_->Uri()), "1");
        EXPECT_EQ(Rows(), kProcesses);
        EXPECT_EQ(cluster_->Query("SELECT count(*) FROM writes WHERE eeprom_bytes_written >= 4096"),
                  std::to_string(kProcesses));
        ASSERT_EQ(cluster_->Query("DROP TABLE writes, serial_numbers, schema_version"), "");
    }
}

// Tables of version 1 that this session may not update: the records still go
// there, the new record's and one waiting locally, without the column; one
// notice in the process says so. Once the owner has run --records-sync, the
// value is kept.
TEST_F(PgStoreTest, TablesOfVersionOneTakeTheRecordsOfARoleThatCannotUpdateThem) {
    const struct {
        const char* name;
        const char* user;
        bool refusedByTheDatabase; // an event trigger refuses every change of the tables
        const char* notice;        // the one line said
    } cases[] = {
        {"a station's role, SELECT and INSERT only", "station", false,
         "kzbwriter: the records server's tables are of version 1: eeprom_bytes_written, server_user, client_address "
         "are not kept there until their owner runs kzbwriter --records-sync once\n"},
        {"the owner, the database refusing the update", "kzb_admin", true,
         "kzbwriter: the records server's tables are of version 1 and could not be updated (ERROR:  no changes to "
         "the tables now): eeprom_bytes_written, server_user, client_address are not kept there\n"},
    };
    MakeRoles();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string db = "v1_" + std::to_string(n);
        ASSERT_EQ(cluster_->Query("CREATE DATABASE " + db), "");
        const WriteRecord old = SampleRecord(1, "2026-12-01T08:00:00Z"), waiting = SampleRecord(3, "2026-12-01T09:00:00Z");
        version_one::MakeDatabase(DbUri(db), {old});
        GiveTables(DbUri(db));
        if (c.refusedByTheDatabase) {
            ASSERT_EQ(Sql(DbUri(db), "CREATE FUNCTION no_ddl() RETURNS event_trigger LANGUAGE plpgsql AS $$ BEGIN"
                                     " RAISE EXCEPTION 'no changes to the tables now'; END $$;"
                                     " CREATE EVENT TRIGGER no_ddl ON ddl_command_start EXECUTE FUNCTION no_ddl()"),
                      "");
        }
        const std::string uri = DbUri(db, c.user);
        std::filesystem::remove(dir_ / "local.sqlite");
        version_one::MakeSqliteFile(dir_ / "local.sqlite", {waiting}, {ServerKey(uri)});
        const std::string before = Notices();

        std::vector<WriteRecord> records;
        std::string error;
        for (int i = 0; i < 3; ++i) {
            // A store for each write, as a batch or a station opens them, in one process.
            records.push_back(SampleRecord(2 * i, "2026-12-01T1" + std::to_string(i) + ":00:00Z"));
            ASSERT_TRUE(records.back().eepromBytesWritten);
            ASSERT_TRUE(Took(Open(uri)->Add(records.back()), error)) << error;
        }
        EXPECT_EQ(Took(Open(uri)->SyncPending(), error), 0) << error;
        EXPECT_EQ(Sql(uri, "SELECT count(*) FROM writes"), "5");
        EXPECT_EQ(WaitingLocally(), 0) << "the record waiting locally went up";
        EXPECT_EQ(Version(uri), "1");
        EXPECT_EQ(HasEepromBytes(uri), "0");
        const std::string said = Notices().substr(before.size());
        EXPECT_NE(said.find(c.notice), std::string::npos) << said;
        EXPECT_EQ(said.find("not kept"), said.rfind("not kept")) << "said once: " << said;
        EXPECT_NE(said.find("1 waiting record(s) uploaded"), std::string::npos) << said;
        // The export reads the columns there are; the value was not kept.
        std::vector<WriteRecord> kept = {old, waiting};
        for (WriteRecord r : records) {
            r.eepromBytesWritten.reset();
            kept.push_back(r);
        }
        ExpectExportRoundTrips(*Open(uri), kept);

        // The owner runs --records-sync once (the rule that refused it gone): from then on the value is kept.
        if (c.refusedByTheDatabase) {
            ASSERT_EQ(Sql(DbUri(db), "DROP EVENT TRIGGER no_ddl"), "");
        }
        EXPECT_EQ(Took(Open(DbUri(db, "kzb_admin"))->SyncPending(), error), 0) << error;
        EXPECT_EQ(Version(uri), std::to_string(kRecordsSchemaVersion));
        WriteRecord later = SampleRecord(8, "2026-12-01T15:00:00Z");
        ASSERT_TRUE(Took(Open(uri)->Add(later), error)) << error;
        EXPECT_EQ(Sql(uri, "SELECT eeprom_bytes_written FROM writes WHERE id = '" + later.id + "'"), "4096");
        ++n;
    }
}

// The line's roles as the README makes them: the owner's database, its tables made
// by the owner's first run, the stations' grants. A station draws numbers, and can
// neither set the counter back nor say who wrote a record: the server says so.
TEST_F(PgStoreTest, AStationsRoleDrawsNumbersButCannotSetThemAndTheServerSaysWhoWrote) {
    for (const char* sql : {"CREATE ROLE kzb_admin LOGIN", "CREATE ROLE kzb_station LOGIN",
                            "CREATE DATABASE kzb_records OWNER kzb_admin"})
        ASSERT_EQ(cluster_->Query(sql), "") << sql;
    const std::string owner = DbUri("kzb_records", "kzb_admin"), station = DbUri("kzb_records", "kzb_station");
    std::string error;
    ASSERT_EQ(Took(Open(owner)->SyncPending(), error), 0) << error; // makes the tables
    for (const char* sql : {"GRANT SELECT, INSERT ON writes TO kzb_station", "GRANT SELECT ON schema_version TO kzb_station",
                            "GRANT EXECUTE ON FUNCTION kzb_reserve_serial(bigint, jsonb) TO kzb_station"})
        ASSERT_EQ(Sql(owner, sql), "") << sql;

    auto store = Open(station);
    EXPECT_EQ(Took(store->ReserveSerialNumber(100000), error), 100000) << error;
    EXPECT_EQ(Took(store->ReserveSerialNumber(100000), error), 100001) << error;
    const struct {
        const char* sql;
    } refused[] = {
        {"UPDATE serial_numbers SET next_serial = 100000"},
        {"DELETE FROM serial_numbers"},
        {"INSERT INTO serial_numbers VALUES (2, 1)"},
        {"TRUNCATE serial_numbers"},
        {"UPDATE writes SET serial_number = 5"},
        {"DELETE FROM writes"},
        {"INSERT INTO serial_reservations (id, serial_number) VALUES (gen_random_uuid(), 7)"},
        {"UPDATE schema_version SET version = 1"},
    };
    for (const auto& r : refused)
        EXPECT_EQ(Sql(station, r.sql).rfind("ERROR", 0), 0u) << r.sql;
    // A temporary table of the station's own cannot stand in for the counter.
    EXPECT_EQ(Sql(station, "CREATE TEMP TABLE serial_numbers (id integer PRIMARY KEY, next_serial bigint);"
                           " INSERT INTO serial_numbers VALUES (1, 5); SELECT kzb_reserve_serial(1, NULL)"),
              "100002");
    EXPECT_EQ(Took(store->ReserveSerialNumber(1), error), 100003) << error;

    // A record as the station adds it, and one it inserts itself claiming another's name.
    ASSERT_TRUE(Took(store->Add(SampleRecord(0)), error)) << error;
    const std::string forged = SampleRecord(1).id;
    EXPECT_EQ(Sql(station, "INSERT INTO writes SELECT * FROM jsonb_populate_record(NULL::writes, (SELECT"
                           " to_jsonb(w) FROM writes w LIMIT 1) || jsonb_build_object('id', '" + forged +
                           "', 'server_user', 'kzb_admin', 'client_address', '10.0.0.1'))"),
              "");
    EXPECT_EQ(Sql(owner, "SELECT string_agg(DISTINCT server_user, ',') FROM writes"), "kzb_station");
    EXPECT_EQ(Sql(owner, "SELECT count(*) FROM writes WHERE client_address IS NULL"), "2") << "a socket has no address";
}

// A number is in a record from the moment it was reserved: the provisional record
// the reservation keeps names it, as interrupted; the write's own record takes its
// place and keeps the number, whatever it says; a later one (the station's) leaves
// that as it is. So on a station's role too, through the owner's function.
TEST_F(PgStoreTest, AReservedNumberIsInARecordUntilTheWritesOwnRecordTakesItsPlace) {
    std::string error;
    ASSERT_EQ(Took(Open(cluster_->Uri())->SyncPending(), error), 0) << error; // makes the tables
    for (const char* sql : {"CREATE ROLE station LOGIN", "GRANT SELECT, INSERT ON writes TO station",
                            "GRANT SELECT ON schema_version TO station",
                            "GRANT EXECUTE ON FUNCTION kzb_reserve_serial(bigint, jsonb) TO station"})
        ASSERT_EQ(cluster_->Query(sql), "") << sql;
    for (const char* user : {"postgres", "station"}) {
        SCOPED_TRACE(user);
        auto store = Open(cluster_->Uri(user));
        WriteRecord provisional = SampleRecord(0);
        provisional.result = "interrupted";
        provisional.exitStatus = 137;
        provisional.serialNumber.reset();
        const auto number = Took(store->ReserveSerialNumber(500, &provisional), error);
        ASSERT_TRUE(number) << error;
        const std::string row = "FROM writes WHERE id = '" + provisional.id + "'";
        EXPECT_EQ(cluster_->Query("SELECT result || ' ' || exit_status || ' ' || serial_number " + row),
                  "interrupted 137 " + std::to_string(*number));
        EXPECT_EQ(cluster_->Query("SELECT server_user " + row), user);
        WriteRecord own = provisional;
        own.result = "success";
        own.exitStatus = 0;
        own.serialNumber = 1; // whatever it says, the number reserved stays
        ASSERT_TRUE(Took(store->Add(own), error)) << error;
        EXPECT_EQ(cluster_->Query("SELECT count(*) " + row), "1");
        EXPECT_EQ(cluster_->Query("SELECT result || ' ' || exit_status || ' ' || serial_number " + row),
                  "success 0 " + std::to_string(*number));
        WriteRecord later = own;
        later.result = "interrupted";
        later.serialNumber.reset();
        ASSERT_TRUE(Took(Open(cluster_->Uri(user))->Add(later), error)) << error;
        EXPECT_EQ(cluster_->Query("SELECT result || ' ' || serial_number " + row), "success " + std::to_string(*number));
    }
    EXPECT_EQ(Notices(), "");
}

// Tables of version 2, with the grants the README gave then (the stations could
// change the counter): their owner's first run brings them to version 3; from then
// on the stations draw numbers and change the counter no more.
TEST_F(PgStoreTest, TablesOfVersionTwoAreUpdatedByTheirOwnerAndTheStationsOnlyDrawFromThen) {
    MakeRoles();
    version_one::MakeDatabase(cluster_->Uri(), {SampleRecord(1, "2026-12-01T08:00:00Z")});
    ASSERT_EQ(cluster_->Query("ALTER TABLE writes ADD COLUMN eeprom_bytes_written bigint;"
                              " INSERT INTO serial_numbers VALUES (1, 700); UPDATE schema_version SET version = 2"),
              "");
    GiveTables(cluster_->Uri());
    const std::string owner = cluster_->Uri("kzb_admin"), station = cluster_->Uri("station");
    std::string error;
    EXPECT_EQ(Took(Open(station)->ReserveSerialNumber(1), error), 700) << "as before the update: " << error;
    ASSERT_TRUE(Took(Open(station)->Add(SampleRecord(3)), error)) << error;
    EXPECT_NE(Notices().find("tables are of version 2: server_user, client_address are not kept there"),
              std::string::npos)
        << Notices();
    ASSERT_EQ(Took(Open(owner)->SyncPending(), error), 0) << error;
    EXPECT_EQ(Version(owner), std::to_string(kRecordsSchemaVersion));
    EXPECT_EQ(Sql(station, "UPDATE serial_numbers SET next_serial = 100").rfind("ERROR", 0), 0u);
    EXPECT_EQ(Took(Open(station)->ReserveSerialNumber(1), error), 701) << error;
    WriteRecord fresh = SampleRecord(2);
    ASSERT_TRUE(Took(Open(station)->Add(fresh), error)) << error;
    EXPECT_EQ(cluster_->Query("SELECT server_user FROM writes WHERE id = '" + fresh.id + "'"), "station");
    EXPECT_EQ(Rows(), 3);
}

// Tables newer than the program are not written into: the record waits locally.
TEST_F(PgStoreTest, ANewerDatabaseIsRefused) {
    std::string error;
    ASSERT_EQ(Took(Open(cluster_->Uri())->ReserveSerialNumber(1), error), 1) << error; // makes the tables
    const std::string newer = std::to_string(kRecordsSchemaVersion + 1);
    ASSERT_EQ(cluster_->Query("UPDATE schema_version SET version = " + newer), "");
    auto store = Open(cluster_->Uri());
    EXPECT_TRUE(Took(store->Add(SampleRecord(0)), error)) << "kept locally: " << error;
    const std::string refusal = "has schema version " + newer + ", newer than this program's " +
                                std::to_string(kRecordsSchemaVersion) + "; update kzbwriter";
    EXPECT_NE(Notices().find(refusal), std::string::npos) << Notices();
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(WaitingLocally(), 1);
    error.clear();
    EXPECT_FALSE(Took(store->SyncPending(), error).has_value());
    EXPECT_NE(error.find(refusal), std::string::npos) << error;
    error.clear();
    EXPECT_EQ(Capture([&](FILE* f) { return !Took(store->Export(ExportFormat::Csv, "", f), error); }), "");
    EXPECT_NE(error.find(refusal), std::string::npos) << error;
    EXPECT_EQ(Version(cluster_->Uri()), newer);
}

TEST_F(PgStoreTest, SinceFiltersOnTheServerToo) {
    auto store = Open(cluster_->Uri());
    const WriteRecord early = SampleRecord(0, "2026-12-15T23:00:00Z");
    const WriteRecord late = SampleRecord(1, "2026-12-16T08:30:00+09:00");
    std::string error;
    ASSERT_TRUE(Took(store->Add(early), error) && Took(store->Add(late), error)) << error;
    EXPECT_EQ(ExportedIds(*store, "2026-12-15T23:30:00Z"), std::vector<std::string>{late.id});
    EXPECT_EQ(ExportedIds(*store, "2026-12-15").size(), 2u);
    EXPECT_EQ(ExportedIds(*store, "2026-12-16").size(), 0u);
}

} // namespace
