// The records in one SQLite file: WAL and a busy timeout, so several processes
// (stations, windows, batch runs) may add at once.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "record_store.h"

struct sqlite3;

class SqliteStore : public RecordStore {
public:
    // Opens (and on first use makes) the file and its tables; nullptr with error.
    static std::unique_ptr<SqliteStore> Open(const std::string& path, std::string& error);
    ~SqliteStore() override;

    bool Add(const WriteRecord& record, std::string& error) override;
    std::optional<long> SyncPending(std::string& error) override; // nothing to upload: 0
    bool Export(ExportFormat format, const std::string& since, FILE* out, std::string& error) override;
    std::optional<int64_t> ReserveSerialNumber(int64_t first, std::string& error) override;
    std::string Location() const override { return path_; }

    // For a server's records: adds the record marked as not yet uploaded.
    bool AddPending(const WriteRecord& record, std::string& error);
    // The records waiting for the server, oldest first.
    bool Pending(std::vector<WriteRecord>& records, std::string& error);
    // Marks records as uploaded.
    bool ClearPending(const std::vector<std::string>& ids, std::string& error);

private:
    SqliteStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    bool Exec(const char* sql, std::string& error);
    // Exec, tried again while the file is locked, within the busy timeout.
    bool ExecWhileLocked(const char* sql, std::string& error);
    bool Insert(const WriteRecord& record, bool pending, std::string& error);
    bool Select(const std::string& sql, const std::string& since, std::vector<WriteRecord>* records,
                class RecordWriter* writer, std::string& error);
    std::string Failed(const char* what) const;
    // The file's schema version; nullopt when it has none yet (or cannot tell now).
    std::optional<int> StoredVersion();

    sqlite3* db_;
    std::string path_;
};

// Opens a SQLite store; for the default location, first makes its folder (0700).
std::unique_ptr<SqliteStore> OpenLocalStore(const std::string& path, std::string& error);
