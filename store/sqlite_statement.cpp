/*
 * Carries a record's fields between their text form and SQLite's typed columns. BindField writes
 * one field and ReadRow takes a whole row back, with NULL standing for a field without a value in
 * both directions. ReadRow goes by position, so the statement it reads must select the columns in
 * WriteColumns order.
 */
#include "sqlite_statement.h"

namespace sqlite_store {

bool BindField(sqlite3_stmt* stmt, int index, const Column& column, const std::optional<std::string>& text) {
    if (!text)
        return sqlite3_bind_null(stmt, index) == SQLITE_OK;
    switch (column.type) {
    case ColumnType::Bool: return sqlite3_bind_int(stmt, index, *text == "true" ? 1 : 0) == SQLITE_OK;
    case ColumnType::Integer:
    case ColumnType::BigInt: return sqlite3_bind_int64(stmt, index, std::stoll(*text)) == SQLITE_OK;
    case ColumnType::Real: {
        double value = 0;
        return ParseReal(*text, value) && sqlite3_bind_double(stmt, index, value) == SQLITE_OK;
    }
    default:
        return sqlite3_bind_text(stmt, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT) ==
               SQLITE_OK;
    }
}

bool BindTextOrNull(sqlite3_stmt* stmt, int index, const std::string& text) {
    // Insert relies on the NULL: Pending offers rows whose set_aside IS NULL, so an empty reason
    // stored as '' would hold the record back.
    return (text.empty() ? sqlite3_bind_null(stmt, index)
                         : sqlite3_bind_text(stmt, index, text.c_str(), -1, SQLITE_TRANSIENT)) == SQLITE_OK;
}

bool ReadRow(sqlite3_stmt* stmt, WriteRecord& record) {
    const auto& columns = WriteColumns();
    for (size_t i = 0; i < columns.size(); ++i) {
        const int col = static_cast<int>(i);
        std::optional<std::string> text;
        // Asked before the value is read, as a conversion leaves the type undefined.
        if (sqlite3_column_type(stmt, col) != SQLITE_NULL) {
            if (columns[i].type == ColumnType::Real) {
                text = RealText(sqlite3_column_double(stmt, col));
            } else {
                // Text first, then its byte count: reading an integer as text converts it, and the
                // count is that of the converted form.
                const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
                text = std::string(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(stmt, col)));
            }
        }
        if (!SetFieldText(record, i, text))
            return false;
    }
    return true;
}

// False too when the table is missing or the query fails.
bool TableHasColumn(sqlite3* db, const char* table, const char* column) {
    Statement find(db, std::string("SELECT 1 FROM pragma_table_info('") + table + "') WHERE name = ?1");
    return find.Ok() && sqlite3_bind_text(*find, 1, column, -1, SQLITE_STATIC) == SQLITE_OK &&
           sqlite3_step(*find) == SQLITE_ROW;
}

} // namespace sqlite_store
