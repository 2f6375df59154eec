#include "pg_store.h"

#include <libpq-fe.h>
#include <mutex>
#include <set>

#include "conninfo.h"
#include "export.h"
#include "files.h"
#include "store_sql.h"
#include "text.h"
#include "timestamps.h"

namespace {

constexpr const char kStatementTimeout[] = "SET statement_timeout = '10s'";
constexpr const char kUndefinedTable[] = "42P01";
constexpr const char kInsertStatement[] = "kzb_insert_write";
constexpr long long kSchemaLockKey = 0x4b5a4252; // one creator of the tables at a time
// The cluster's own identity, the same under every name it is reached by.
constexpr const char kIdentityQuery[] = "SELECT system_identifier::text FROM pg_control_system()";

// A query's result, cleared at the end of the scope.
class QueryResult {
public:
    explicit QueryResult(PGresult* result) : result_(result) {}
    ~QueryResult() { PQclear(result_); }
    QueryResult(const QueryResult&) = delete;
    QueryResult& operator=(const QueryResult&) = delete;
    PGresult* operator*() const { return result_; }
    bool Ok() const {
        const auto status = PQresultStatus(result_);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }

private:
    PGresult* result_;
};

// libpq's message up to its first line break.
std::string FirstLine(const char* text) {
    std::string line = text ? text : "";
    const size_t end = line.find('\n');
    if (end != std::string::npos)
        line.erase(end);
    return line.empty() ? "unknown error" : line;
}

std::string TimestampColumn(const char* name) {
    return std::string("to_char(") + name + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";
}

// What version 3 adds besides columns, made by the tables' owner (schema: the
// tables' schema, quoted): each record's server_user and client_address set by the
// server itself, and the serial numbers drawn only through a function of the
// owner's, which keeps the write's provisional record with its number in the same
// transaction. The write's own record later takes that record's place (the trigger
// runs as the owner; the station's role may only insert) and keeps the number.
// Functions that run with the owner's rights find only the tables' schema (a
// temporary table of a session's can never stand in for one of them).
std::string ServerObjectsSql(const std::string& schema) {
    const std::string path = " SECURITY DEFINER SET search_path = " + schema + ", pg_temp";
    return "CREATE TABLE IF NOT EXISTS serial_reservations (id uuid PRIMARY KEY, serial_number bigint NOT NULL"
           " UNIQUE, reserved_at timestamptz NOT NULL DEFAULT now(), server_user text NOT NULL DEFAULT session_user,"
           " open boolean NOT NULL DEFAULT true)"
           "; CREATE OR REPLACE FUNCTION kzb_writes_from_server() RETURNS trigger LANGUAGE plpgsql" + path +
           " AS $fn$ DECLARE reserved serial_reservations%ROWTYPE; BEGIN"
           " NEW.server_user := session_user; NEW.client_address := host(inet_client_addr());"
           " SELECT * INTO reserved FROM serial_reservations WHERE id = NEW.id FOR UPDATE;"
           " IF FOUND THEN"
           "  IF reserved.open THEN"
           "   IF reserved.server_user <> session_user THEN RETURN NULL; END IF;"
           "   DELETE FROM writes WHERE id = NEW.id;"
           "   UPDATE serial_reservations SET open = false WHERE id = NEW.id;"
           "  END IF;"
           "  NEW.serial_number := reserved.serial_number;"
           " END IF; RETURN NEW; END $fn$"
           "; DROP TRIGGER IF EXISTS kzb_writes_from_server ON writes"
           "; CREATE TRIGGER kzb_writes_from_server BEFORE INSERT ON writes FOR EACH ROW"
           " EXECUTE FUNCTION kzb_writes_from_server()"
           "; CREATE OR REPLACE FUNCTION kzb_reserve_serial(least_number bigint, provisional jsonb) RETURNS bigint"
           " LANGUAGE plpgsql" + path + " AS $fn$ DECLARE reserved_number bigint; BEGIN"
           " INSERT INTO serial_numbers (id, next_serial) VALUES (1, least_number + 1) ON CONFLICT (id) DO UPDATE"
           " SET next_serial = GREATEST(serial_numbers.next_serial, least_number) + 1"
           " RETURNING next_serial - 1 INTO reserved_number;"
           " IF provisional IS NOT NULL THEN"
           "  INSERT INTO writes SELECT * FROM jsonb_populate_record(NULL::writes,"
           "   provisional || jsonb_build_object('serial_number', reserved_number)) ON CONFLICT (id) DO NOTHING;"
           "  INSERT INTO serial_reservations (id, serial_number) VALUES ((provisional->>'id')::uuid, reserved_number);"
           " END IF; RETURN reserved_number; END $fn$"
           "; REVOKE ALL ON FUNCTION kzb_reserve_serial(bigint, jsonb) FROM PUBLIC"
           "; REVOKE ALL ON serial_reservations FROM PUBLIC";
}

// Roles that could change the counter (the grants of tables older than version
// 3) may draw numbers from now on instead, and no longer change it.
constexpr const char kMoveCounterGrants[] =
    "DO $do$ DECLARE r record; BEGIN"
    " FOR r IN SELECT DISTINCT a.grantee FROM pg_class c, aclexplode(c.relacl) a"
    "  WHERE c.oid = 'serial_numbers'::regclass AND a.grantee <> c.relowner"
    "  AND a.privilege_type IN ('INSERT', 'UPDATE', 'DELETE', 'TRUNCATE') LOOP"
    "  IF r.grantee = 0 THEN"
    "   REVOKE INSERT, UPDATE, DELETE, TRUNCATE ON serial_numbers FROM PUBLIC;"
    "   GRANT EXECUTE ON FUNCTION kzb_reserve_serial(bigint, jsonb) TO PUBLIC;"
    "  ELSE"
    "   EXECUTE format('REVOKE INSERT, UPDATE, DELETE, TRUNCATE ON serial_numbers FROM %s', r.grantee::regrole);"
    "   EXECUTE format('GRANT EXECUTE ON FUNCTION kzb_reserve_serial(bigint, jsonb) TO %s', r.grantee::regrole);"
    "  END IF;"
    " END LOOP; END $do$";

// Every column in table order; those that tables of the version lack read as NULL.
std::string SelectList(int version) {
    std::string list;
    for (const Column& c : WriteColumns())
        list += (list.empty() ? "" : ", ") +
                (!HasColumn(c, version)                ? std::string("NULL")
                 : c.type == ColumnType::Timestamp ? TimestampColumn(c.name)
                                                   : std::string(c.name));
    return list;
}

// The columns a record sends to tables of the version: those the tables have, but
// for the ones the server sets itself.
bool SentToServer(const Column& c, int version) { return HasColumn(c, version) && !c.byServer; }

int ColumnCount(int version) {
    int count = 0;
    for (const Column& c : WriteColumns())
        count += SentToServer(c, version) ? 1 : 0;
    return count;
}

std::string InsertSql(int version) {
    std::string names, values;
    int n = 0;
    for (const Column& c : WriteColumns())
        if (SentToServer(c, version)) {
            names += (n ? ", " : "") + std::string(c.name);
            values += (n ? ", $" : "$") + std::to_string(n + 1);
            ++n;
        }
    return "INSERT INTO writes (" + names + ") VALUES (" + values + ") ON CONFLICT (id) DO NOTHING";
}

// "a is" or "a, b are": the columns that tables of the version lack.
std::string MissingColumns(int version) {
    std::string names;
    int count = 0;
    for (const Column& c : WriteColumns())
        if (!HasColumn(c, version))
            names += (count++ ? ", " : "") + std::string(c.name);
    return names + (count == 1 ? " is" : " are");
}

// Whether this process has said so for the server already: once is enough, not
// with every write of a batch or a station.
bool FirstTimeFor(const std::string& server) {
    static std::mutex mutex;
    static std::set<std::string> told;
    const std::lock_guard<std::mutex> lock(mutex);
    return told.insert(server).second;
}

} // namespace

