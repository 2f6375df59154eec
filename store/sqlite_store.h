// The records in one SQLite file: WAL and a busy timeout, so several processes
// (stations, windows, batch runs) may add at once.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "record_store.h"

struct sqlite3;

// A server as the local file's waiting records name it: the names it is known by
// (ServerKey), and its own identity once it was reached (empty: not known).
struct ServerMatch {
    std::vector<std::string> names;
    std::string identity;
};

class SqliteStore : public RecordStore {
public:
    // Opens (and on first use makes) the file and its tables.
    static Result<std::unique_ptr<SqliteStore>> Open(const std::string& path);
    ~SqliteStore() override;

    Result<void> Add(const WriteRecord& record) override;
    Result<long> SyncPending() override { return 0L; } // nothing to upload
    Result<void> Export(ExportFormat format, const std::string& since, FILE* out) override;
    Result<int64_t> ReserveSerialNumber(int64_t first, const WriteRecord* provisional) override;
    using RecordStore::ReserveSerialNumber;
    std::string Location() const override { return path_; }

    // For a server's records: adds the record marked as waiting for server (its
    // name, ServerKey) and, when the server was reached, its identity; with a
    // reason, set aside at once.
    Result<void> AddPending(const WriteRecord& record, const std::string& server, const std::string& setAsideReason = "",
                            const std::string& identity = "");
    // The records waiting for the server, oldest first, not those set aside: those
    // filed under one of its names or its identity. Records an older version of
    // the program left without a server wait for any.
    Result<std::vector<WaitingRecord>> Pending(const ServerMatch& server);
    Result<std::vector<WaitingRecord>> Pending(const std::string& server) { return Pending(ServerMatch{{server}, ""}); }
    // The servers records wait for (names as they were filed under).
    Result<std::vector<std::string>> WaitingServers();
    // Every record waiting (for any server, set aside or not).
    Result<long> CountPending();
    // Keeps the record in the file but no longer offers it to the server.
    Result<void> SetAside(const std::string& id, const std::string& reason);
    // The records set aside for the server, oldest first.
    Result<std::vector<SetAsideRecord>> SetAsideFor(const ServerMatch& server);
    // Marks records as uploaded.
    Result<void> ClearPending(const std::vector<std::string>& ids);

private:
    SqliteStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    // Makes the tables, or brings those of an older version up to date, in one
    // transaction under the file's write lock (MakeTablesLocked inside it).
    Result<void> MakeTables();
    Result<void> MakeTablesLocked();
    Result<void> Exec(const char* sql);
    // Exec, tried again while the file is locked, within the busy timeout.
    Result<void> ExecWhileLocked(const char* sql);
    Result<void> Insert(const WriteRecord& record, const std::string* server, const std::string& setAside,
                        const std::string& identity);
    // The row of a normalized record, inside a transaction.
    bool InsertRow(const WriteRecord& record);
    // Before the write's own record is added: the provisional record its number's
    // reservation kept gives way, and the number goes into record.
    bool TakeReservation(WriteRecord& record);
    // The rows of writes the condition picks, oldest first, each handed to writer.
    Result<void> Select(const std::string& where, const std::string& since, class RecordWriter& writer);
    std::string Failed(const char* what) const;
    // The end of a transaction: committed when its steps went through, else rolled
    // back, with why (SQLite's words for what, read before the rollback).
    Result<void> EndTransaction(bool ok, const char* what);
    // The file's schema version; nullopt when it has none yet (or cannot tell now).
    std::optional<int> StoredVersion();
    // The version of what only the local file holds (PRAGMA user_version).
    int LocalVersion();

    sqlite3* db_;
    std::string path_;
};

// Whether the records file at path (and its folder, its -wal and -shm files) is the
// user's alone; why not, when another user owns it or may write it.
Result<void> CheckRecordsFile(const std::string& path);

// Opens a SQLite store; for the default location, first makes its folder (0700).
Result<std::unique_ptr<SqliteStore>> OpenLocalStore(const std::string& path);
