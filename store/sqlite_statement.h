// What the SQLite store's files share: a prepared statement that finalizes itself,
// and a record's row bound into a statement and read back out of one.
#pragma once
#include <optional>
#include <sqlite3.h>
#include <string>

#include "write_record.h"

namespace sqlite_store {

// A prepared statement, finalized at the end of the scope.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) { rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool Ok() const { return rc_ == SQLITE_OK; }
    sqlite3_stmt* operator*() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_;
};

// A field's text bound as its column's type; NULL for nothing.
bool BindField(sqlite3_stmt* stmt, int index, const Column& column, const std::optional<std::string>& text);
// The text, or NULL for an empty one.
bool BindTextOrNull(sqlite3_stmt* stmt, int index, const std::string& text);
// A row of every column of writes, in table order, into record; false when a field
// does not read back as its column's type.
bool ReadRow(sqlite3_stmt* stmt, WriteRecord& record);
// Whether the table has the column (tables of an older version may lack it).
bool TableHasColumn(sqlite3* db, const char* table, const char* column);

} // namespace sqlite_store
