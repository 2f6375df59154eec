#include "sqlite_store.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "export.h"
#include "store_sql.h"
#include "timestamps.h"

namespace {

constexpr int kBusyTimeoutMs = 10000; // another process holds the write lock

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

} // namespace

std::unique_ptr<SqliteStore> SqliteStore::Open(const std::string& path, std::string& error) {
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
    // A file made already, the usual case, costs one read and no write transaction.
    if (store->StoredVersion() == kRecordsSchemaVersion)
        return store;
    // Made once, by whichever process comes first; the others wait on the lock.
    if (!store->ExecWhileLocked("BEGIN IMMEDIATE", error))
        return nullptr;
    const std::string schema =
        CreateWritesSql(Dialect::Sqlite) +
        ";CREATE INDEX IF NOT EXISTS writes_started_at ON writes (started_at)"
        ";CREATE TABLE IF NOT EXISTS pending_uploads (id TEXT PRIMARY KEY REFERENCES writes (id))"
        ";CREATE TABLE IF NOT EXISTS serial_numbers (id INTEGER PRIMARY KEY CHECK (id = 1),"
        " next_serial INTEGER NOT NULL)"
        ";CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)";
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

std::string SqliteStore::Failed(const char* what) const {
    return "records file " + path_ + ": " + what + ": " + sqlite3_errmsg(db_);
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

bool SqliteStore::Insert(const WriteRecord& given, bool pending, std::string& error) {
    WriteRecord record = given;
    if (!NormalizeRecord(record, error))
        return false;
    const auto& columns = WriteColumns();
    std::string sql = "INSERT INTO writes (" + ColumnList() + ") VALUES (";
    for (size_t i = 0; i < columns.size(); ++i)
        sql += i ? ", ?" : "?";
    sql += ") ON CONFLICT (id) DO NOTHING";
    if (!Exec("BEGIN IMMEDIATE", error))
        return false;
    bool ok = false;
    {
        Statement insert(db_, sql);
        ok = insert.Ok();
        for (size_t i = 0; ok && i < columns.size(); ++i)
            ok = BindField(*insert, static_cast<int>(i + 1), columns[i], FieldText(record, i));
        ok = ok && sqlite3_step(*insert) == SQLITE_DONE;
    }
    if (ok && pending) {
        Statement mark(db_, "INSERT OR IGNORE INTO pending_uploads (id) VALUES (?)");
        ok = mark.Ok() && sqlite3_bind_text(*mark, 1, record.id.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
             sqlite3_step(*mark) == SQLITE_DONE;
    }
    if (!ok) {
        error = Failed("adding a record");
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return Exec("COMMIT", error);
}

bool SqliteStore::Add(const WriteRecord& record, std::string& error) { return Insert(record, false, error); }

bool SqliteStore::AddPending(const WriteRecord& record, std::string& error) { return Insert(record, true, error); }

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
            error = "the export cannot be written";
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
        error = "the export cannot be written";
        return false;
    }
    return true;
}

bool SqliteStore::Pending(std::vector<WriteRecord>& records, std::string& error) {
    return Select("WHERE id IN (SELECT id FROM pending_uploads)", "", &records, nullptr, error);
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

std::optional<int64_t> SqliteStore::ReserveSerialNumber(int64_t first, std::string& error) {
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
    if (!number) {
        error = Failed("reserving a serial number");
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return std::nullopt;
    }
    if (!Exec("COMMIT", error))
        return std::nullopt;
    return number;
}
