// The records store in a local SQLite file: every field survives the export, the
// --since filter, the default location, several processes at once, serial numbers.
#include <algorithm>
#include <gtest/gtest.h>
#include <fstream>
#include <map>
#include <pwd.h>
#include <set>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "record_samples.h"
#include "record_store.h"
#include "sqlite_store.h"
#include "result_codes.h"
#include "at_once.h"
#include "temp_dir.h"
#include "version_one.h"

namespace {

std::unique_ptr<RecordStore> Open(const std::string& location) {
    std::string error;
    auto store = Opened(OpenRecordStore(location, {}), error);
    EXPECT_NE(store, nullptr) << error;
    return store;
}

// The first value of a query on the file, read by SQLite itself: "NULL" for
// NULL, "" for no row, "ERROR ..." when the query fails.
std::string FileValue(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string value;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        value = "ERROR opening";
    } else {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            value = std::string("ERROR ") + sqlite3_errmsg(db);
        else if (const int rc = sqlite3_step(stmt); rc == SQLITE_ROW)
            value = sqlite3_column_type(stmt, 0) == SQLITE_NULL
                        ? "NULL"
                        : reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        else if (rc != SQLITE_DONE)
            value = std::string("ERROR ") + sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return value;
}

constexpr const char kHasEepromBytes[] =
    "SELECT count(*) FROM pragma_table_info('writes') WHERE name = 'eeprom_bytes_written'";
constexpr const char kVersions[] = "SELECT group_concat(version) FROM schema_version";

TEST(SqliteStore, ExportGivesBackEveryFieldInCsvAndJson) {
    TempDir dir;
    auto store = Open(dir / "records.sqlite");
    ASSERT_NE(store, nullptr);
    std::vector<WriteRecord> records;
    for (int n = 0; n < 4; ++n) {
        records.push_back(SampleRecord(n, FormatIso8601(*ParseIso8601("2026-12-16T03:04:05.250Z") + n * 1000)));
        std::string error;
        ASSERT_TRUE(Took(store->Add(records.back()), error)) << error;
    }
    ExpectExportRoundTrips(*store, records);
    // The same record twice (same UUID) stays one row; a later one under the same
    // UUID (a station's record of a write that kept its own) leaves the first as it was.
    std::string error;
    ASSERT_TRUE(Took(store->Add(records[0]), error)) << error;
    WriteRecord later = records[1];
    later.result = "interrupted";
    later.exitStatus = 143;
    ASSERT_TRUE(Took(store->Add(later), error)) << error;
    ExpectExportRoundTrips(*store, records);
}

TEST(SqliteStore, AnEmptyExportStillNamesTheColumns) {
    TempDir dir;
    auto store = Open(dir / "records.sqlite");
    ASSERT_NE(store, nullptr);
    const auto rows = ParseCsv(ExportText(*store, ExportFormat::Csv));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].front(), "id");
    EXPECT_EQ(ExportText(*store, ExportFormat::Json), "");
}

TEST(SqliteStore, SinceKeepsTheRecordsStartedFromThatMoment) {
    TempDir dir;
    auto store = Open(dir / "records.sqlite");
    ASSERT_NE(store, nullptr);
    const char* times[] = {"2026-12-15T23:59:59.999Z", "2026-12-16T00:00:00Z", "2026-12-16T09:00:00+09:00",
                           "2026-12-17T12:00:00Z"};
    std::vector<std::string> ids;
    for (int n = 0; n < 4; ++n) {
        const WriteRecord r = SampleRecord(n, times[n]);
        ids.push_back(r.id);
        std::string error;
        ASSERT_TRUE(Took(store->Add(r), error)) << error;
    }
    const struct {
        const char* since;
        std::vector<int> kept;
    } cases[] = {
        {"", {0, 1, 2, 3}},
        {"2026-12-16", {1, 2, 3}},
        {"2026-12-16T09:00+09:00", {1, 2, 3}},
        {"2026-12-16 00:00:00.001", {3}},
        {"2026-12-15T23:59:59.999Z", {0, 1, 2, 3}},
        {"2026-12-18", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.since);
        std::vector<std::string> want;
        for (int k : c.kept)
            want.push_back(ids[k]);
        auto got = ExportedIds(*store, c.since);
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
    }
    for (const char* bad : {"16/12/2026", "2026-13-01", "2026-02-30", "2026-12-16T25:00", "yesterday"}) {
        std::string error;
        Capture([&](FILE* f) { return !Took(store->Export(ExportFormat::Csv, bad, f), error); });
        EXPECT_NE(error.find("--since"), std::string::npos) << bad << ": " << error;
    }
}