PgStore::PgStore(std::string uri, StoreOptions options)
    : uri_(std::move(uri)), options_(std::move(options)), secrets_(UriSecrets(uri_)) {
    const ResolvedServer server = ResolveServer(uri_);
    key_ = server.ok ? ServerName(server) : MaskUri(uri_);
    proofNeeded_ = NeedsServerProof(server);
    if (options_.localPath.empty())
        options_.localPath = DefaultRecordsPath();
}

std::string PgStore::Said(const char* text) const { return MaskSecrets(FirstLine(text), secrets_); }

PgStore::~PgStore() { PQfinish(conn_); }

std::string PgStore::Location() const { return HidePassword(uri_); }

void PgStore::Notice(const std::string& text) const {
    if (options_.notices != nullptr) {
        std::fprintf(options_.notices, "kzbwriter: %s\n", EscapeControls(text).c_str());
        std::fflush(options_.notices);
    }
}

void PgStore::Prepare() {
    std::string error; // Add connects again and says why it cannot
    Ready(error);
    // The local file of waiting records, when there is one, is looked into now,
    // beside the write. When nothing waits it is closed again here (its close
    // costs a checkpoint) and the Add at the end skips it; records that another
    // process leaves waiting meanwhile go up with a later write.
    error.clear();
    std::vector<WaitingRecord> waiting;
    if (SqliteStore* local = Local(false, error);
        local != nullptr && local->Pending(Match(*local), waiting, error) && waiting.empty()) {
        local_.reset();
        nothingWaits_ = true;
    }
}

