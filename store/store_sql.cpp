#include "store_sql.h"

#include <cctype>

#include "timestamps.h"

namespace {

const char* TypeName(ColumnType type, Dialect dialect) {
    const bool pg = dialect == Dialect::Postgres;
    switch (type) {
    case ColumnType::Uuid: return pg ? "uuid" : "TEXT";
    case ColumnType::Timestamp: return pg ? "timestamptz" : "TEXT";
    case ColumnType::Text: return pg ? "text" : "TEXT";
    case ColumnType::Bool: return pg ? "boolean" : "INTEGER";
    case ColumnType::Integer: return pg ? "integer" : "INTEGER";
    case ColumnType::BigInt: return pg ? "bigint" : "INTEGER";
    case ColumnType::Real: return pg ? "double precision" : "REAL";
    }
    return "TEXT";
}

// Lowers the hex digits in place while checking, so an id refused halfway may already be partly
// lowered. Version and variant digits are not looked at.
bool IsUuid(std::string& id) {
    if (id.size() != 36)
        return false;
    for (size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (id[i] != '-')
                return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(id[i]))) {
            return false;
        } else {
            id[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(id[i])));
        }
    }
    return true;
}

} // namespace

std::string ColumnDefinition(const Column& column, Dialect dialect) {
    return std::string(column.name) + " " + TypeName(column.type, dialect) + (column.nullable ? "" : " NOT NULL");
}

std::string CreateWritesSql(Dialect dialect) {
    std::string sql = "CREATE TABLE IF NOT EXISTS writes (";
    const auto& columns = WriteColumns();
    for (size_t i = 0; i < columns.size(); ++i)
        sql += (i ? ", " : "") + (i == 0 ? std::string(columns[i].name) + " " + TypeName(columns[i].type, dialect) +
                                               " PRIMARY KEY"
                                         : ColumnDefinition(columns[i], dialect));
    return sql + ")";
}

bool HasColumn(const Column& column, int version) { return column.since <= version; }

std::string ColumnList(int version) {
    std::string list;
    for (const Column& c : WriteColumns())
        if (HasColumn(c, version))
            list += (list.empty() ? "" : ", ") + std::string(c.name);
    return list;
}

Result<void> NormalizeRecord(WriteRecord& record) {
    if (!IsUuid(record.id))
        return Fail("the record's id is no UUID: \"" + record.id + "\"");
    for (std::string* time : {&record.startedAt, &record.finishedAt}) {
        const auto normal = NormalIso8601(*time);
        if (!normal)
            return Fail("the record's time is no ISO 8601 date-time: \"" + *time + "\"");
        *time = *normal;
    }
    return Done();
}
