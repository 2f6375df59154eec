// The SQLite store's file: whose it may be, opening it, and its tables made or
// brought up to date.
#include "sqlite_store.h"

#include <chrono>
#include <thread>

#include "files.h"
#include "safe_path.h"
#include "sqlite_statement.h"
#include "store_sql.h"

using sqlite_store::Statement;
using sqlite_store::TableHasColumn;

namespace {

constexpr int kBusyTimeoutMs = 10000; // another process holds the write lock
// 1: pending_uploads names each record's server and may set it aside.
// 2: and the server's identity, when it was reached.
constexpr int kLocalVersion = 2;

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

Result<void> CheckRecordsFile(const std::string& path) {
    constexpr const char* kYoursAlone =
        ": another user could read, change or remove the records; make it yours alone (chmod go-w, or choose "
        "another place with --records)";
    if (const PlaceProblem p = FolderPlaceProblem(FolderOf(path), LastFolder::Private); !p.path.empty()) {
        if (p.last)
            return Fail("the records folder " + p.path + " " + p.reason + kYoursAlone);
        // Whoever may change a folder on the way may move the records away: the next
        // write would make new ones and hand out serial numbers a second time.
        return Fail("the " + p.what + " " + p.path + " on the way to the records file " + p.reason +
                    ": another user could move the records away and put others in their place; make it yours alone "
                    "(chmod go-w), or choose another place with --records");
    }
    for (const std::string& name : {path, path + "-wal", path + "-shm"}) {
        if (const std::string kind = NotARegularFile(name); kind == "a symbolic link")
            return Fail("the records file " + name + " is a symbolic link; name the file itself with --records");
        else if (!kind.empty())
            return Fail("the records file " + name + " is not a regular file (" + kind +
                        "); choose a records file with --records");
        if (const std::string problem = OthersCanTouch(name); !problem.empty())
            return Fail("the records file " + name + " " + problem + kYoursAlone);
    }
    return Done();
}

Result<std::unique_ptr<SqliteStore>> SqliteStore::Open(const std::string& path) {
    if (const Result<void> trusted = CheckRecordsFile(path); !trusted)
        return Fail(trusted.Reason());
    // Made by us as the user's alone; SQLite gives its -wal and -shm files the same
    // mode. A file that cannot be made is said by the open.
    (void)CreatePrivateFile(path);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        const std::string why = "records file " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return Fail(why);
    }
    std::unique_ptr<SqliteStore> store(new SqliteStore(db, path));
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // The write-ahead log stays beside the file when the last process closes it
    // (empty, every record in the file itself): the next write, a process of its
    // own, reuses it instead of making and syncing a new one.
    int persist = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    // WAL: readers never block the writer, and writers of several processes queue
    // on the busy timeout. FULL: a record that Add reported kept survives a power cut.
    if (const Result<void> wal = store->ExecWhileLocked("PRAGMA journal_mode=WAL"); !wal)
        return Fail(wal.Reason());
    if (const Result<void> full = store->Exec("PRAGMA synchronous=FULL"); !full)
        return Fail(full.Reason());
    // A file made already, the usual case, costs two reads and no write transaction.
    if (store->StoredVersion() != kRecordsSchemaVersion || store->LocalVersion() < kLocalVersion)
        if (const Result<void> made = store->MakeTables(); !made)
            return Fail(made.Reason());
    return store;
}

// Made once, by whichever process comes first; the others wait on the lock.
Result<void> SqliteStore::MakeTables() {
    if (Result<void> begun = ExecWhileLocked("BEGIN IMMEDIATE"); !begun)
        return begun;
    Result<void> made = MakeTablesLocked();
    if (made)
        made = Exec("COMMIT");
    if (!made)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return made;
}