bool PgStore::Connect(std::string& error) {
    if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK)
        return true;
    PQfinish(conn_);
    ready_ = false;
    // The URI comes after our defaults so that its own connect_timeout wins over
    // ours; the proof a server on the network must give comes after it.
    const std::string timeout = std::to_string(options_.connectTimeoutSeconds);
    const char* keys[] = {"connect_timeout", "application_name", "dbname", proofNeeded_ ? "sslmode" : nullptr, nullptr};
    const char* values[] = {timeout.c_str(), "kzbwriter", uri_.c_str(), "verify-full", nullptr};
    conn_ = PQconnectdbParams(keys, values, 1);
    if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
        const std::string why = conn_ ? Said(PQerrorMessage(conn_)) : "out of memory";
        error = "records server " + Location() + ": " + why;
        if (proofNeeded_ && (why.find("SSL") != std::string::npos || why.find("certificate") != std::string::npos))
            error = "records server " + Location() + ": the server did not prove itself (" + why +
                    "); a password goes over the network only to a server whose certificate the stations' root "
                    "certificate vouches for (sslmode=verify-full): give it as ~/.postgresql/root.crt or add "
                    "sslrootcert=FILE to the URI, or, to connect without that proof, add sslmode=require to it";
        PQfinish(conn_);
        conn_ = nullptr;
        return false;
    }
    // The server's notices ("relation exists, skipping") are no news for the user.
    // The statement timeout is set by Ready's first query.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    return true;
}

void PgStore::NoteIdentity(const char* systemIdentifier) {
    if (systemIdentifier != nullptr && *systemIdentifier != '\0')
        identity_ = std::string("system_identifier=") + systemIdentifier + " dbname=" + PQdb(conn_) +
                    " user=" + PQuser(conn_);
}

ServerMatch PgStore::Match(SqliteStore& local) const {
    ServerMatch match{{key_}, identity_};
    // A file an older version left names servers by the text of their URI: those
    // that resolve to this server now are its.
    std::vector<std::string> servers;
    std::string error;
    if (local.WaitingServers(servers, error))
        for (const std::string& server : servers)
            if (IsServerLocation(server) && server != key_ && ServerKey(server) == key_)
                match.names.push_back(server);
    return match;
}

