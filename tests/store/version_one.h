// The records' tables as version 1 of the program made them, written out here
// (not taken from the column table under test), to make the files and databases
// a newer program finds at its users.
#pragma once
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "timestamps.h"
#include "write_record.h"

namespace version_one {

inline constexpr const char* kColumns[] = {
    "id",           "started_at",    "finished_at",     "station",         "operator",       "host",
    "program_version", "avrdude_version", "port",       "device",          "usb_vendor",     "usb_product",
    "usb_serial",   "flash_file",    "eeprom_file",     "flash_sha256",    "eeprom_sha256",  "settings_file",
    "verified",     "result",        "exit_status",     "message",         "init_seconds",   "connect_seconds",
    "flash_seconds", "eeprom_seconds", "serial_number", "output"};

inline constexpr const char kSqliteTables[] =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE IF NOT EXISTS writes (id TEXT PRIMARY KEY, started_at TEXT NOT NULL, finished_at TEXT NOT NULL,"
    " station TEXT NOT NULL, operator TEXT NOT NULL, host TEXT NOT NULL, program_version TEXT NOT NULL,"
    " avrdude_version TEXT NOT NULL, port TEXT NOT NULL, device TEXT NOT NULL, usb_vendor TEXT NOT NULL,"
    " usb_product TEXT NOT NULL, usb_serial TEXT NOT NULL, flash_file TEXT NOT NULL, eeprom_file TEXT NOT NULL,"
    " flash_sha256 TEXT NOT NULL, eeprom_sha256 TEXT NOT NULL, settings_file TEXT NOT NULL, verified INTEGER NOT NULL,"
    " result TEXT NOT NULL, exit_status INTEGER NOT NULL, message TEXT NOT NULL, init_seconds REAL,"
    " connect_seconds REAL, flash_seconds REAL, eeprom_seconds REAL, serial_number INTEGER, output TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS writes_started_at ON writes (started_at);"
    "CREATE TABLE IF NOT EXISTS pending_uploads (id TEXT PRIMARY KEY REFERENCES writes (id), server TEXT,"
    " set_aside TEXT);"
    "CREATE TABLE IF NOT EXISTS serial_numbers (id INTEGER PRIMARY KEY CHECK (id = 1), next_serial INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);"
    "INSERT INTO schema_version (version) VALUES (1);"
    "PRAGMA user_version = 1;";

inline constexpr const char kPostgresTables[] =
    "CREATE TABLE writes (id uuid PRIMARY KEY, started_at timestamptz NOT NULL, finished_at timestamptz NOT NULL,"
    " station text NOT NULL, operator text NOT NULL, host text NOT NULL, program_version text NOT NULL,"
    " avrdude_version text NOT NULL, port text NOT NULL, device text NOT NULL, usb_vendor text NOT NULL,"
    " usb_product text NOT NULL, usb_serial text NOT NULL, flash_file text NOT NULL, eeprom_file text NOT NULL,"
    " flash_sha256 text NOT NULL, eeprom_sha256 text NOT NULL, settings_file text NOT NULL, verified boolean NOT NULL,"
    " result text NOT NULL, exit_status integer NOT NULL, message text NOT NULL, init_seconds double precision,"
    " connect_seconds double precision, flash_seconds double precision, eeprom_seconds double precision,"
    " serial_number bigint, output text NOT NULL);"
    "CREATE INDEX writes_started_at ON writes (started_at);"
    "CREATE TABLE serial_numbers (id integer PRIMARY KEY CHECK (id = 1), next_serial bigint NOT NULL);"
    "CREATE TABLE schema_version (version integer NOT NULL);"
    "INSERT INTO schema_version (version) VALUES (1)";

// The field of the record in the column of that name, as the records write it.
inline std::optional<std::string> Field(const WriteRecord& record, const std::string& name) {
    const auto& columns = WriteColumns();
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name == name)
            return FieldText(record, i);
    ADD_FAILURE() << "no column " << name;
    return std::nullopt;
}

inline std::string InsertSql(const char* firstParameter) {
    std::string names, values;
    int n = 0;
    for (const char* name : kColumns) {
        names += (n ? ", " : "") + std::string(name);
        values += (n ? ", " : "") + std::string(firstParameter) + std::to_string(n + 1);
        ++n;
    }
    return "INSERT INTO writes (" + names + ") VALUES (" + values + ")";
}

// A SQLite file of version 1 holding the records; record r waits for the server
// waitingFor[r] (none when that is missing or empty).
inline void MakeSqliteFile(const std::string& path, const std::vector<WriteRecord>& records,
                           const std::vector<std::string>& waitingFor = {}) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, kSqliteTables, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    for (size_t r = 0; r < records.size(); ++r) {
        sqlite3_stmt* insert = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, InsertSql("?").c_str(), -1, &insert, nullptr), SQLITE_OK);
        int n = 0;
        for (const char* name : kColumns) {
            const auto text = Field(records[r], name);
            const std::string column = name;
            ++n;
            if (!text)
                sqlite3_bind_null(insert, n);
            else if (column == "verified")
                sqlite3_bind_int(insert, n, *text == "true");
            else if (column == "exit_status" || column == "serial_number")
                sqlite3_bind_int64(insert, n, std::stoll(*text));
            else if (column == "started_at" || column == "finished_at") // kept as UTC with milliseconds
                sqlite3_bind_text(insert, n, NormalIso8601(*text).value_or(*text).c_str(), -1, SQLITE_TRANSIENT);
            else if (column.find("_seconds") != std::string::npos)
                sqlite3_bind_double(insert, n, std::stod(*text));
            else
                sqlite3_bind_text(insert, n, text->c_str(), -1, SQLITE_TRANSIENT);
        }
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_finalize(insert);
        if (r < waitingFor.size() && !waitingFor[r].empty()) {
            const std::string mark =
                "INSERT INTO pending_uploads (id, server) VALUES ('" + records[r].id + "', '" + waitingFor[r] + "')";
            EXPECT_EQ(sqlite3_exec(db, mark.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        }
    }
    sqlite3_close(db);
}

// The tables of version 1 in the database at uri (connected as a role that may
// make them), holding the records.
inline void MakeDatabase(const std::string& uri, const std::vector<WriteRecord>& records) {
    PGconn* conn = PQconnectdb(uri.c_str());
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    PGresult* made = PQexec(conn, kPostgresTables);
    EXPECT_EQ(PQresultStatus(made), PGRES_COMMAND_OK) << PQerrorMessage(conn);
    PQclear(made);
    for (const WriteRecord& record : records) {
        std::vector<std::optional<std::string>> texts;
        for (const char* name : kColumns)
            texts.push_back(Field(record, name));
        std::vector<const char*> params;
        for (const auto& text : texts)
            params.push_back(text ? text->c_str() : nullptr);
        PGresult* added = PQexecParams(conn, InsertSql("$").c_str(), static_cast<int>(params.size()), nullptr,
                                       params.data(), nullptr, nullptr, 0);
        EXPECT_EQ(PQresultStatus(added), PGRES_COMMAND_OK) << PQerrorMessage(conn);
        PQclear(added);
    }
    PQfinish(conn);
}

} // namespace version_one