TEST(SqliteStore, RefusesRecordsWithoutUuidOrTime) {
    TempDir dir;
    auto store = Open(dir / "records.sqlite");
    ASSERT_NE(store, nullptr);
    WriteRecord noId = SampleRecord(0);
    noId.id = "board-1";
    WriteRecord noTime = SampleRecord(0);
    noTime.finishedAt = "";
    for (const WriteRecord& r : {noId, noTime}) {
        std::string error;
        EXPECT_FALSE(Took(store->Add(r), error));
        EXPECT_NE(error, "");
    }
    EXPECT_EQ(ExportedIds(*store, "").size(), 0u);
}

TEST(SqliteStore, LocationComesFromTheOptionThenKzbRecordsThenXdgStateHome) {
    TempDir dir;
    const std::string home = dir / "home";
    const std::string state = dir / "state";
    const struct {
        std::optional<std::string> option;
        const char* kzbRecords;
        const char* xdgStateHome;
        std::string want;
    } cases[] = {
        {std::nullopt, nullptr, state.c_str(), state + "/kzbwriter/records.sqlite"},
        {std::nullopt, nullptr, nullptr, home + "/.local/state/kzbwriter/records.sqlite"},
        {std::nullopt, "", "relative/ignored", home + "/.local/state/kzbwriter/records.sqlite"},
        {std::nullopt, "/srv/line.sqlite", state.c_str(), "/srv/line.sqlite"},
        {std::string("postgresql:///kzb"), "/srv/line.sqlite", nullptr, "postgresql:///kzb"},
    };
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        c.kzbRecords ? setenv("KZB_RECORDS", c.kzbRecords, 1) : unsetenv("KZB_RECORDS");
        c.xdgStateHome ? setenv("XDG_STATE_HOME", c.xdgStateHome, 1) : unsetenv("XDG_STATE_HOME");
        EXPECT_EQ(ChooseRecordsLocation(c.option), c.want);
    }
    unsetenv("KZB_RECORDS");
    // The default file and its folders are made on first use, the folder private.
    for (const char* xdg : {state.c_str(), static_cast<const char*>(nullptr)}) {
        xdg ? setenv("XDG_STATE_HOME", xdg, 1) : unsetenv("XDG_STATE_HOME");
        const std::string path = DefaultRecordsPath();
        auto store = Open(ChooseRecordsLocation(std::nullopt));
        ASSERT_NE(store, nullptr);
        std::string error;
        EXPECT_TRUE(Took(store->Add(SampleRecord(0)), error)) << error;
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        ASSERT_EQ(stat(path.substr(0, path.rfind('/')).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", oldHome.c_str(), 1);
}

TEST(SqliteStore, AFolderThatIsMissingGivesAClearError) {
    TempDir dir;
    std::string error;
    EXPECT_EQ(Opened(OpenRecordStore(dir / "no/such/records.sqlite", {}), error), nullptr);
    EXPECT_NE(error.find(dir / "no/such/records.sqlite"), std::string::npos) << error;
}

TEST(SqliteStore, ANewerSchemaIsRefusedInsteadOfWrittenInto) {
    TempDir dir;
    ASSERT_NE(Open(dir / "records.sqlite"), nullptr);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "records.sqlite").c_str(), &db), SQLITE_OK);
    const std::string newer = std::to_string(kRecordsSchemaVersion + 1);
    ASSERT_EQ(sqlite3_exec(db, ("UPDATE schema_version SET version = " + newer).c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    std::string error;
    EXPECT_EQ(Opened(OpenRecordStore(dir / "records.sqlite", {}), error), nullptr);
    EXPECT_NE(error.find("schema version " + newer), std::string::npos) << error;
    EXPECT_EQ(FileValue(dir / "records.sqlite", kVersions), newer) << "left as it was";
}

// A file version 1 made, with a record and one waiting for a server: opened, it
// gains the column (its records NULL there), takes records with it, and the
// waiting one still waits, whole.
TEST(SqliteStore, AFileOfVersionOneIsUpdatedAndKeepsItsRecords) {
    TempDir dir;
    const std::string path = dir / "records.sqlite";
    const std::string server = "postgresql://db.example/kzb";
    WriteRecord old = SampleRecord(0, "2026-12-01T08:00:00Z");
    WriteRecord waiting = SampleRecord(2, "2026-12-01T09:00:00Z");
    old.eepromBytesWritten = waiting.eepromBytesWritten = std::nullopt; // no such column in version 1
    version_one::MakeSqliteFile(path, {old, waiting}, {"", server});
    ASSERT_EQ(FileValue(path, kHasEepromBytes), "0");
    ASSERT_EQ(FileValue(path, kVersions), "1");

    auto store = Open(path);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(FileValue(path, kHasEepromBytes), "1");
    EXPECT_EQ(FileValue(path, kVersions), std::to_string(kRecordsSchemaVersion));
    EXPECT_EQ(FileValue(path, "SELECT count(*) FROM writes WHERE eeprom_bytes_written IS NULL"), "2");
    EXPECT_EQ(FileValue(path, "SELECT count(*) FROM serial_reservations"), "0") << "version 3 has the table";
    WriteRecord fresh = SampleRecord(4, "2026-12-01T10:00:00Z");
    fresh.eepromBytesWritten = 4096;
    std::string error;
    ASSERT_TRUE(Took(store->Add(fresh), error)) << error;
    EXPECT_EQ(FileValue(path, "SELECT eeprom_bytes_written FROM writes WHERE id = '" + fresh.id + "'"), "4096");
    ExpectExportRoundTrips(*store, {old, waiting, fresh});
    std::vector<WaitingRecord> pending;
    ASSERT_TRUE(TookInto(static_cast<SqliteStore*>(store.get())->Pending(server), pending, error)) << error;
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].problem, "");
    ExpectSameRecord(pending[0].record, waiting);

    // Opened again, the file is current: nothing more changes.
    store = Open(path);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(FileValue(path, kVersions), std::to_string(kRecordsSchemaVersion));
    ExpectExportRoundTrips(*store, {old, waiting, fresh});
}

