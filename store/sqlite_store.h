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
    // Opens (and on first use makes) the file and its tables; nullptr with error.
    static std::unique_ptr<SqliteStore> Open(const std::string& path, std::string& error);
    ~SqliteStore() override;

    bool Add(const WriteRecord& record, std::string& error) override;
    std::optional<long> SyncPending(std::string& error) override; // nothing to upload: 0
    bool Export(ExportFormat format, const std::string& since, FILE* out, std::string& error) override;
    std::optional<int64_t> ReserveSerialNumber(int64_t first, const WriteRecord* provisional,
                                               std::string& error) override;
    using RecordStore::ReserveSerialNumber;
    std::string Location() const override { return path_; }

    // For a server's records: adds the record marked as waiting for server (its
    // name, ServerKey) and, when the server was reached, its identity; with a
    // reason, set aside at once.
    bool AddPending(const WriteRecord& record, const std::string& server, std::string& error,
                    const std::string& setAsideReason = "", const std::string& identity = "");
    // The records waiting for the server, oldest first, not those set aside: those
    // filed under one of its names or its identity. Records an older version of
    // the program left without a server wait for any.
    bool Pending(const ServerMatch& server, std::vector<WaitingRecord>& records, std::string& error);
    bool Pending(const std::string& server, std::vector<WaitingRecord>& records, std::string& error) {
        return Pending(ServerMatch{{server}, ""}, records, error);
    }
    // The servers records wait for (names as they were filed under).
    bool WaitingServers(std::vector<std::string>& servers, std::string& error);
    // Every record waiting (for any server, set aside or not).
    std::optional<long> CountPending(std::string& error);
    // Keeps the record in the file but no longer offers it to the server.
    bool SetAside(const std::string& id, const std::string& reason, std::string& error);
    // The records set aside for the server, oldest first.
    bool SetAsideFor(const ServerMatch& server, std::vector<SetAsideRecord>& records, std::string& error);
    // Marks records as uploaded.
    bool ClearPending(const std::vector<std::string>& ids, std::string& error);

private:
    SqliteStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    bool Exec(const char* sql, std::string& error);
    // Exec, tried again while the file is locked, within the busy timeout.
    bool ExecWhileLocked(const char* sql, std::string& error);
    bool Insert(const WriteRecord& record, const std::string* server, const std::string& setAside,
                const std::string& identity, std::string& error);
    // The row of a normalized record, inside a transaction.
    bool InsertRow(const WriteRecord& record);
    // Before the write's own record is added: the provisional record its number's
    // reservation kept gives way, and the number goes into record.
    bool TakeReservation(WriteRecord& record);
    bool Select(const std::string& sql, const std::string& since, std::vector<WriteRecord>* records,
                class RecordWriter* writer, std::string& error);
    std::string Failed(const char* what) const;
    // The file's schema version; nullopt when it has none yet (or cannot tell now).
    std::optional<int> StoredVersion();
    // The version of what only the local file holds (PRAGMA user_version).
    int LocalVersion();

    sqlite3* db_;
    std::string path_;
};

// Why the records file at path (or its folder, its -wal or -shm file) is not the
// user's alone: another user owns it or may write it. Empty when it is.
std::string RecordsFileProblem(const std::string& path);

// Opens a SQLite store; for the default location, first makes its folder (0700).
std::unique_ptr<SqliteStore> OpenLocalStore(const std::string& path, std::string& error);
