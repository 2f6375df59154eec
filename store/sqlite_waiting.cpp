// The SQLite store as the spool of a records server: the records that wait for it,
// those it refused and that are set aside, and those it has.
#include "sqlite_store.h"

#include "sqlite_statement.h"
#include "store_sql.h"

using sqlite_store::ReadRow;
using sqlite_store::Statement;

namespace {

// The condition on pending_uploads (its columns prefixed) that picks the server's
// records: one of its names, its identity, or none (an older version's).
std::string MatchSql(const ServerMatch& server, const std::string& prefix) {
    // Two names and the prefix p. give (p.server IS NULL OR p.server IN (?2, ?3) OR (?1 <> '' AND
    // p.server_identity = ?1)). The identity is ?1, so the names start at ?2. Without names the IN
    // part is left out; with an empty identity the last part matches nothing.
    std::string names;
    for (size_t i = 0; i < server.names.size(); ++i)
        names += (i ? ", ?" : "?") + std::to_string(i + 2);
    return "(" + prefix + "server IS NULL" + (names.empty() ? "" : " OR " + prefix + "server IN (" + names + ")") +
           " OR (?1 <> '' AND " + prefix + "server_identity = ?1))";
}

// Numbers the parameters as MatchSql does: names[0] goes to ?2. Both need the same ServerMatch, or
// a name stays unbound or has no parameter to go to.
bool BindMatch(sqlite3_stmt* stmt, const ServerMatch& server) {
    bool ok = sqlite3_bind_text(stmt, 1, server.identity.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK;
    for (size_t i = 0; ok && i < server.names.size(); ++i)
        ok = sqlite3_bind_text(stmt, static_cast<int>(i + 2), server.names[i].c_str(), -1, SQLITE_TRANSIENT) ==
             SQLITE_OK;
    return ok;
}

} // namespace

Result<std::vector<WaitingRecord>> SqliteStore::Pending(const ServerMatch& server) {
    Statement select(db_, "SELECT " + ColumnList() +
                              " FROM writes WHERE id IN (SELECT id FROM pending_uploads WHERE set_aside IS NULL"
                              " AND " + MatchSql(server, "") + ") ORDER BY started_at, id");
    if (!select.Ok() || !BindMatch(*select, server))
        return Fail(Failed("reading the waiting records"));
    std::vector<WaitingRecord> records;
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
    // An error midway gives up the records read so far: the caller gets the whole list or a
    // failure.
    if (rc != SQLITE_DONE)
        return Fail(Failed("reading the waiting records"));
    return records;
}

Result<long> SqliteStore::CountPending() {
    Statement count(db_, "SELECT count(*) FROM pending_uploads");
    // count(*) gives a row even for an empty table, so no row means a failure, not zero.
    if (!count.Ok() || sqlite3_step(*count) != SQLITE_ROW)
        return Fail(Failed("reading the waiting records"));
    return static_cast<long>(sqlite3_column_int64(*count, 0));
}

// An id that is not waiting updates no row and still succeeds; a record already set aside gets the
// new reason. The reason is bound as it is, so even an empty one is not NULL and takes the record
// out of Pending.
Result<void> SqliteStore::SetAside(const std::string& id, const std::string& reason) {
    Statement mark(db_, "UPDATE pending_uploads SET set_aside = ?2 WHERE id = ?1");
    if (!mark.Ok() || sqlite3_bind_text(*mark, 1, id.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_bind_text(*mark, 2, reason.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_step(*mark) != SQLITE_DONE)
        return Fail(Failed("setting a record aside"));
    return Done();
}

Result<std::vector<SetAsideRecord>> SqliteStore::SetAsideFor(const ServerMatch& server) {
    // The LEFT JOIN keeps a mark whose record is not in writes: its started_at is NULL, which
    // SQLite sorts first and text(1) turns into an empty string.
    Statement select(db_, "SELECT p.id, w.started_at, p.set_aside FROM pending_uploads p LEFT JOIN writes w"
                          " ON w.id = p.id WHERE p.set_aside IS NOT NULL AND " + MatchSql(server, "p.") +
                          " ORDER BY w.started_at, p.id");
    if (!select.Ok() || !BindMatch(*select, server))
        return Fail(Failed("reading the records set aside"));
    auto text = [&](int col) {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(*select, col));
        return std::string(bytes ? bytes : "");
    };
    std::vector<SetAsideRecord> records;
    int rc;
    while ((rc = sqlite3_step(*select)) == SQLITE_ROW)
        records.push_back({text(0), text(1), text(2)});
    if (rc != SQLITE_DONE)
        return Fail(Failed("reading the records set aside"));
    return records;
}

Result<std::vector<std::string>> SqliteStore::WaitingServers() {
    // Marks without a server are left out, as they have no name to give and a NULL could not
    // become a string. Marks set aside still count here.
    Statement select(db_, "SELECT DISTINCT server FROM pending_uploads WHERE server IS NOT NULL");
    if (!select.Ok())
        return Fail(Failed("reading the waiting records"));
    std::vector<std::string> servers;
    int rc;
    while ((rc = sqlite3_step(*select)) == SQLITE_ROW)
        servers.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(*select, 0)));
    if (rc != SQLITE_DONE)
        return Fail(Failed("reading the waiting records"));
    return servers;
}

// The marks go in one transaction: if one delete fails, they all stay. Only pending_uploads
// changes, and the records themselves remain in writes. An id without a mark deletes nothing and
// does not fail.
Result<void> SqliteStore::ClearPending(const std::vector<std::string>& ids) {
    if (Result<void> begun = Exec("BEGIN IMMEDIATE"); !begun)
        return begun;
    Statement remove(db_, "DELETE FROM pending_uploads WHERE id = ?");
    bool ok = remove.Ok();
    for (size_t i = 0; ok && i < ids.size(); ++i) {
        // A statement that has been stepped takes no new binding until it is reset; before the
        // first id the reset does nothing.
        sqlite3_reset(*remove);
        ok = sqlite3_bind_text(*remove, 1, ids[i].c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
             sqlite3_step(*remove) == SQLITE_DONE;
    }
    return EndTransaction(ok, "marking records uploaded");
}