Result<void> SqliteStore::MakeTablesLocked() {
    const std::string schema =
        CreateWritesSql(Dialect::Sqlite) +
        ";CREATE INDEX IF NOT EXISTS writes_started_at ON writes (started_at)"
        ";CREATE TABLE IF NOT EXISTS pending_uploads (id TEXT PRIMARY KEY REFERENCES writes (id),"
        " server TEXT, set_aside TEXT, server_identity TEXT)"
        ";CREATE TABLE IF NOT EXISTS serial_numbers (id INTEGER PRIMARY KEY CHECK (id = 1),"
        " next_serial INTEGER NOT NULL)"
        ";CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"
        ";CREATE TABLE IF NOT EXISTS serial_reservations (id TEXT PRIMARY KEY, serial_number INTEGER NOT NULL UNIQUE,"
        " reserved_at TEXT NOT NULL, open INTEGER NOT NULL DEFAULT 1)";
    if (Result<void> made = Exec(schema.c_str()); !made)
        return made;
    int version = 0;
    {
        Statement read(db_, "SELECT max(version) FROM schema_version");
        if (!read.Ok() || sqlite3_step(*read) != SQLITE_ROW)
            return Fail(Failed("reading the schema version"));
        version = sqlite3_column_int(*read, 0);
    }
    const auto exec = [this](const std::string& sql) { return Exec(sql.c_str()); };
    if (version == 0)
        if (Result<void> set = exec("INSERT INTO schema_version (version) VALUES (" +
                                    std::to_string(kRecordsSchemaVersion) + ")");
            !set)
            return set;
    if (version > 0 && version < kRecordsSchemaVersion) {
        // Tables of an older version get the columns they lack (their records keep
        // NULL there), under the write lock taken before: of two processes opening
        // the file at once, the second finds them added.
        for (const Column& c : WriteColumns())
            if (!HasColumn(c, version) && !TableHasColumn(db_, "writes", c.name))
                if (Result<void> added = exec("ALTER TABLE writes ADD COLUMN " + ColumnDefinition(c, Dialect::Sqlite));
                    !added)
                    return added;
        if (Result<void> set = exec("UPDATE schema_version SET version = " + std::to_string(kRecordsSchemaVersion));
            !set)
            return set;
    }
    if (LocalVersion() < kLocalVersion) {
        // A file of an older version: its waiting records name no server yet.
        if (!TableHasColumn(db_, "pending_uploads", "server"))
            if (Result<void> added = exec("ALTER TABLE pending_uploads ADD COLUMN server TEXT;"
                                          "ALTER TABLE pending_uploads ADD COLUMN set_aside TEXT");
                !added)
                return added;
        if (!TableHasColumn(db_, "pending_uploads", "server_identity"))
            if (Result<void> added = exec("ALTER TABLE pending_uploads ADD COLUMN server_identity TEXT"); !added)
                return added;
        if (Result<void> set = exec("PRAGMA user_version = " + std::to_string(kLocalVersion)); !set)
            return set;
    }
    if (version > kRecordsSchemaVersion)
        return Fail("records file " + path_ + " has schema version " + std::to_string(version) +
                    ", newer than this program's " + std::to_string(kRecordsSchemaVersion) + "; update kzbwriter");
    return Done();
}

// sqlite3_close refuses a connection with unfinalized statements; the Statement scopes in the
// methods see to it that none is left.
SqliteStore::~SqliteStore() { sqlite3_close(db_); }

// Gives nullopt when the table is missing, is empty (max() is then NULL) or cannot be read. In
// each case Open goes on to the setup under the write lock.
std::optional<int> SqliteStore::StoredVersion() {
    Statement read(db_, "SELECT max(version) FROM schema_version");
    if (!read.Ok() || sqlite3_step(*read) != SQLITE_ROW || sqlite3_column_type(*read, 0) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int(*read, 0);
}

// A new file has user_version 0. A failed read also gives 0, which is below kLocalVersion and so
// leads Open into the setup.
int SqliteStore::LocalVersion() {
    Statement read(db_, "PRAGMA user_version");
    return read.Ok() && sqlite3_step(*read) == SQLITE_ROW ? sqlite3_column_int(*read, 0) : 0;
}

Result<void> SqliteStore::EndTransaction(bool ok, const char* what) {
    if (ok)
        return Exec("COMMIT");
    const std::string why = Failed(what);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return Fail(why);
}

std::string SqliteStore::Failed(const char* what) const {
    // SQLite calls a write that found the disk full "disk I/O error".
    const bool full = DiskFull(sqlite3_system_errno(db_)) || (sqlite3_errcode(db_) & 0xff) == SQLITE_FULL;
    return "records file " + path_ + ": " + what + ": " + (full ? "the disk is full" : sqlite3_errmsg(db_));
}

// While another process makes the file or turns it to WAL, SQLite may answer
// "database is locked" at once, without waiting on the busy handler.
Result<void> SqliteStore::ExecWhileLocked(const char* sql) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        const int primary = rc & 0xff;
        if (rc == SQLITE_OK)
            return Done();
        if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) || std::chrono::steady_clock::now() > until)
            return Fail("records file " + path_ + ": " + sqlite3_errmsg(db_));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Result<void> SqliteStore::Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return Done();
    const std::string why = "records file " + path_ + ": " + (message ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return Fail(why);
}
