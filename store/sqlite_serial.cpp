// The SQLite store's serial numbers: the counter, and each number's reservation
// with the provisional record that names it, in one transaction.
#include "sqlite_store.h"

#include "sqlite_statement.h"
#include "store_sql.h"

using sqlite_store::Statement;

Result<int64_t> SqliteStore::ReserveSerialNumber(int64_t first, const WriteRecord* provisional) {
    WriteRecord record;
    if (provisional != nullptr) {
        record = *provisional;
        if (const Result<void> normal = NormalizeRecord(record); !normal)
            return Fail(normal.Reason());
    }
    // Under the write lock from the start: a read snapshot that another process
    // overtakes could not be upgraded without an error.
    if (const Result<void> begun = Exec("BEGIN IMMEDIATE"); !begun)
        return Fail(begun.Reason());
    std::optional<int64_t> number;
    {
        Statement reserve(db_, "INSERT INTO serial_numbers (id, next_serial) VALUES (1, ?1 + 1)"
                               " ON CONFLICT (id) DO UPDATE SET next_serial = max(next_serial, ?1) + 1"
                               " RETURNING next_serial - 1");
        if (reserve.Ok() && sqlite3_bind_int64(*reserve, 1, first) == SQLITE_OK &&
            sqlite3_step(*reserve) == SQLITE_ROW) {
            number = sqlite3_column_int64(*reserve, 0);
            if (sqlite3_step(*reserve) != SQLITE_DONE)
                number.reset();
        }
    }
    // The number and the record that names it are on disk in one transaction.
    if (number && provisional != nullptr) {
        record.serialNumber = *number;
        Statement reserved(db_, "INSERT INTO serial_reservations (id, serial_number, reserved_at) VALUES (?1, ?2, ?3)");
        if (!InsertRow(record) || !reserved.Ok() ||
            sqlite3_bind_text(*reserved, 1, record.id.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
            sqlite3_bind_int64(*reserved, 2, *number) != SQLITE_OK ||
            sqlite3_bind_text(*reserved, 3, record.finishedAt.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
            sqlite3_step(*reserved) != SQLITE_DONE)
            number.reset();
    }
    if (const Result<void> ended = EndTransaction(number.has_value(), "reserving a serial number"); !ended)
        return Fail(ended.Reason());
    return *number;
}
