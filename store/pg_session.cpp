// The records server's session: connected when first needed (with the proof a
// server on the network must give), its tables found, made on first use or brought
// up to date by their owner, and the insert prepared that fits them.
#include "pg_store.h"

#include <libpq-fe.h>

#include "conninfo.h"
#include "pg_sql.h"
#include "text.h"

using pg_sql::QueryResult;

PgStore::PgStore(std::string uri, StoreOptions options)
    : uri_(std::move(uri)), options_(std::move(options)), secrets_(UriSecrets(uri_)) {
    const Result<ResolvedServer> server = ResolveServer(uri_);
    key_ = server ? ServerName(*server) : MaskUri(uri_);
    proofNeeded_ = server && NeedsServerProof(*server);
    if (options_.localPath.empty())
        options_.localPath = DefaultRecordsPath();
}

std::string PgStore::Said(const char* text) const { return MaskSecrets(pg_sql::FirstLine(text), secrets_); }

PgStore::~PgStore() { PQfinish(conn_); }

std::string PgStore::Location() const { return HidePassword(uri_); }

void PgStore::Notice(const std::string& text) const {
    if (options_.notices != nullptr) {
        std::fprintf(options_.notices, "kzbwriter: %s\n", EscapeControls(text).c_str());
        std::fflush(options_.notices);
    }
}

Failure PgStore::SessionFailure(const char* what) {
    Failure failure{"records server " + Location() + ": " + what + ": " + Said(PQerrorMessage(conn_))};
    QueryResult rollback(PQexec(conn_, "ROLLBACK"));
    return failure;
}

void PgStore::Prepare() {
    (void)Ready(); // Add connects again and says why it cannot
    // The local file of waiting records, when there is one, is looked into now,
    // beside the write. When nothing waits it is closed again here (its close
    // costs a checkpoint) and the Add at the end skips it; records that another
    // process leaves waiting meanwhile go up with a later write.
    if (const Result<SqliteStore*> local = Local(false); local && *local != nullptr)
        if (const auto waiting = (*local)->Pending(Match(**local)); waiting && waiting->empty()) {
            local_.reset();
            nothingWaits_ = true;
        }
}

Result<void> PgStore::Connect() {
    if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK)
        return Done();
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
        PQfinish(conn_);
        conn_ = nullptr;
        if (proofNeeded_ && (why.find("SSL") != std::string::npos || why.find("certificate") != std::string::npos))
            return Fail("records server " + Location() + ": the server did not prove itself (" + why +
                        "); a password goes over the network only to a server whose certificate the stations' root "
                        "certificate vouches for (sslmode=verify-full): give it as ~/.postgresql/root.crt or add "
                        "sslrootcert=FILE to the URI, or, to connect without that proof, add sslmode=require to it");
        return Fail("records server " + Location() + ": " + why);
    }
    // The server's notices ("relation exists, skipping") are no news for the user.
    // The statement timeout is set by Ready's first query.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    return Done();
}

void PgStore::NoteIdentity(const char* systemIdentifier) {
    if (systemIdentifier != nullptr && *systemIdentifier != '\0')
        identity_ = std::string("system_identifier=") + systemIdentifier + " dbname=" + PQdb(conn_) +
                    " user=" + PQuser(conn_);
}

Result<void> PgStore::Ready() {
    if (Result<void> connected = Connect(); !connected)
        return connected;
    if (ready_)
        return Done();
    Result<int> found = TablesVersion();
    if (!found)
        return Fail(found.Reason());
    int version = *found;
    if (version > kRecordsSchemaVersion)
        return Fail("records server " + Location() + " has schema version " + std::to_string(version) +
                    ", newer than this program's " + std::to_string(kRecordsSchemaVersion) + "; update kzbwriter");
    oldTables_.clear();
    if (version < kRecordsSchemaVersion) {
        const Result<int> updated = Update(version);
        if (!updated)
            return Fail(updated.Reason());
        version = *updated;
    }
    serverVersion_ = version;
    // Prepared once per session: its planning reads the table's definitions, which
    // a fresh session does not have yet.
    QueryResult prepared(PQprepare(conn_, pg_sql::kInsertStatement, pg_sql::InsertSql(version).c_str(),
                                   pg_sql::ColumnCount(version), nullptr));
    if (!prepared.Ok())
        return SessionFailure("preparing the insert");
    ready_ = true;
    return Done();
}