bool PgStore::Ready(std::string& error) {
    if (!Connect(error))
        return false;
    if (ready_)
        return true;
    auto failed = [&](const char* what) {
        error = "records server " + Location() + ": " + what + ": " + Said(PQerrorMessage(conn_));
        QueryResult rollback(PQexec(conn_, "ROLLBACK"));
        return false;
    };
    // Stations with INSERT and SELECT rights only find the tables made already and
    // never ask for CREATE. The usual case, tables made already, is one round trip,
    // the statement timeout set with it.
    int version = 0;
    {
        QueryResult read(PQexec(conn_, (std::string(kStatementTimeout) + "; SELECT coalesce(max(version), 0), (" +
                                   kIdentityQuery + ") FROM schema_version").c_str()));
        if (read.Ok()) {
            version = std::atoi(PQgetvalue(*read, 0, 0));
            NoteIdentity(PQgetvalue(*read, 0, 1));
        } else {
            const char* state = PQresultErrorField(*read, PG_DIAG_SQLSTATE);
            if (state == nullptr || std::string(state) != kUndefinedTable)
                return failed("reading the schema version");
            // No tables yet; the failed query took its SET back with it.
            QueryResult timeoutSet(PQexec(conn_, (std::string(kStatementTimeout) + "; " + kIdentityQuery).c_str()));
            if (timeoutSet.Ok())
                NoteIdentity(PQgetvalue(*timeoutSet, 0, 0));
        }
    }
    if (version == 0) {
        std::string tablesSchema;
        if (!Schema(tablesSchema))
            return failed("making the tables");
        const std::string schema = "BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLockKey) + "); " +
                                   CreateWritesSql(Dialect::Postgres) +
                                   "; CREATE INDEX IF NOT EXISTS writes_started_at ON writes (started_at)"
                                   "; CREATE TABLE IF NOT EXISTS serial_numbers (id integer PRIMARY KEY"
                                   " CHECK (id = 1), next_serial bigint NOT NULL)"
                                   "; CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL); " +
                                   ServerObjectsSql(tablesSchema) +
                                   "; INSERT INTO schema_version (version) SELECT " +
                                   std::to_string(kRecordsSchemaVersion) +
                                   " WHERE NOT EXISTS (SELECT 1 FROM schema_version); COMMIT";
        QueryResult made(PQexec(conn_, schema.c_str()));
        if (!made.Ok())
            return failed("making the tables");
        version = kRecordsSchemaVersion;
    }
    if (version > kRecordsSchemaVersion) {
        error = "records server " + Location() + " has schema version " + std::to_string(version) +
                ", newer than this program's " + std::to_string(kRecordsSchemaVersion) + "; update kzbwriter";
        return false;
    }
    oldTables_.clear();
    if (version < kRecordsSchemaVersion && !Update(version, error))
        return false;
    serverVersion_ = version;
    // Prepared once per session: its planning reads the table's definitions, which
    // a fresh session does not have yet.
    QueryResult prepared(PQprepare(conn_, kInsertStatement, InsertSql(version).c_str(), ColumnCount(version), nullptr));
    if (!prepared.Ok())
        return failed("preparing the insert");
    ready_ = true;
    return true;
}

