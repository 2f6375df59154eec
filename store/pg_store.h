// The records on a PostgreSQL server shared by stations, with a local SQLite file
// for the records the server cannot take at the moment. The class's work lies in
// files by job: the session and its tables (pg_session.cpp), the records sent up
// and those waiting (pg_records.cpp), reading them out (pg_export.cpp) and the
// serial numbers (pg_serial.cpp); the statements in pg_sql.h.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "record_store.h"
#include "sqlite_store.h"

struct pg_conn;

class PgStore : public RecordStore {
public:
    // Connects only when first needed; never fails.
    PgStore(std::string uri, StoreOptions options);
    ~PgStore() override;

    Result<void> Add(const WriteRecord& record) override;
    Result<long> SyncPending() override;
    Result<std::vector<SetAsideRecord>> SetAside() override;
    Result<void> Export(ExportFormat format, const std::string& since, FILE* out) override;
    // Needs the server: numbers handed out offline could repeat on another station.
    Result<int64_t> ReserveSerialNumber(int64_t first, const WriteRecord* provisional) override;
    using RecordStore::ReserveSerialNumber;
    std::string Location() const override;
    // Connects and finds the tables (making them on first use).
    void Prepare() override;

private:
    Result<void> Connect();
    Result<void> Ready(); // connected, tables made and of a known version
    // The version of the tables found, made when there were none (0).
    Result<int> TablesVersion();
    // Tables of an older version: brought to this program's by their owner (the
    // version then says so); for another role left as they are, with oldTables_
    // saying what is not kept. Fails only when the server is lost meanwhile.
    Result<int> Update(int version);
    // The tables' schema (the session's current one), quoted; nothing when it cannot be read.
    std::optional<std::string> Schema();
    // oldTables_ as a notice, once per process and server.
    void SayOldTables() const;
    // What became of one record sent to the server: taken (isNew when the server had
    // no copy yet), refused for its content, or not taken for the server's trouble;
    // why, when not taken.
    struct Sent {
        enum class How { Taken, Refused, Failed } how = How::Failed;
        bool isNew = false;
        std::string why;
    };
    Sent Upload(const WriteRecord& record);
    // The record sent, with one fresh session when the session of the write's start
    // is gone (the server restarted).
    Sent SendRecord(const WriteRecord& record);
    // The last failure lost the session (the server restarted or went away).
    bool ConnectionLost() const;
    // The local file of waiting records; null (and no failure) when there is none
    // and create is not asked for.
    Result<SqliteStore*> Local(bool create);
    // Uploads what waits for this server; done counts, as it goes, how many it took
    // that it did not have, and how many it refused now (set aside).
    struct Uploaded {
        long added = 0, setAside = 0;
    };
    Result<void> UploadWaiting(Uploaded& done);
    // The waiting records uploaded after an Add, each outcome as a notice.
    void UploadWaitingAfterAdd();
    void Notice(const std::string& text) const;
    // The server's identity from the system identifier the session read.
    void NoteIdentity(const char* systemIdentifier);
    // This server as the local file's waiting records may name it.
    ServerMatch Match(SqliteStore& local) const;
    // libpq's message up to its first line end, the URI's secrets masked.
    std::string Said(const char* text) const;
    // "records server <location>: <what>: <libpq's message>", after a rollback of
    // what the failed statements began.
    Failure SessionFailure(const char* what);

    std::string uri_;
    StoreOptions options_;
    std::vector<std::string> secrets_; // of the URI, masked in every message
    std::string key_;                  // the server as the local file of waiting records names it
    std::string identity_;             // the server's own, once a session reached it; empty before
    bool proofNeeded_ = false;         // a server on the network must prove itself (NeedsServerProof)
    pg_conn* conn_ = nullptr;
    bool ready_ = false;
    int serverVersion_ = kRecordsSchemaVersion; // of the session's tables: the columns it inserts and reads
    std::string oldTables_; // what the session's older tables do not keep; empty: everything
    std::string lastState_; // the SQLSTATE of the last failed upload
    std::unique_ptr<SqliteStore> local_;
    bool nothingWaits_ = false; // Prepare found the local file with nothing waiting
};
