// Statements and checks both databases share, built from the column table.
#pragma once
#include <string>

#include "write_record.h"

enum class Dialect { Sqlite, Postgres };

// CREATE TABLE IF NOT EXISTS writes (...), with the dialect's types.
std::string CreateWritesSql(Dialect dialect);
// "id, started_at, ..." in table order.
std::string ColumnList();
// A checked copy for storing: the id a UUID (lower case), the times in the
// records' form (UTC, milliseconds). false with error when a field is not fit.
bool NormalizeRecord(WriteRecord& record, std::string& error);