bool PgStore::Update(int& version, std::string& error) {
    const std::string old = "the records server's tables are of version " + std::to_string(version);
    // Only the tables' owner may add columns. A station's role (SELECT and INSERT)
    // asks without an error in the server's log, and adds its records with the
    // columns the tables have.
    QueryResult owner(PQexec(conn_, "SELECT pg_has_role(relowner, 'USAGE') FROM pg_class WHERE oid = to_regclass('writes')"));
    if (!owner.Ok()) {
        error = "records server " + Location() + ": reading the tables' owner: " + Said(PQerrorMessage(conn_));
        return false;
    }
    if (PQntuples(*owner) != 1 || std::string(PQgetvalue(*owner, 0, 0)) != "t") {
        oldTables_ = old + ": " + MissingColumns(version) +
                     " not kept there until their owner runs kzbwriter --records-sync once";
        return true;
    }
    std::string tablesSchema;
    if (!Schema(tablesSchema)) {
        error = "records server " + Location() + ": reading the tables' schema: " + Said(PQerrorMessage(conn_));
        return false;
    }
    const std::string target = std::to_string(kRecordsSchemaVersion);
    std::string sql = "BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLockKey) + ")";
    for (const Column& c : WriteColumns())
        if (!HasColumn(c, version))
            sql += "; ALTER TABLE writes ADD COLUMN IF NOT EXISTS " + ColumnDefinition(c, Dialect::Postgres);
    if (version < 3)
        sql += "; " + ServerObjectsSql(tablesSchema) + "; " + kMoveCounterGrants;
    sql += "; UPDATE schema_version SET version = " + target + " WHERE version < " + target + "; COMMIT";
    QueryResult updated(PQexec(conn_, sql.c_str()));
    if (updated.Ok()) {
        version = kRecordsSchemaVersion;
        return true;
    }
    // Refused now (a rule of the database, a lock not had in time): the records
    // still go, without the new columns; the next session tries again.
    const std::string why = Said(PQerrorMessage(conn_));
    QueryResult rollback(PQexec(conn_, "ROLLBACK"));
    if (PQstatus(conn_) != CONNECTION_OK) {
        error = "records server " + Location() + ": updating the tables: " + why;
        return false;
    }
    oldTables_ = old + " and could not be updated (" + why + "): " + MissingColumns(version) + " not kept there";
    return true;
}

bool PgStore::Schema(std::string& schema) {
    QueryResult read(PQexec(conn_, "SELECT quote_ident(current_schema())"));
    if (!read.Ok() || PQntuples(*read) != 1 || PQgetisnull(*read, 0, 0))
        return false;
    schema = PQgetvalue(*read, 0, 0);
    return true;
}

void PgStore::SayOldTables() const {
    if (!oldTables_.empty() && FirstTimeFor(key_))
        Notice(oldTables_);
}

PgStore::Sent PgStore::Upload(const WriteRecord& record, bool& added, std::string& error) {
    const auto& columns = WriteColumns();
    std::vector<std::optional<std::string>> texts;
    for (size_t i = 0; i < columns.size(); ++i)
        if (SentToServer(columns[i], serverVersion_))
            texts.push_back(FieldText(record, i));
    std::vector<const char*> params;
    for (const auto& text : texts)
        params.push_back(text ? text->c_str() : nullptr);
    // Outside a transaction: each record is one of its own.
    QueryResult insert(PQexecPrepared(conn_, kInsertStatement, static_cast<int>(params.size()), params.data(), nullptr,
                                 nullptr, 0));
    if (!insert.Ok()) {
        error = "records server " + Location() + ": " + Said(PQerrorMessage(conn_));
        const char* state = PQresultErrorField(*insert, PG_DIAG_SQLSTATE);
        lastState_ = state ? state : "";
        // Classes 22 (data exception: bytes, dates) and 23 (a constraint): the record's content.
        const bool content = lastState_.rfind("22", 0) == 0 || lastState_.rfind("23", 0) == 0;
        return content && PQstatus(conn_) == CONNECTION_OK ? Sent::Refused : Sent::Failed;
    }
    added = std::string(PQcmdTuples(*insert)) == "1";
    return Sent::Ok;
}

bool PgStore::ConnectionLost() const {
    // No SQLSTATE: libpq's own error, the connection itself ("server closed the
    // connection unexpectedly" after a crash); 08: connection exceptions;
    // 57P01-57P03: the server shut down or restarted.
    return conn_ != nullptr && (PQstatus(conn_) == CONNECTION_BAD || lastState_.empty() ||
                                lastState_.rfind("08", 0) == 0 || lastState_ == "57P01" || lastState_ == "57P02" ||
                                lastState_ == "57P03");
}