// Processes that open a file of version 1 at the same moment (let go together
// by the close of one pipe): each opens it and keeps its record, and the column
// is added once.
TEST(SqliteStore, ProcessesOpeningAFileOfVersionOneAtOnceUpdateItOnce) {
    constexpr int kRounds = 5, kProcesses = 3;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        const std::string path = dir / "records.sqlite";
        version_one::MakeSqliteFile(path, {SampleRecord(1)});
        EXPECT_TRUE(AllAtOnce(kProcesses, [&](int p) {
            WriteRecord record = SampleRecord(p);
            record.eepromBytesWritten = 4096 + p;
            std::string error;
            auto store = Opened(OpenRecordStore(path, {}), error);
            const bool ok = store && Took(store->Add(record), error);
            if (!ok)
                std::fprintf(stderr, "process %d: %s\n", p, error.c_str());
            return ok;
        }));
        EXPECT_EQ(FileValue(path, kVersions), std::to_string(kRecordsSchemaVersion));
        EXPECT_EQ(FileValue(path, kHasEepromBytes), "1");
        EXPECT_EQ(FileValue(path, "SELECT count(*) FROM writes"), std::to_string(1 + kProcesses));
        EXPECT_EQ(FileValue(path, "SELECT count(*) FROM writes WHERE eeprom_bytes_written >= 4096"),
                  std::to_string(kProcesses));
    }
}

// What the board's EEPROM was sent reads back as it was kept, NULL included.
TEST(SqliteStore, EepromBytesWrittenIsExportedAsKept) {
    TempDir dir;
    auto store = Open(dir / "records.sqlite");
    ASSERT_NE(store, nullptr);
    const auto records = AddEepromBytesCases(*store);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(FileValue(dir / "records.sqlite", "SELECT eeprom_bytes_written FROM writes WHERE id = '" +
                                                    records.back().id + "'"),
              "1099511627776");
}

// Two real processes add records and reserve serial numbers on one file at once.
TEST(SqliteStore, TwoProcessesAtOnceLoseNothingAndNeverShareASerialNumber) {
    TempDir dir;
    const std::string path = dir / "records.sqlite";
    constexpr int kEach = 150;
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        const pid_t pid = fork();
        if (pid == 0) {
            std::string error;
            auto store = Opened(OpenRecordStore(path, {}), error);
            FILE* numbers = std::fopen((dir / ("serials-" + std::to_string(p))).c_str(), "w");
            int failures = store ? 0 : 1;
            for (int i = 0; store && i < kEach; ++i) {
                failures += Took(store->Add(SampleRecord(i)), error) ? 0 : 1;
                const auto serial = Took(store->ReserveSerialNumber(1), error);
                serial ? (void)std::fprintf(numbers, "%lld\n", static_cast<long long>(*serial)) : (void)++failures;
            }
            std::fclose(numbers);
            if (failures != 0)
                std::fprintf(stderr, "process %d: %s\n", p, error.c_str());
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto store = Open(path);
    ASSERT_NE(store, nullptr);
    const auto ids = ExportedIds(*store, "");
    EXPECT_EQ(ids.size(), 2u * kEach);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 2u * kEach);
    std::set<long long> serials;
    for (int p = 0; p < 2; ++p) {
        std::istringstream in(ReadFile(dir / ("serials-" + std::to_string(p))).value_or(""));
        for (long long n; in >> n;)
            EXPECT_TRUE(serials.insert(n).second) << n << " handed out twice";
    }
    EXPECT_EQ(serials.size(), 2u * kEach);
    EXPECT_EQ(*serials.begin(), 1);
    EXPECT_EQ(*serials.rbegin(), 2 * kEach);
}

