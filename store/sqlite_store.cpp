#include "sqlite_store.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "files.h"
#include "safe_path.h"

#include "export.h"
#include "store_sql.h"
#include "timestamps.h"

namespace {

constexpr int kBusyTimeoutMs = 10000; // another process holds the write lock
// 1: pending_uploads names each record's server and may set it aside.
// 2: and the server's identity, when it was reached.
constexpr int kLocalVersion = 2;

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A prepared statement, finalized at the end of the scope.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) { rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool Ok() const { return rc_ == SQLITE_OK; }
    sqlite3_stmt* operator*() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_;
};

bool BindField(sqlite3_stmt* stmt, int index, const Column& column, const std::optional<std::string>& text) {
    if (!text)
        return sqlite3_bind_null(stmt, index) == SQLITE_OK;
    switch (column.type) {
    case ColumnType::Bool: return sqlite3_bind_int(stmt, index, *text == "true" ? 1 : 0) == SQLITE_OK;
    case ColumnType::Integer:
    case ColumnType::BigInt: return sqlite3_bind_int64(stmt, index, std::stoll(*text)) == SQLITE_OK;
    case ColumnType::Real: {
        double value = 0;
        return ParseReal(*text, value) && sqlite3_bind_double(stmt, index, value) == SQLITE_OK;
    }
    default:
        return sqlite3_bind_text(stmt, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT) ==
               SQLITE_OK;
    }
}

bool TableHasColumn(sqlite3* db, const char* table, const char* column) {
    Statement find(db, std::string("SELECT 1 FROM pragma_table_info('") + table + "') WHERE name = ?1");
    return find.Ok() && sqlite3_bind_text(*find, 1, column, -1, SQLITE_STATIC) == SQLITE_OK &&
           sqlite3_step(*find) == SQLITE_ROW;
}

bool ReadRow(sqlite3_stmt* stmt, WriteRecord& record) {
    const auto& columns = WriteColumns();
    for (size_t i = 0; i < columns.size(); ++i) {
        const int col = static_cast<int>(i);
        std::optional<std::string> text;
        if (sqlite3_column_type(stmt, col) != SQLITE_NULL) {
            if (columns[i].type == ColumnType::Real) {
                text = RealText(sqlite3_column_double(stmt, col));
            } else {
                const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
                text = std::string(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(stmt, col)));
            }
        }
        if (!SetFieldText(record, i, text))
            return false;
    }
    return true;
}

bool BindTextOrNull(sqlite3_stmt* stmt, int index, const std::string& text) {
    return (text.empty() ? sqlite3_bind_null(stmt, index)
                         : sqlite3_bind_text(stmt, index, text.c_str(), -1, SQLITE_TRANSIENT)) == SQLITE_OK;
}

// The condition on pending_uploads (its columns prefixed) that picks the server's
// records: one of its names, its identity, or none (an older version's).
std::string MatchSql(const ServerMatch& server, const std::string& prefix) {
    std::string names;
    for (size_t i = 0; i < server.names.size(); ++i)
        names += (i ? ", ?" : "?") + std::to_string(i + 2);
    return "(" + prefix + "server IS NULL" + (names.empty() ? "" : " OR " + prefix + "server IN (" + names + ")") +
           " OR (?1 <> '' AND " + prefix + "server_identity = ?1))";
}

bool BindMatch(sqlite3_stmt* stmt, const ServerMatch& server) {
    bool ok = sqlite3_bind_text(stmt, 1, server.identity.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK;
    for (size_t i = 0; ok && i < server.names.size(); ++i)
        ok = sqlite3_bind_text(stmt, static_cast<int>(i + 2), server.names[i].c_str(), -1, SQLITE_TRANSIENT) ==
             SQLITE_OK;
    return ok;
}

} // namespace

