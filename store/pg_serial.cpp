// The server's serial numbers: drawn through the tables' owner's function (version
// 3), which keeps the write's provisional record with its number, or from the
// counter row of older tables.
#include "pg_store.h"

#include <libpq-fe.h>

#include "export.h"
#include "pg_sql.h"
#include "store_sql.h"

using pg_sql::QueryResult;

Result<int64_t> PgStore::ReserveSerialNumber(int64_t first, const WriteRecord* provisional) {
    std::string json;
    if (provisional != nullptr) {
        WriteRecord record = *provisional;
        if (const Result<void> normal = NormalizeRecord(record); !normal)
            return Fail(normal.Reason());
        MakeTextsValid(record);
        json = RecordJson(record);
    }
    if (const Result<void> ready = Ready(); !ready)
        return Fail(ready.Reason());
    const std::string firstText = std::to_string(first);
    const char* params[] = {firstText.c_str(), provisional != nullptr ? json.c_str() : nullptr};
    // Version 3: the owner's function, the only way a station's role may draw a
    // number. Older tables: the counter row itself, under its row lock (two
    // stations never get the same number), with the grants those tables had.
    QueryResult reserve(serverVersion_ >= 3
                            ? PQexecParams(conn_, "SELECT kzb_reserve_serial($1::bigint, $2::jsonb)", 2, nullptr,
                                           params, nullptr, nullptr, 0)
                            : PQexecParams(conn_,
                                           "INSERT INTO serial_numbers (id, next_serial) VALUES (1, $1::bigint + 1)"
                                           " ON CONFLICT (id) DO UPDATE SET next_serial ="
                                           " GREATEST(serial_numbers.next_serial, $1::bigint) + 1"
                                           " RETURNING next_serial - 1",
                                           1, nullptr, params, nullptr, nullptr, 0));
    if (!reserve.Ok() || PQntuples(*reserve) != 1 || PQgetisnull(*reserve, 0, 0))
        return Fail("records server " + Location() + ": reserving a serial number: " + Said(PQerrorMessage(conn_)));
    return static_cast<int64_t>(std::stoll(PQgetvalue(*reserve, 0, 0)));
}