TEST(SqliteStore, SerialNumbersContinueAcrossRunsAndJumpToALargerFirst) {
    TempDir dir;
    std::string error;
    {
        auto store = Open(dir / "records.sqlite");
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(Took(store->ReserveSerialNumber(100), error), 100);
        EXPECT_EQ(Took(store->ReserveSerialNumber(100), error), 101); // 100 is never given again
    }
    auto store = Open(dir / "records.sqlite");
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(Took(store->ReserveSerialNumber(100), error), 102);
    EXPECT_EQ(Took(store->ReserveSerialNumber(5000), error), 5000);
    EXPECT_EQ(Took(store->ReserveSerialNumber(1), error), 5001);
}

// The number and the provisional record that names it are in the file in one
// transaction: a write killed at any moment after leaves the number in a record.
// The write's own record takes that one's place and keeps the number.
TEST(SqliteStore, AReservedNumberIsInARecordUntilTheWritesOwnRecordTakesItsPlace) {
    TempDir dir;
    const std::string path = dir / "records.sqlite";
    auto store = Open(path);
    ASSERT_NE(store, nullptr);
    WriteRecord provisional = SampleRecord(1);
    provisional.result = "interrupted";
    provisional.exitStatus = 137;
    std::string error;
    ASSERT_EQ(Took(store->ReserveSerialNumber(300, &provisional), error), 300) << error;
    const std::string row = " FROM writes WHERE id = '" + provisional.id + "'";
    EXPECT_EQ(FileValue(path, "SELECT result || ' ' || exit_status || ' ' || serial_number" + row), "interrupted 137 300");
    WriteRecord own = provisional;
    own.result = "success";
    own.exitStatus = 0;
    own.serialNumber.reset();
    ASSERT_TRUE(Took(Open(path)->Add(own), error)) << error;
    EXPECT_EQ(FileValue(path, "SELECT count(*)" + row), "1");
    EXPECT_EQ(FileValue(path, "SELECT result || ' ' || exit_status || ' ' || serial_number" + row), "success 0 300");
    WriteRecord later = own;
    later.result = "interrupted";
    ASSERT_TRUE(Took(Open(path)->Add(later), error)) << error;
    EXPECT_EQ(FileValue(path, "SELECT result" + row), "success");
    EXPECT_EQ(Took(store->ReserveSerialNumber(300), error), 301) << "300 is never given again";
}

