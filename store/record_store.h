// Where the records of writes go: a local SQLite file (the default, or a path), or
// a PostgreSQL server shared by stations ("postgresql://..."). A server that
// cannot take a record never fails the write: the record waits in the local
// SQLite file and is uploaded once, keyed by its UUID, by the next Add that
// reaches the server or by SyncPending.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "result.h"
#include "write_record.h"

enum class ExportFormat { Csv, Json };

// The version of the tables this program reads and writes (table schema_version).
// 2: writes.eeprom_bytes_written. 3: writes.server_user and client_address, set by
// a server; the table serial_reservations (each number handed out, with the write
// it went to); on a server, the numbers drawn through a function of the tables'
// owner. Tables of an older version are brought to this one where the program may
// (see Column::since); an older program refuses them then.
inline constexpr int kRecordsSchemaVersion = 3;

// A record in the local file that waits for a server.
struct WaitingRecord {
    WriteRecord record;  // as read back
    std::string problem; // why it cannot go as it is (a field that does not read back); empty: it can
};

// A record the server refused for its content: kept in the local file, not offered again.
struct SetAsideRecord {
    std::string id, startedAt;
    std::string reason; // the server's own words
};

struct StoreOptions {
    std::string localPath;       // the SQLite file for waiting records; empty: DefaultRecordsPath()
    FILE* notices = stderr;      // one-line notices (server not reached, records uploaded)
    int connectTimeoutSeconds = 2; // unless the URI says otherwise
};

class RecordStore {
public:
    virtual ~RecordStore() = default;

    // Keeps the record: on the server, or waiting locally with a notice. Fails, with
    // why, only when nothing could keep it.
    virtual Result<void> Add(const WriteRecord& record) = 0;
    // Uploads the records waiting in the local file for this server, one per
    // transaction: the number the server did not have yet; fails when the server
    // cannot be reached (the records not uploaded keep waiting). A record the server
    // refuses for its content is set aside, and the rest go on.
    virtual Result<long> SyncPending() = 0;
    // The records set aside for this server, with the server's reasons.
    virtual Result<std::vector<SetAsideRecord>> SetAside() { return std::vector<SetAsideRecord>{}; }
    // The records started at or after since (ISO 8601; empty: all), oldest first.
    virtual Result<void> Export(ExportFormat format, const std::string& since, FILE* out) = 0;
    // The next free serial number, at least first, never handed out twice by this
    // store (also across processes and stations), nor reused when its write failed.
    // With a provisional record, the record is kept with the number in the same
    // step (its serial_number set to it), so that the number is in a record
    // whatever ends the write; the write's own record, added later under the same
    // id, takes its place and keeps the number.
    virtual Result<int64_t> ReserveSerialNumber(int64_t first, const WriteRecord* provisional) = 0;
    Result<int64_t> ReserveSerialNumber(int64_t first) { return ReserveSerialNumber(first, nullptr); }
    // The location for messages, without a password.
    virtual std::string Location() const = 0;
    // Sets up, while a write runs, what its Add at the end would otherwise wait
    // for (a server's session and tables); may take the connect timeout, so it is
    // run beside the write. Never fails: Add tries again and says why.
    virtual void Prepare() {}
};

// "postgresql://..." or "postgres://...": the server; anything else: a SQLite file.
Result<std::unique_ptr<RecordStore>> OpenRecordStore(const std::string& location, const StoreOptions& options);

// $XDG_STATE_HOME/kzbwriter/records.sqlite, or ~/.local/state/kzbwriter/records.sqlite.
std::string DefaultRecordsPath();
// The location to use: the option's value when given, else $KZB_RECORDS when set
// and not empty, else DefaultRecordsPath().
std::string ChooseRecordsLocation(const std::optional<std::string>& option);
bool IsServerLocation(const std::string& location);
// The location with every secret libpq would take from it replaced by "***": the
// one form in which a location is shown or logged.
std::string HidePassword(const std::string& location);
// The server a waiting record is kept for, as libpq resolves the location (the
// environment and the service file applied): the same for every spelling of it,
// and without any secret. A file's location is its path.
std::string ServerKey(const std::string& location);
// Whether the records at location can be trusted (CheckRecordsFile): for a server,
// its local file of waiting records. Why not, when they cannot.
Result<void> CheckRecordsLocation(const std::string& location);
