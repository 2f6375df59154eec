// The records on a PostgreSQL server shared by stations, with a local SQLite file
// for the records the server cannot take at the moment.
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

    bool Add(const WriteRecord& record, std::string& error) override;
    std::optional<long> SyncPending(std::string& error) override;
    bool SetAside(std::vector<SetAsideRecord>& records, std::string& error) override;
    bool Export(ExportFormat format, const std::string& since, FILE* out, std::string& error) override;
    // Needs the server: numbers handed out offline could repeat on another station.
    std::optional<int64_t> ReserveSerialNumber(int64_t first, const WriteRecord* provisional,
                                               std::string& error) override;
    using RecordStore::ReserveSerialNumber;
    std::string Location() const override;
    // Connects and finds the tables (making them on first use).
    void Prepare() override;

private:
    bool Connect(std::string& error);
    bool Ready(std::string& error); // connected, tables made and of a known version
    // Tables of an older version: brought to this program's by their owner (version
    // then says so); for another role left as they are, with oldTables_ saying what
    // is not kept. false only when the server is lost meanwhile.
    bool Update(int& version, std::string& error);
    // The tables' schema (the session's current one), quoted.
    bool Schema(std::string& schema);
    // oldTables_ as a notice, once per process and server.
    void SayOldTables() const;
    // What became of one record sent to the server.
    enum class Sent { Ok, Refused, Failed }; // Refused: for its content; Failed: the server's trouble
    Sent Upload(const WriteRecord& record, bool& added, std::string& error);
    // The last failure lost the session (the server restarted or went away).
    bool ConnectionLost() const;
    SqliteStore* Local(bool create, std::string& error);
    // Uploads what waits for this server; setAside: how many it refused now.
    std::optional<long> UploadWaiting(long& setAside, std::string& error);
    void Notice(const std::string& text) const;
    // The server's identity from the system identifier the session read.
    void NoteIdentity(const char* systemIdentifier);
    // This server as the local file's waiting records may name it.
    ServerMatch Match(SqliteStore& local) const;
    // libpq's message up to its first line end, the URI's secrets masked.
    std::string Said(const char* text) const;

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