SqliteStore* PgStore::Local(bool create, std::string& error) {
    if (local_)
        return local_.get();
    if (!create && !PathExists(options_.localPath))
        return nullptr; // no file: nothing waits
    local_ = OpenLocalStore(options_.localPath, error);
    return local_.get();
}

std::optional<long> PgStore::UploadWaiting(long& setAside, std::string& error) {
    setAside = 0;
    if (nothingWaits_) {
        nothingWaits_ = false;
        if (!local_)
            return 0;
    }
    SqliteStore* local = Local(false, error);
    if (local == nullptr)
        return error.empty() ? std::optional<long>(0) : std::nullopt;
    std::vector<WaitingRecord> waiting;
    if (!local->Pending(Match(*local), waiting, error))
        return std::nullopt;
    long added = 0;
    // Marked uploaded only once the server has them, in groups: a crash in between
    // uploads them again, and the server's key keeps them once.
    std::vector<std::string> sent;
    auto mark = [&] {
        const bool ok = sent.empty() || local->ClearPending(sent, error);
        sent.clear();
        return ok;
    };
    for (WaitingRecord& w : waiting) {
        std::string problem = w.problem;
        // Checked as read back: a time edited by hand ("yesterday") would reach the server as a date.
        if (problem.empty() && NormalizeRecord(w.record, problem)) {
            bool isNew = false;
            const Sent result = Upload(w.record, isNew, problem);
            if (result == Sent::Ok) {
                added += isNew ? 1 : 0;
                sent.push_back(w.record.id);
                if (sent.size() >= 100 && !mark())
                    return std::nullopt;
                continue;
            }
            if (result == Sent::Failed) {
                error = problem + (added > 0 ? " (" + std::to_string(added) + " record(s) uploaded before)" : "");
                std::string markError;
                if (!sent.empty() && !local->ClearPending(sent, markError))
                    error += "; " + markError;
                return std::nullopt;
            }
        }
        // Refused for its content: set aside with the reason, never offered again; the rest go on.
        if (!mark() || !local->SetAside(w.record.id, problem, error))
            return std::nullopt;
        ++setAside;
    }
    if (!mark())
        return std::nullopt;
    return added;
}

bool PgStore::Add(const WriteRecord& given, std::string& error) {
    WriteRecord record = given;
    if (!NormalizeRecord(record, error))
        return false;
    std::string why;
    bool added = false;
    lastState_ = "none"; // Ready's failures set none: only a lost session is tried again
    Sent sent = Ready(why) ? Upload(record, added, why) : Sent::Failed;
    if (sent == Sent::Failed && ConnectionLost()) {
        // The session of the write's start is gone (the server restarted): one fresh connection.
        PQfinish(conn_);
        conn_ = nullptr;
        ready_ = false;
        why.clear();
        sent = Ready(why) ? Upload(record, added, why) : Sent::Failed;
    }
    if (sent == Sent::Ok) {
        SayOldTables();
        std::string syncError;
        long setAside = 0;
        const auto uploaded = UploadWaiting(setAside, syncError);
        if (uploaded && *uploaded > 0)
            Notice(std::to_string(*uploaded) + " waiting record(s) uploaded to " + Location());
        else if (!uploaded)
            Notice("waiting records not uploaded: " + syncError);
        if (setAside > 0)
            Notice(std::to_string(setAside) + " waiting record(s) refused by " + Location() +
                   " and set aside; kzbwriter --records-sync lists them");
        return true;
    }
    SqliteStore* local = Local(true, error);
    if (local == nullptr ||
        !local->AddPending(record, key_, error, sent == Sent::Refused ? why : "", identity_)) {
        error = why + "; " + error;
        return false;
    }
    if (sent == Sent::Refused)
        Notice(why + "; the server refused the record: it is kept in " + local->Location() +
               ", set aside (kzbwriter --records-sync lists it)");
    else
        Notice(why + "; the record waits in " + local->Location() + " for the next upload");
    return true;
}

