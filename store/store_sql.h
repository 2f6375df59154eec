// Statements and checks both databases share, built from the column table.
#pragma once
#include <string>

#include "record_store.h"
#include "result.h"
#include "write_record.h"

enum class Dialect { Sqlite, Postgres };

// CREATE TABLE IF NOT EXISTS writes (...), with the dialect's types.
std::string CreateWritesSql(Dialect dialect);
// "name type", with NOT NULL where the column has it: the column as ALTER TABLE adds it.
std::string ColumnDefinition(const Column& column, Dialect dialect);
// Whether the tables of the given schema version have the column.
bool HasColumn(const Column& column, int version);
// "id, started_at, ..." in table order: the columns of tables of the given version.
std::string ColumnList(int version = kRecordsSchemaVersion);
// Makes the record fit for storing: the id a UUID (lower case), the times in the
// records' form (UTC, milliseconds). Why not, when a field is not fit.
Result<void> NormalizeRecord(WriteRecord& record);
