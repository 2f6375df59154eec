// The SQLite store's records: added (the write's own taking the place of its
// number's provisional one), and read back for an export.
#include "sqlite_store.h"

#include "export.h"
#include "sqlite_statement.h"
#include "store_sql.h"

using sqlite_store::BindField;
using sqlite_store::BindTextOrNull;
using sqlite_store::ReadRow;
using sqlite_store::Statement;

// Placeholders and bound values both follow WriteColumns: three columns would give VALUES (?, ?,
// ?), with columns[0] bound to parameter 1, as SQLite counts from 1. A row whose id is already
// there stays as it is and the step still ends in SQLITE_DONE, so true means that the id has a
// row, not that this record made it.
bool SqliteStore::InsertRow(const WriteRecord& record) {
    const auto& columns = WriteColumns();
    std::string sql = "INSERT INTO writes (" + ColumnList() + ") VALUES (";
    for (size_t i = 0; i < columns.size(); ++i)
        sql += i ? ", ?" : "?";
    sql += ") ON CONFLICT (id) DO NOTHING";
    Statement insert(db_, sql);
    bool ok = insert.Ok();
    for (size_t i = 0; ok && i < columns.size(); ++i)
        ok = BindField(*insert, static_cast<int>(i + 1), columns[i], FieldText(record, i));
    return ok && sqlite3_step(*insert) == SQLITE_DONE;
}

// Runs inside Insert's transaction and before InsertRow, whose DO NOTHING would otherwise keep the
// provisional row and drop the finished one. With number 42 reserved and still open, record gets
// 42, the provisional row goes and the reservation closes; a second Add of that id gets 42 again,
// deletes nothing and leaves the stored row alone. False means a statement failed, and Insert
// rolls back.
bool SqliteStore::TakeReservation(WriteRecord& record) {
    bool open = false;
    {
        Statement find(db_, "SELECT serial_number, open FROM serial_reservations WHERE id = ?1");
        if (!find.Ok() || sqlite3_bind_text(*find, 1, record.id.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK)
            return false;
        const int rc = sqlite3_step(*find);
        // No reservation for this id: the record keeps the number it came with.
        if (rc == SQLITE_DONE)
            return true;
        if (rc != SQLITE_ROW)
            return false;
        // The number reserved for the write stays with its record, whatever that says.
        record.serialNumber = sqlite3_column_int64(*find, 0);
        open = sqlite3_column_int(*find, 1) != 0;
    }
    if (!open)
        return true; // the write's own record is there already, and stays
    for (const char* sql : {"DELETE FROM writes WHERE id = ?1", "UPDATE serial_reservations SET open = 0 WHERE id = ?1"}) {
        Statement change(db_, sql);
        if (!change.Ok() || sqlite3_bind_text(*change, 1, record.id.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
            sqlite3_step(*change) != SQLITE_DONE)
            return false;
    }
    return true;
}

Result<void> SqliteStore::Insert(const WriteRecord& given, const std::string* server, const std::string& setAside,
                                 const std::string& identity) {
    WriteRecord record = given;
    // Done before the transaction opens, so a record that cannot be normalized leaves nothing to
    // roll back.
    if (Result<void> normal = NormalizeRecord(record); !normal)
        return normal;
    // The write lock is taken before the reservation is read, so no other process can add the same
    // id between that read and the insert.
    if (Result<void> begun = Exec("BEGIN IMMEDIATE"); !begun)
        return begun;
    // A record that waits for a server found its number there, not here.
    bool ok = (server != nullptr || TakeReservation(record)) && InsertRow(record);
    if (ok && server != nullptr) {
        // A record already waiting keeps its first mark: OR IGNORE leaves the server, reason and
        // identity filed then.
        Statement mark(db_, "INSERT OR IGNORE INTO pending_uploads (id, server, set_aside, server_identity)"
                            " VALUES (?, ?, ?, ?)");
        ok = mark.Ok() && sqlite3_bind_text(*mark, 1, record.id.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
             sqlite3_bind_text(*mark, 2, server->c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
             BindTextOrNull(*mark, 3, setAside) && BindTextOrNull(*mark, 4, identity) &&
             sqlite3_step(*mark) == SQLITE_DONE;
    }
    return EndTransaction(ok, "adding a record");
}

Result<void> SqliteStore::Add(const WriteRecord& record) { return Insert(record, nullptr, "", ""); }

Result<void> SqliteStore::AddPending(const WriteRecord& record, const std::string& server,
                                     const std::string& setAsideReason, const std::string& identity) {
    return Insert(record, &server, setAsideReason, identity);
}

// where may hold ?1 only together with a non-empty since, as Export passes them; an unbound ?1
// would be NULL and match no row. The id breaks ties between equal start times, which keeps the
// order the same from one export to the next.
Result<void> SqliteStore::Select(const std::string& where, const std::string& since, RecordWriter& writer) {
    Statement select(db_, "SELECT " + ColumnList() + " FROM writes " + where + " ORDER BY started_at, id");
    if (!select.Ok())
        return Fail(Failed("reading records"));
    if (!since.empty())
        sqlite3_bind_text(*select, 1, since.c_str(), -1, SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(*select)) == SQLITE_ROW) {
        WriteRecord record;
        if (!ReadRow(*select, record))
            return Fail("records file " + path_ + ": a record cannot be read");
        if (Result<void> written = writer.Write(record); !written)
            return written;
    }
    if (rc != SQLITE_DONE)
        return Fail(Failed("reading records"));
    return Done();
}

Result<void> SqliteStore::Export(ExportFormat format, const std::string& since, FILE* out) {
    const Result<std::string> from = SinceBound(since);
    if (!from)
        return Fail(from.Reason());
    RecordWriter writer(format, out);
    if (Result<void> selected = Select(from->empty() ? "" : "WHERE started_at >= ?1", *from, writer); !selected)
        return selected;
    return writer.Finish();
}