std::optional<long> PgStore::SyncPending(std::string& error) {
    if (!Ready(error))
        return std::nullopt;
    SayOldTables();
    long setAside = 0;
    return UploadWaiting(setAside, error);
}

bool PgStore::SetAside(std::vector<SetAsideRecord>& records, std::string& error) {
    records.clear();
    SqliteStore* local = Local(false, error);
    if (local == nullptr)
        return error.empty();
    return local->SetAsideFor(Match(*local), records, error);
}

bool PgStore::Export(ExportFormat format, const std::string& since, FILE* out, std::string& error) {
    std::string from;
    if (!SinceBound(since, from, error))
        return false;
    if (!Ready(error))
        return false;
    const std::string sql = "SELECT " + SelectList(serverVersion_) + " FROM writes" +
                            (from.empty() ? "" : " WHERE started_at >= $1::timestamptz") +
                            " ORDER BY started_at, id";
    const char* params[] = {from.c_str()};
    QueryResult rows(PQexecParams(conn_, sql.c_str(), from.empty() ? 0 : 1, nullptr, params, nullptr, nullptr, 0));
    if (!rows.Ok()) {
        error = "records server " + Location() + ": " + Said(PQerrorMessage(conn_));
        return false;
    }
    RecordWriter writer(format, out);
    const int count = PQntuples(*rows);
    const size_t columns = WriteColumns().size();
    for (int r = 0; r < count; ++r) {
        WriteRecord record;
        for (size_t c = 0; c < columns; ++c) {
            const int col = static_cast<int>(c);
            const std::optional<std::string> text =
                PQgetisnull(*rows, r, col) ? std::nullopt
                                           : std::optional<std::string>(std::string(
                                                 PQgetvalue(*rows, r, col), static_cast<size_t>(PQgetlength(*rows, r, col))));
            if (!SetFieldText(record, c, text)) {
                error = "records server " + Location() + ": a record cannot be read";
                return false;
            }
        }
        if (!writer.Write(record)) {
            error = writer.Problem();
            return false;
        }
    }
    if (!writer.Finish()) {
        error = writer.Problem();
        return false;
    }
    return true;
}

std::optional<int64_t> PgStore::ReserveSerialNumber(int64_t first, const WriteRecord* provisional,
                                                    std::string& error) {
    std::string json;
    if (provisional != nullptr) {
        WriteRecord record = *provisional;
        if (!NormalizeRecord(record, error))
            return std::nullopt;
        MakeTextsValid(record);
        json = RecordJson(record);
    }
    if (!Ready(error))
        return std::nullopt;
    const std::string firstText = std::to_string(first);
    const char* params[] = {firstText.c_str(), provisional != nullptr ? json.c_str() : nullptr};
    // Version 3: the owner's function, the only way a station's role may draw a
    // number. Older tables: the counter row itself, under its row lock (two
    // stations never get the same number), with the grants those tables had.
    QueryResult reserve(serverVersion_ >= 3
                       ? PQexecParams(conn_, "SELECT kzb_reserve_serial($1::bigint, $2::jsonb)", 2, nullptr, params,
                                      nullptr, nullptr, 0)
                       : PQexecParams(conn_,
                                      "INSERT INTO serial_numbers (id, next_serial) VALUES (1, $1::bigint + 1)"
                                      " ON CONFLICT (id) DO UPDATE SET next_serial ="
                                      " GREATEST(serial_numbers.next_serial, $1::bigint) + 1"
                                      " RETURNING next_serial - 1",
                                      1, nullptr, params, nullptr, nullptr, 0));
    if (!reserve.Ok() || PQntuples(*reserve) != 1 || PQgetisnull(*reserve, 0, 0)) {
        error = "records server " + Location() + ": reserving a serial number: " + Said(PQerrorMessage(conn_));
        return std::nullopt;
    }
    return std::stoll(PQgetvalue(*reserve, 0, 0));
}