std::string RecordsFileProblem(const std::string& path) {
    constexpr const char* kYoursAlone =
        ": another user could read, change or remove the records; make it yours alone (chmod go-w, or choose "
        "another place with --records)";
    if (const PlaceProblem p = FolderPlaceProblem(FolderOf(path), LastFolder::Private); !p.path.empty()) {
        if (p.last)
            return "the records folder " + p.path + " " + p.reason + kYoursAlone;
        // Whoever may change a folder on the way may move the records away: the next
        // write would make new ones and hand out serial numbers a second time.
        return "the " + p.what + " " + p.path + " on the way to the records file " + p.reason +
               ": another user could move the records away and put others in their place; make it yours alone "
               "(chmod go-w), or choose another place with --records";
    }
    for (const std::string& name : {path, path + "-wal", path + "-shm"}) {
        if (const std::string kind = NotARegularFile(name); kind == "a symbolic link")
            return "the records file " + name + " is a symbolic link; name the file itself with --records";
        else if (!kind.empty())
            return "the records file " + name + " is not a regular file (" + kind +
                   "); choose a records file with --records";
        if (const std::string problem = OthersCanTouch(name); !problem.empty())
            return "the records file " + name + " " + problem + kYoursAlone;
    }
    return {};
}

std::unique_ptr<SqliteStore> SqliteStore::Open(const std::string& path, std::string& error) {
    if (const std::string problem = RecordsFileProblem(path); !problem.empty()) {
        error = problem;
        return nullptr;
    }
    // Made by us as the user's alone; SQLite gives its -wal and -shm files the same mode.
    (void)CreatePrivateFile(path); // a file that cannot be made is said by the open below
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        error = "records file " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return nullptr;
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
    if (!store->ExecWhileLocked("PRAGMA journal_mode=WAL", error) || !store->Exec("PRAGMA synchronous=FULL", error))
        return nullptr;
    // A file made already, the usual case, costs two reads and no write transaction.
    if (store->StoredVersion() == kRecordsSchemaVersion && store->LocalVersion() >= kLocalVersion)
        return store;
    // Made once, by whichever process comes first; the others wait on the lock.
    if (!store->ExecWhileLocked("BEGIN IMMEDIATE", error))
        return nullptr;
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
    int version = 0;
    bool ok = store->Exec(schema.c_str(), error);
    if (ok) {
        Statement read(db, "SELECT max(version) FROM schema_version");
        ok = read.Ok() && sqlite3_step(*read) == SQLITE_ROW;
        if (ok)
            version = sqlite3_column_int(*read, 0);
        else
            error = store->Failed("reading the schema version");
    }
    if (ok && version == 0)
        ok = store->Exec(("INSERT INTO schema_version (version) VALUES (" + std::to_string(kRecordsSchemaVersion) +
                          ")").c_str(),
                         error);
    if (ok && version > 0 && version < kRecordsSchemaVersion) {
        // Tables of an older version get the columns they lack (their records keep
        // NULL there), under the write lock taken above: of two processes opening
        // the file at once, the second finds them added.
        for (const Column& c : WriteColumns())
            if (ok && !HasColumn(c, version) && !TableHasColumn(db, "writes", c.name))
                ok = store->Exec(("ALTER TABLE writes ADD COLUMN " + ColumnDefinition(c, Dialect::Sqlite)).c_str(),
                                 error);
        ok = ok && store->Exec(("UPDATE schema_version SET version = " + std::to_string(kRecordsSchemaVersion)).c_str(),
                               error);
    }
    if (ok && store->LocalVersion() < kLocalVersion) {
        // A file of an older version: its waiting records name no server yet.
        if (!TableHasColumn(db, "pending_uploads", "server"))
            ok = store->Exec("ALTER TABLE pending_uploads ADD COLUMN server TEXT;"
                             "ALTER TABLE pending_uploads ADD COLUMN set_aside TEXT",
                             error);
        if (ok && !TableHasColumn(db, "pending_uploads", "server_identity"))
            ok = store->Exec("ALTER TABLE pending_uploads ADD COLUMN server_identity TEXT", error);
        ok = ok && store->Exec(("PRAGMA user_version = " + std::to_string(kLocalVersion)).c_str(), error);
    }
    if (ok && version > kRecordsSchemaVersion) {
        error = "records file " + path + " has schema version " + std::to_string(version) +
                ", newer than this program's " + std::to_string(kRecordsSchemaVersion) + "; update kzbwriter";
        ok = false;
    }
    if (!ok || !store->Exec("COMMIT", error)) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return nullptr;
    }
    return store;
}