TEST(RecordStore, PasswordsNeverAppearInTheLocation) {
    const struct {
        const char* uri;
        const char* shown;
    } cases[] = {
        {"postgresql://line:s3cret@db.example/kzb", "postgresql://line:***@db.example/kzb"},
        {"postgresql://line:p%40ss@db.example:5433/kzb?sslmode=require",
         "postgresql://line:***@db.example:5433/kzb?sslmode=require"},
        {"postgresql://line@db.example/kzb?password=s3cret&connect_timeout=3",
         "postgresql://line@db.example/kzb?password=***&connect_timeout=3"},
        {"postgresql:///kzb?host=/run/postgresql", "postgresql:///kzb?host=/run/postgresql"},
        // A word of the command line, as a station's --log names its options.
        {"--records=postgresql://line:s3cret@db.example/kzb", "--records=postgresql://line:***@db.example/kzb"},
        {"--batch", "--batch"},
        // Every spelling libpq takes a password in: a '?' in it, a key written
        // percent-encoded, the client key's password, a URI libpq refuses.
        {"postgresql://line:pa?ss@db.example/kzb", "postgresql://line:***@db.example/kzb"},
        {"postgresql://line@db.example/kzb?pass%77ord=s3cret", "postgresql://line@db.example/kzb?pass%77ord=***"},
        {"postgresql://line@db.example/kzb?sslpassword=s3cret&sslmode=verify-full",
         "postgresql://line@db.example/kzb?sslpassword=***&sslmode=verify-full"},
        {"postgresql://line:s3cr%zzet@db.example/kzb", "postgresql://line:***@db.example/kzb"},
        {"postgresql://line@db.example/kzb?pass%zzword=s3cret", "postgresql://line@db.example/kzb?pass%zzword=***"},
        {"postgres://line:p/ss@db.example/kzb", "postgres://line:***@db.example/kzb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HidePassword(c.uri), c.shown);
    // The server a waiting record is kept for is the same with or without a password.
    const char* same[] = {"postgresql://line@db.example/kzb", "postgresql://line:s3cret@db.example/kzb",
                          "postgresql://line@db.example/kzb?password=s3cret",
                          "postgresql://line@db.example/kzb?password=x&sslmode=require",
                          "postgresql://line@db.example/kzb?sslmode=require&password=x"};
    for (const char* uri : same) {
        EXPECT_EQ(ServerKey(uri), ServerKey(same[0])) << uri;
        EXPECT_EQ(ServerKey(uri).find("s3cret"), std::string::npos) << ServerKey(uri);
    }
}

// Nothing the program says or keeps of a server that cannot be reached holds its
// password, however the URI spells it, nor libpq's own words about a URI it refuses.
TEST(RecordStore, NoSpellingOfAPasswordReachesTheNoticesOrTheLocalFile) {
    const struct {
        const char* name;
        std::string uri; // {dir}: a folder with no server in it
        std::vector<std::string> secrets; // as written and as meant
    } cases[] = {
        {"a '?' in the password", "postgresql://line:pa?ss3cret@/kzb?host={dir}", {"pa?ss3cret", "ss3cret"}},
        {"a percent-encoded key", "postgresql://line@/kzb?host={dir}&pass%77ord=s3cret", {"s3cret"}},
        {"a percent-encoded password", "postgresql://line:s%33cret@/kzb?host={dir}", {"s%33cret", "s3cret"}},
        {"the client key's password", "postgresql://line@/kzb?host={dir}&sslpassword=s3cret", {"s3cret"}},
        {"a URI libpq refuses", "postgresql://line:s3cr%zzet@/kzb?host={dir}", {"s3cr"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string uri = c.uri;
        uri.replace(uri.find("{dir}"), 5, dir / "nothing-here");
        StoreOptions options;
        options.localPath = dir / "local.sqlite";
        options.notices = std::tmpfile();
        std::string error;
        auto store = Opened(OpenRecordStore(uri, options), error);
        ASSERT_NE(store, nullptr) << error;
        const bool kept = Took(store->Add(SampleRecord(0)), error);
        std::string said = Capture([&](FILE* f) {
            std::rewind(options.notices);
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, options.notices)) > 0;)
                std::fwrite(buffer, 1, n, f);
            return true;
        });
        std::fclose(options.notices);
        said += error + store->Location();
        EXPECT_FALSE(said.empty());
        const std::string local = ReadFile(dir / "local.sqlite").value_or("") +
                                  ReadFile(dir / "local.sqlite-wal").value_or("");
        EXPECT_TRUE(!kept || !local.empty()) << "a record kept waits in the local file";
        for (const std::string& secret : c.secrets) {
            EXPECT_EQ(said.find(secret), std::string::npos) << secret << " in: " << said;
            EXPECT_EQ(local.find(secret), std::string::npos) << secret << " in the local file";
        }
    }
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The records, their -wal and -shm files and the default folder are the user's
// alone, whatever the umask says.
TEST(SqliteStore, NewRecordsFilesAreTheUsersAlone) {
    TempDir dir;
    const mode_t umaskBefore = umask(0);
    const std::string oldState = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    for (const std::string& path : {dir / "records.sqlite", DefaultRecordsPath()}) {
        SCOPED_TRACE(path);
        auto store = Open(path);
        ASSERT_NE(store, nullptr);
        std::string error;
        ASSERT_TRUE(Took(store->Add(SampleRecord(0)), error)) << error;
        for (const std::string& file : {path, path + "-wal", path + "-shm"})
            EXPECT_EQ(ModeOf(file), 0600u) << file;
    }
    EXPECT_EQ(ModeOf(dir / "state/kzbwriter"), 0700u);
    umask(umaskBefore);
    oldState.empty() ? unsetenv("XDG_STATE_HOME") : setenv("XDG_STATE_HOME", oldState.c_str(), 1);
}

// A records file or folder that others may write is refused, as ssh treats its
// keys: they could forge records or set the serial counter back.
TEST(SqliteStore, RecordsOthersMayWriteAreRefused) {
    const struct {
        const char* name;
        const char* changed; // "file", "folder", "wal"
        mode_t mode;
    } cases[] = {
        {"file writable by all", "file", 0666},
        {"file writable by the group", "file", 0620},
        {"folder writable by all", "folder", 0777},
        {"folder of /tmp's kind", "folder", 01777},
        {"-wal file made by another beforehand", "wal", 0666},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir / "records";
        const std::string path = folder + "/records.sqlite";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_NE(Open(path), nullptr);
        const std::string changed = std::string(c.changed) == "file"     ? path
                                    : std::string(c.changed) == "folder" ? folder
                                                                         : path + "-wal";
        std::ofstream(path + "-wal", std::ios::app).flush();
        ASSERT_EQ(chmod(changed.c_str(), c.mode), 0);
        std::string error;
        EXPECT_EQ(Opened(OpenRecordStore(path, {}), error), nullptr);
        EXPECT_NE(error.find(changed + " may be written by other users"), std::string::npos) << error;
        EXPECT_EQ(CheckRecordsLocation(path).Reason(), error);
    }
}

// What lies on the way to the records file matters as much as its own folder: a
// folder above it that others may write lets them move the records away (the next
// write then makes a new store and hands out numbers again). Each is refused with
// the place and the real reason; a file that is no regular file too, and nothing
// is made there. A sticky folder such as /tmp, and a link of the user's own to a
// folder of theirs, are fine on the way.
TEST(SqliteStore, WhatLiesOnTheWayToTheRecordsIsCheckedAndNamed) {
    const struct {
        const char* name;
        const char* setUp; // what the case makes under the test's folder
        const char* records; // the records path, under the test's folder
        const char* said;   // "" when the records are fine
    } cases[] = {
        {"a folder above, writable by all", "above-777", "shared/mine/records.sqlite",
         "/shared on the way to the records file may be written by other users (mode 0777)"},
        {"a folder above, writable by the group", "above-770", "shared/mine/records.sqlite",
         "/shared on the way to the records file may be written by other users (mode 0770)"},
        {"a sticky folder above, as /tmp", "above-1777", "shared/mine/records.sqlite", ""},
        {"a link of ours to a folder of ours", "link-to-mine", "link/records.sqlite", ""},
        {"a link of ours into a folder others may write", "link-to-shared", "link/records.sqlite",
         "/shared on the way to the records file may be written by other users (mode 0777)"},
        {"a FIFO as the records file", "fifo", "mine/records.sqlite", "is not a regular file (a FIFO)"},
        {"a socket as the records file", "socket", "mine/records.sqlite", "is not a regular file (a socket)"},
        {"a symbolic link as the records file", "file-link", "mine/records.sqlite",
         "mine/records.sqlite is a symbolic link"},
        {"a FIFO as the -wal file", "wal-fifo", "mine/records.sqlite", "-wal is not a regular file (a FIFO)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string set = c.setUp;
        const std::string shared = dir / "shared", mine = dir / "mine";
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
        if (set.rfind("above-", 0) == 0) {
            ASSERT_EQ(mkdir((shared + "/mine").c_str(), 0700), 0);
            ASSERT_EQ(chmod(shared.c_str(), static_cast<mode_t>(std::stoi(set.substr(6), nullptr, 8))), 0);
        }
        if (set == "link-to-mine") {
            ASSERT_EQ(symlink(mine.c_str(), (dir / "link").c_str()), 0);
        }
        if (set == "link-to-shared") {
            ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
            ASSERT_EQ(mkdir((shared + "/mine").c_str(), 0700), 0);
            ASSERT_EQ(symlink((shared + "/mine").c_str(), (dir / "link").c_str()), 0);
        }
        if (set == "fifo") {
            ASSERT_EQ(mkfifo((mine + "/records.sqlite").c_str(), 0600), 0);
        }
        if (set == "wal-fifo") {
            ASSERT_EQ(mkfifo((mine + "/records.sqlite-wal").c_str(), 0600), 0);
        }
        if (set == "socket") {
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (mine + "/records.sqlite").c_str());
            ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            close(fd);
        }
        if (set == "file-link") {
            WriteFile(mine + "/own.sqlite", "");
            ASSERT_EQ(chmod((mine + "/own.sqlite").c_str(), 0600), 0);
            ASSERT_EQ(symlink((mine + "/own.sqlite").c_str(), (mine + "/records.sqlite").c_str()), 0);
        }
        const std::string path = dir / c.records;
        const std::string problem = CheckRecordsLocation(path).Reason();
        if (*c.said == '\0') {
            EXPECT_EQ(problem, "");
            std::string error;
            auto store = Opened(OpenRecordStore(path, {}), error);
            EXPECT_TRUE(store && Took(store->Add(SampleRecord(0)), error)) << error;
            continue;
        }
        EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
        if (std::string(c.said).find("(mode ") == std::string::npos) {
            EXPECT_EQ(problem.find("(mode "), std::string::npos) << "the real reason, not a mode: " << problem;
        }
        if (problem.empty())
            continue; // opening a FIFO would wait for ever
        std::string error;
        EXPECT_EQ(Opened(OpenRecordStore(path, {}), error), nullptr);
        EXPECT_EQ(error, problem);
    }
    // A device: the records folder /dev is root's.
    EXPECT_NE(CheckRecordsLocation("/dev/null").Reason().find("/dev/null is not a regular file (a character device)"),
              std::string::npos)
        << CheckRecordsLocation("/dev/null").Reason();
}

// Another user's records file or folder: refused even when this user could write
// it. Needs root to make the other user.
TEST(SqliteStore, RecordsAnotherUserOwnsAreRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make another user (the CI runs the tests as root)";
    const std::string user = "kzb-other-" + std::to_string(getpid());
    ASSERT_EQ(std::system(("useradd --system --no-create-home --shell /usr/sbin/nologin " + user).c_str()), 0);
    const passwd* other = getpwnam(user.c_str());
    ASSERT_NE(other, nullptr);
    const uid_t uid = other->pw_uid;
    for (const char* changed : {"file", "folder", "above"}) {
        SCOPED_TRACE(changed);
        TempDir dir;
        const std::string folder = dir / "kzbwriter";
        const std::string path = folder + "/records.sqlite";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_NE(Open(path), nullptr);
        // A folder above that another user owns: they could move the records away.
        const std::string target = std::string(changed) == "file"     ? path
                                   : std::string(changed) == "folder" ? folder
                                                                      : dir.Path();
        ASSERT_EQ(chown(target.c_str(), uid, static_cast<gid_t>(-1)), 0);
        std::string error;
        EXPECT_EQ(Opened(OpenRecordStore(path, {}), error), nullptr);
        const std::string said = target + (std::string(changed) == "above" ? " on the way to the records file" : "") +
                                 " is owned by another user (uid " + std::to_string(uid) + ")";
        EXPECT_NE(error.find(said), std::string::npos) << error;
        // A server's records wait in the default file: checked as well.
        const char* state = std::getenv("XDG_STATE_HOME");
        const std::string oldState = state ? state : "";
        setenv("XDG_STATE_HOME", folder.substr(0, folder.rfind('/')).c_str(), 1);
        EXPECT_NE(CheckRecordsLocation("postgresql://db.example/kzb").Reason().find(said), std::string::npos);
        oldState.empty() ? unsetenv("XDG_STATE_HOME") : setenv("XDG_STATE_HOME", oldState.c_str(), 1);
    }
    EXPECT_EQ(std::system(("userdel " + user).c_str()), 0);
}

// A local file an older version made: its waiting records name no server. The
// file gains the columns, and those records wait for whichever server comes first.
TEST(SqliteStore, AnOlderFilesWaitingRecordsStayWaiting) {
    TempDir dir;
    const std::string path = dir / "records.sqlite";
    const WriteRecord old = SampleRecord(0);
    {
        auto store = Open(path);
        std::string error;
        ASSERT_TRUE(Took(store->Add(old), error)) << error;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, ("DROP TABLE pending_uploads; PRAGMA user_version = 0;"
                                "CREATE TABLE pending_uploads (id TEXT PRIMARY KEY REFERENCES writes (id));"
                                "INSERT INTO pending_uploads VALUES ('" + old.id + "')").c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    std::string error;
    auto store = Opened(SqliteStore::Open(path), error);
    ASSERT_NE(store, nullptr) << error;
    std::vector<WaitingRecord> waiting;
    ASSERT_TRUE(TookInto(store->Pending("postgresql://db.example/kzb"), waiting, error)) << error;
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].record.id, old.id);
    EXPECT_EQ(waiting[0].problem, "");
    ASSERT_TRUE(Took(store->AddPending(SampleRecord(1), "postgresql://other.example/kzb"), error)) << error;
    ASSERT_TRUE(TookInto(store->Pending("postgresql://db.example/kzb"), waiting, error)) << error;
    EXPECT_EQ(waiting.size(), 1u) << "a record meant for another server is not offered";
    EXPECT_EQ(Took(store->CountPending(), error), 2);
}

// A cell a spreadsheet would take for a formula gets a leading '; bytes that are
// no UTF-8 become U+FFFD; numbers stay numbers.
TEST(SqliteStore, CsvCellsAreNeverFormulasAndAlwaysUtf8) {
    TempDir dir;
    auto store = Open(dir / "records.sqlite");
    ASSERT_NE(store, nullptr);
    WriteRecord r = SampleRecord(0);
    r.station = "=HYPERLINK(\"http://x\",\"y\")";
    r.operatorName = "+1";
    r.host = "-2";
    r.message = "@SUM(A1)";
    r.usbSerial = "\tA1";
    r.flashFile = "\r/x.hex";
    r.eepromFile = "a=b";
    r.output = "bytes \xff\xfe of Shift-JIS \x8e\x52 end";
    r.exitStatus = -1;
    std::string error;
    ASSERT_TRUE(Took(store->Add(r), error)) << error;
    const std::string csv = ExportText(*store, ExportFormat::Csv);
    const auto rows = ParseCsv(csv);
    ASSERT_EQ(rows.size(), 2u);
    std::map<std::string, std::string> cell;
    for (size_t i = 0; i < rows[0].size(); ++i)
        cell[rows[0][i]] = rows[1][i];
    EXPECT_EQ(cell["station"], "'=HYPERLINK(\"http://x\",\"y\")");
    EXPECT_EQ(cell["operator"], "'+1");
    EXPECT_EQ(cell["host"], "'-2");
    EXPECT_EQ(cell["message"], "'@SUM(A1)");
    EXPECT_EQ(cell["usb_serial"], "'\tA1");
    EXPECT_EQ(cell["flash_file"], "'\r/x.hex");
    EXPECT_EQ(cell["eeprom_file"], "a=b");
    EXPECT_EQ(cell["exit_status"], "-1");
    EXPECT_EQ(cell["output"], "bytes \uFFFD\uFFFD of Shift-JIS \uFFFDR end");
    EXPECT_TRUE(IsValidUtf8(csv));
}

// The export's output full: said as a full disk.
TEST(SqliteStore, AnExportToAFullDiskSaysSo) {
    TempDir dir;
    auto store = Open(dir / "records.sqlite");
    ASSERT_NE(store, nullptr);
    std::string error;
    for (int n = 0; n < 50; ++n)
        ASSERT_TRUE(Took(store->Add(SampleRecord(n)), error)) << error;
    FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    for (const ExportFormat format : {ExportFormat::Csv, ExportFormat::Json}) {
        error.clear();
        EXPECT_FALSE(Took(store->Export(format, "", full), error));
        EXPECT_EQ(error, "the export cannot be written: the disk is full");
        clearerr(full);
    }
    std::fclose(full);
}

// Texts become valid UTF-8 for the records: valid ones stay as they are, each
// byte of a broken sequence becomes U+FFFD.
TEST(RecordStore, RecordTextsAreMadeValidUtf8) {
    const struct {
        std::string given, valid;
    } cases[] = {
        {"山田 太郎 ✓ 😀", "山田 太郎 ✓ 😀"},
        {"\x8e\x52\x93\x63", "\uFFFDR\uFFFDc"},              // Shift-JIS
        {"a\xc0\xaf" "b", "a\uFFFD\uFFFDb"},                 // overlong "/"
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},              // a surrogate
        {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},    // above U+10FFFF
        {"end \xe6\x97", "end \uFFFD\uFFFD"},                // cut short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidUtf8(c.given), c.given == c.valid) << c.given;
        EXPECT_EQ(ValidUtf8(c.given), c.valid);
        WriteRecord r = SampleRecord(0);
        r.output = r.operatorName = r.message = c.given;
        MakeTextsValid(r);
        EXPECT_EQ(r.output, c.valid);
        EXPECT_EQ(r.operatorName, c.valid);
        EXPECT_EQ(r.message, c.valid);
    }
}

