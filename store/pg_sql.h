// The records server's statements: its tables as each schema version has them, the
// objects of version 3 made by the tables' owner, the insert and select that fit
// the tables a session found; and a query's result that clears itself.
#pragma once
#include <libpq-fe.h>
#include <string>

#include "write_record.h"

namespace pg_sql {

inline constexpr const char kStatementTimeout[] = "SET statement_timeout = '10s'";
inline constexpr const char kUndefinedTable[] = "42P01";
inline constexpr const char kInsertStatement[] = "kzb_insert_write";
// The cluster's own identity, the same under every name it is reached by.
inline constexpr const char kIdentityQuery[] = "SELECT system_identifier::text FROM pg_control_system()";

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
std::string FirstLine(const char* text);

// The tables of this program's version made in one transaction, under the lock
// that lets one creator at a time (schema: the tables' schema, quoted).
std::string CreateTablesSql(const std::string& schema);
// Tables of version brought to this program's, in one transaction.
std::string UpdateTablesSql(int version, const std::string& schema);

// Every column in table order; those that tables of the version lack read as NULL.
std::string SelectList(int version);
// The columns a record sends to tables of the version: those the tables have, but
// for the ones the server sets itself.
bool SentToServer(const Column& c, int version);
int ColumnCount(int version);
std::string InsertSql(int version);
// "a is" or "a, b are": the columns that tables of the version lack.
std::string MissingColumns(int version);

} // namespace pg_sql