SqliteStore::~SqliteStore() { sqlite3_close(db_); }

std::optional<int> SqliteStore::StoredVersion() {
    Statement read(db_, "SELECT max(version) FROM schema_version");
    if (!read.Ok() || sqlite3_step(*read) != SQLITE_ROW || sqlite3_column_type(*read, 0) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int(*read, 0);
}

int SqliteStore::LocalVersion() {
    Statement read(db_, "PRAGMA user_version");
    return read.Ok() && sqlite3_step(*read) == SQLITE_ROW ? sqlite3_column_int(*read, 0) : 0;
}

std::string SqliteStore::Failed(const char* what) const {
    // SQLite calls a write that found the disk full "disk I/O error".
    const bool full = DiskFull(sqlite3_system_errno(db_)) || (sqlite3_errcode(db_) & 0xff) == SQLITE_FULL;
    return "records file " + path_ + ": " + what + ": " + (full ? "the disk is full" : sqlite3_errmsg(db_));
}

// While another process makes the file or turns it to WAL, SQLite may answer
// "database is locked" at once, without waiting on the busy handler.
bool SqliteStore::ExecWhileLocked(const char* sql, std::string& error) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        const int primary = rc & 0xff;
        if (rc == SQLITE_OK)
            return true;
        if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) || std::chrono::steady_clock::now() > until) {
            error = "records file " + path_ + ": " + sqlite3_errmsg(db_);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool SqliteStore::Exec(const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    error = "records file " + path_ + ": " + (message ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return false;
}

bool SqliteStore::InsertRow(const WriteRecord& record) {
    const auto& columns = WriteColumns();
    std::string sql = "INSERT INTO writes (" + ColumnList() + ") VALUES (";
    for (size_t i = 0; i < columns.size(); ++i)
        sql += i ? ", ?" : "?";
    sql += ") ON CONFLICT (id) DO NOTHING";
    Statement insert(db_, sql);
    bool ok = insert.Ok();
    for (size_t i = 0; ok && i < columns.size(); ++i)
        ok = BindField(*insert, static_cast<int>(i + 1), columns[i], FieldText(record, i));
    return ok && sqlite3_step(*insert) == SQLITE_DONE;
}

bool SqliteStore::TakeReservation(WriteRecord& record) {
    bool open = false;
    {
        Statement find(db_, "SELECT serial_number, open FROM serial_reservations WHERE id = ?1");
        if (!find.Ok() || sqlite3_bind_text(*find, 1, record.id.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK)
            return false;
        const int rc = sqlite3_step(*find);
        if (rc == SQLITE_DONE)
            return true;
        if (rc != SQLITE_ROW)
            return false;
        // The number reserved for the write stays with its record, whatever that says.
        record.serialNumber = sqlite3_column_int64(*find, 0);
        open = sqlite3_column_int(*find, 1) != 0;
    }
    if (!open)
        return true; // the write's own record is there already, and stays
    for (const char* sql : {"DELETE FROM writes WHERE id = ?1", "UPDATE serial_reservations SET open = 0 WHERE id = ?1"}) {
        Statement change(db_, sql);
        if (!change.Ok() || sqlite3_bind_text(*change, 1, record.id.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
            sqlite3_step(*change) != SQLITE_DONE)
            return false;
    }
    return true;
}

bool SqliteStore::Insert(const WriteRecord& given, const std::string* server, const std::string& setAside,
                         const std::string& identity, std::string& error) {
    WriteRecord record = given;
    if (!NormalizeRecord(record, error))
        return false;
    if (!Exec("BEGIN IMMEDIATE", error))
        return false;
    // A record that waits for a server found its number there, not here.
    bool ok = (server != nullptr || TakeReservation(record)) && InsertRow(record);
    if (ok && server != nullptr) {
        Statement mark(db_, "INSERT OR IGNORE INTO pending_uploads (id, server, set_aside, server_identity)"
                            " VALUES (?, ?, ?, ?)");
        ok = mark.Ok() && sqlite3_bind_text(*mark, 1, record.id.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
             sqlite3_bind_text(*mark, 2, server->c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
             BindTextOrNull(*mark, 3, setAside) && BindTextOrNull(*mark, 4, identity) &&
             sqlite3_step(*mark) == SQLITE_DONE;
    }
    if (!ok) {
        error = Failed("adding a record");
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return Exec("COMMIT", error);
}

bool SqliteStore::Add(const WriteRecord& record, std::string& error) { return Insert(record, nullptr, "", "", error); }

bool SqliteStore::AddPending(const WriteRecord& record, const std::string& server, std::string& error,
                             const std::string& setAsideReason, const std::string& identity) {
    return Insert(record, &server, setAsideReason, identity, error);
}

std::optional<long> SqliteStore::SyncPending(std::string&) { return 0; }

bool SqliteStore::Select(const std::string& where, const std::string& since, std::vector<WriteRecord>* records,
                         RecordWriter* writer, std::string& error) {
    Statement select(db_, "SELECT " + ColumnList() + " FROM writes " + where + " ORDER BY started_at, id");
    if (!select.Ok()) {
        error = Failed("reading records");
        return false;
    }
    if (!since.empty())
        sqlite3_bind_text(*select, 1, since.c_str(), -1, SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(*select)) == SQLITE_ROW) {
        WriteRecord record;
        if (!ReadRow(*select, record)) {
            error = "records file " + path_ + ": a record cannot be read";
            return false;
        }
        if (writer != nullptr && !writer->Write(record)) {
            error = writer->Problem();
            return false;
        }
        if (records != nullptr)
            records->push_back(std::move(record));
    }
    if (rc != SQLITE_DONE) {
        error = Failed("reading records");
        return false;
    }
    return true;
}

bool SqliteStore::Export(ExportFormat format, const std::string& since, FILE* out, std::string& error) {
    std::string from;
    if (!SinceBound(since, from, error))
        return false;
    RecordWriter writer(format, out);
    if (!Select(from.empty() ? "" : "WHERE started_at >= ?1", from, nullptr, &writer, error))
        return false;
    if (!writer.Finish()) {
        error = writer.Problem();
        return false;
    }
    return true;
}

bool SqliteStore::Pending(const ServerMatch& server, std::vector<WaitingRecord>& records, std::string& error) {
    records.clear();
    Statement select(db_, "SELECT " + ColumnList() +
                              " FROM writes WHERE id IN (SELECT id FROM pending_uploads WHERE set_aside IS NULL"
                              " AND " + MatchSql(server, "") + ") ORDER BY started_at, id");
    if (!select.Ok() || !BindMatch(*select, server)) {
        error = Failed("reading the waiting records");
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(*select)) == SQLITE_ROW) {
        WaitingRecord waiting;
        // A field that does not read back holds up this record only; the id, the first column, names it.
        if (!ReadRow(*select, waiting.record)) {
            const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(*select, 0));
            waiting.record.id = id ? id : "";
            waiting.problem = "a field of the record does not read back as its column's type";
        }
        records.push_back(std::move(waiting));
    }
    if (rc != SQLITE_DONE) {
        error = Failed("reading the waiting records");
        return false;
    }
    return true;
}

std::optional<long> SqliteStore::CountPending(std::string& error) {
    Statement count(db_, "SELECT count(*) FROM pending_uploads");
    if (!count.Ok() || sqlite3_step(*count) != SQLITE_ROW) {
        error = Failed("reading the waiting records");
        return std::nullopt;
    }
    return static_cast<long>(sqlite3_column_int64(*count, 0));
}

bool SqliteStore::SetAside(const std::string& id, const std::string& reason, std::string& error) {
    Statement mark(db_, "UPDATE pending_uploads SET set_aside = ?2 WHERE id = ?1");
    if (!mark.Ok() || sqlite3_bind_text(*mark, 1, id.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_bind_text(*mark, 2, reason.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_step(*mark) != SQLITE_DONE) {
        error = Failed("setting a record aside");
        return false;
    }
    return true;
}

bool SqliteStore::SetAsideFor(const ServerMatch& server, std::vector<SetAsideRecord>& records, std::string& error) {
    records.clear();
    Statement select(db_, "SELECT p.id, w.started_at, p.set_aside FROM pending_uploads p LEFT JOIN writes w"
                          " ON w.id = p.id WHERE p.set_aside IS NOT NULL AND " + MatchSql(server, "p.") +
                          " ORDER BY w.started_at, p.id");
    if (!select.Ok() || !BindMatch(*select, server)) {
        error = Failed("reading the records set aside");
        return false;
    }
    auto text = [&](int col) {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(*select, col));
        return std::string(bytes ? bytes : "");
    };
    int rc;
    while ((rc = sqlite3_step(*select)) == SQLITE_ROW)
        records.push_back({text(0), text(1), text(2)});
    if (rc != SQLITE_DONE) {
        error = Failed("reading the records set aside");
        return false;
    }
    return true;
}

bool SqliteStore::WaitingServers(std::vector<std::string>& servers, std::string& error) {
    servers.clear();
    Statement select(db_, "SELECT DISTINCT server FROM pending_uploads WHERE server IS NOT NULL");
    if (!select.Ok()) {
        error = Failed("reading the waiting records");
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(*select)) == SQLITE_ROW)
        servers.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(*select, 0)));
    if (rc != SQLITE_DONE) {
        error = Failed("reading the waiting records");
        return false;
    }
    return true;
}

bool SqliteStore::ClearPending(const std::vector<std::string>& ids, std::string& error) {
    if (!Exec("BEGIN IMMEDIATE", error))
        return false;
    Statement remove(db_, "DELETE FROM pending_uploads WHERE id = ?");
    bool ok = remove.Ok();
    for (size_t i = 0; ok && i < ids.size(); ++i) {
        sqlite3_reset(*remove);
        ok = sqlite3_bind_text(*remove, 1, ids[i].c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
             sqlite3_step(*remove) == SQLITE_DONE;
    }
    if (!ok) {
        error = Failed("marking records uploaded");
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return Exec("COMMIT", error);
}

std::optional<int64_t> SqliteStore::ReserveSerialNumber(int64_t first, const WriteRecord* provisional,
                                                        std::string& error) {
    WriteRecord record;
    if (provisional != nullptr) {
        record = *provisional;
        if (!NormalizeRecord(record, error))
            return std::nullopt;
    }
    // Under the write lock from the start: a read snapshot that another process
    // overtakes could not be upgraded without an error.
    if (!Exec("BEGIN IMMEDIATE", error))
        return std::nullopt;
    std::optional<int64_t> number;
    {
        Statement reserve(db_, "INSERT INTO serial_numbers (id, next_serial) VALUES (1, ?1 + 1)"
                               " ON CONFLICT (id) DO UPDATE SET next_serial = max(next_serial, ?1) + 1"
                               " RETURNING next_serial - 1");
        if (reserve.Ok() && sqlite3_bind_int64(*reserve, 1, first) == SQLITE_OK &&
            sqlite3_step(*reserve) == SQLITE_ROW) {
            number = sqlite3_column_int64(*reserve, 0);
            if (sqlite3_step(*reserve) != SQLITE_DONE)
                number.reset();
        }
    }
    // The number and the record that names it are on disk in one transaction.
    if (number && provisional != nullptr) {
        record.serialNumber = *number;
        Statement reserved(db_, "INSERT INTO serial_reservations (id, serial_number, reserved_at) VALUES (?1, ?2, ?3)");
        if (!InsertRow(record) || !reserved.Ok() ||
            sqlite3_bind_text(*reserved, 1, record.id.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
            sqlite3_bind_int64(*reserved, 2, *number) != SQLITE_OK ||
            sqlite3_bind_text(*reserved, 3, record.finishedAt.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
            sqlite3_step(*reserved) != SQLITE_DONE)
            number.reset();
    }
    if (!number) {
        error = Failed("reserving a serial number");
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return std::nullopt;
    }
    if (!Exec("COMMIT", error))
        return std::nullopt;
    return number;
}