// The codes as scripts and spreadsheets filter on them: spelled as they always
// were, every one in kAll, and kept in a record as it is.
TEST(RecordStore, ResultCodesAreListedSpelledAndKeptAsTheyAre) {
    const struct {
        const char* code;
        const char* spelled;
    } cases[] = {
        {result_code::kSuccess, "success"},
        {result_code::kImageError, "image-error"},
        {result_code::kSettingsError, "settings-error"},
        {result_code::kPortError, "port-error"},
        {result_code::kNoAnswer, "no-answer"},
        {result_code::kWriteError, "write-error"},
        {result_code::kVerifyMismatch, "verify-mismatch"},
        {result_code::kProgrammerMissing, "programmer-missing"},
        {result_code::kTimeout, "timeout"},
        {result_code::kInterrupted, "interrupted"},
        {result_code::kUsageError, "usage-error"},
        {result_code::kInternalError, "internal-error"},
        {result_code::kVerifiedEqual, "verified-equal"},
        {result_code::kDiffers, "differs"},
        {result_code::kRead, "read"},
        {result_code::kNoSerialNumber, "no-serial-number"},
        {result_code::kUnchanged, "unchanged"},
        {result_code::kUnplugged, "unplugged"},
        {result_code::kPrivateFilesError, "private-files-error"},
    };
    const std::set<std::string> all(std::begin(result_code::kAll), std::end(result_code::kAll));
    std::set<std::string> listed;
    TempDir dir;
    auto store = Open(dir / "records.sqlite");
    ASSERT_NE(store, nullptr);
    for (const auto& c : cases) {
        EXPECT_STREQ(c.code, c.spelled);
        EXPECT_EQ(all.count(c.code), 1u) << c.code << " is not in kAll";
        listed.insert(c.code);
        WriteRecord r = SampleRecord(0);
        r.result = c.code;
        std::string error;
        ASSERT_TRUE(Took(store->Add(r), error)) << error;
    }
    EXPECT_EQ(listed, all) << "kAll holds a code this table does not name";
    std::set<std::string> kept;
    for (const WriteRecord& r : FromJsonLines(ExportText(*store, ExportFormat::Json)))
        kept.insert(r.result);
    EXPECT_EQ(kept, all);
}

TEST(RecordStore, StagesAddUpPerStageAndResultCodesAreDistinct) {
    WriteRecord r;
    EXPECT_TRUE(AddStageSeconds(r, "接続確認処理", 1.25));
    EXPECT_TRUE(AddStageSeconds(r, "接続確認処理", 0.5)); // the check runs before each pass
    EXPECT_TRUE(AddStageSeconds(r, "EEPROM書込み", 3));
    EXPECT_FALSE(AddStageSeconds(r, "詳細", 1));
    EXPECT_EQ(r.connectSeconds, 1.75);
    EXPECT_EQ(r.eepromSeconds, 3.0);
    EXPECT_EQ(r.flashSeconds, std::nullopt);
    std::set<std::string> codes(std::begin(result_code::kAll), std::end(result_code::kAll));
    EXPECT_EQ(codes.size(), std::size(result_code::kAll));
    for (const std::string& code : codes)
        EXPECT_EQ(code.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos) << code;
}

} // namespace
