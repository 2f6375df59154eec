// The records read out of the server for an export, oldest first.
#include "pg_store.h"

#include <libpq-fe.h>

#include "export.h"
#include "pg_sql.h"

using pg_sql::QueryResult;

Result<void> PgStore::Export(ExportFormat format, const std::string& since, FILE* out) {
    const Result<std::string> from = SinceBound(since);
    if (!from)
        return Fail(from.Reason());
    if (Result<void> ready = Ready(); !ready)
        return ready;
    const std::string sql = "SELECT " + pg_sql::SelectList(serverVersion_) + " FROM writes" +
                            (from->empty() ? "" : " WHERE started_at >= $1::timestamptz") + " ORDER BY started_at, id";
    const char* params[] = {from->c_str()};
    QueryResult rows(PQexecParams(conn_, sql.c_str(), from->empty() ? 0 : 1, nullptr, params, nullptr, nullptr, 0));
    if (!rows.Ok())
        return Fail("records server " + Location() + ": " + Said(PQerrorMessage(conn_)));
    RecordWriter writer(format, out);
    const int count = PQntuples(*rows);
    const size_t columns = WriteColumns().size();
    for (int r = 0; r < count; ++r) {
        WriteRecord record;
        for (size_t c = 0; c < columns; ++c) {
            const int col = static_cast<int>(c);
            const std::optional<std::string> text =
                PQgetisnull(*rows, r, col)
                    ? std::nullopt
                    : std::optional<std::string>(
                          std::string(PQgetvalue(*rows, r, col), static_cast<size_t>(PQgetlength(*rows, r, col))));
            if (!SetFieldText(record, c, text))
                return Fail("records server " + Location() + ": a record cannot be read");
        }
        if (Result<void> written = writer.Write(record); !written)
            return written;
    }
    return writer.Finish();
}