Result<int> PgStore::TablesVersion() {
    // Stations with INSERT and SELECT rights only find the tables made already and
    // never ask for CREATE. The usual case, tables made already, is one round trip,
    // the statement timeout set with it.
    {
        QueryResult read(PQexec(conn_, (std::string(pg_sql::kStatementTimeout) + "; SELECT coalesce(max(version), 0), (" +
                                        pg_sql::kIdentityQuery + ") FROM schema_version")
                                           .c_str()));
        if (read.Ok()) {
            NoteIdentity(PQgetvalue(*read, 0, 1));
            if (const int version = std::atoi(PQgetvalue(*read, 0, 0)); version != 0)
                return version;
        } else {
            const char* state = PQresultErrorField(*read, PG_DIAG_SQLSTATE);
            if (state == nullptr || std::string(state) != pg_sql::kUndefinedTable)
                return SessionFailure("reading the schema version");
            // No tables yet; the failed query took its SET back with it.
            QueryResult timeoutSet(
                PQexec(conn_, (std::string(pg_sql::kStatementTimeout) + "; " + pg_sql::kIdentityQuery).c_str()));
            if (timeoutSet.Ok())
                NoteIdentity(PQgetvalue(*timeoutSet, 0, 0));
        }
    }
    const std::optional<std::string> schema = Schema();
    if (!schema)
        return SessionFailure("making the tables");
    QueryResult made(PQexec(conn_, pg_sql::CreateTablesSql(*schema).c_str()));
    if (!made.Ok())
        return SessionFailure("making the tables");
    return kRecordsSchemaVersion;
}

Result<int> PgStore::Update(int version) {
    const std::string old = "the records server's tables are of version " + std::to_string(version);
    // Only the tables' owner may add columns. A station's role (SELECT and INSERT)
    // asks without an error in the server's log, and adds its records with the
    // columns the tables have.
    QueryResult owner(
        PQexec(conn_, "SELECT pg_has_role(relowner, 'USAGE') FROM pg_class WHERE oid = to_regclass('writes')"));
    if (!owner.Ok())
        return Fail("records server " + Location() + ": reading the tables' owner: " + Said(PQerrorMessage(conn_)));
    if (PQntuples(*owner) != 1 || std::string(PQgetvalue(*owner, 0, 0)) != "t") {
        oldTables_ = old + ": " + pg_sql::MissingColumns(version) +
                     " not kept there until their owner runs kzbwriter --records-sync once";
        return version;
    }
    const std::optional<std::string> schema = Schema();
    if (!schema)
        return Fail("records server " + Location() + ": reading the tables' schema: " + Said(PQerrorMessage(conn_)));
    QueryResult updated(PQexec(conn_, pg_sql::UpdateTablesSql(version, *schema).c_str()));
    if (updated.Ok())
        return kRecordsSchemaVersion;
    // Refused now (a rule of the database, a lock not had in time): the records
    // still go, without the new columns; the next session tries again.
    const std::string why = Said(PQerrorMessage(conn_));
    QueryResult rollback(PQexec(conn_, "ROLLBACK"));
    if (PQstatus(conn_) != CONNECTION_OK)
        return Fail("records server " + Location() + ": updating the tables: " + why);
    oldTables_ = old + " and could not be updated (" + why + "): " + pg_sql::MissingColumns(version) + " not kept there";
    return version;
}

std::optional<std::string> PgStore::Schema() {
    QueryResult read(PQexec(conn_, "SELECT quote_ident(current_schema())"));
    if (!read.Ok() || PQntuples(*read) != 1 || PQgetisnull(*read, 0, 0))
        return std::nullopt;
    return std::string(PQgetvalue(*read, 0, 0));
}

bool PgStore::ConnectionLost() const {
    // No SQLSTATE: libpq's own error, the connection itself ("server closed the
    // connection unexpectedly" after a crash); 08: connection exceptions;
    // 57P01-57P03: the server shut down or restarted.
    return conn_ != nullptr && (PQstatus(conn_) == CONNECTION_BAD || lastState_.empty() ||
                                lastState_.rfind("08", 0) == 0 || lastState_ == "57P01" || lastState_ == "57P02" ||
                                lastState_ == "57P03");
}
