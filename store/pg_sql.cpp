#include "pg_sql.h"

#include "record_store.h"
#include "store_sql.h"

namespace pg_sql {

namespace {

constexpr long long kSchemaLockKey = 0x4b5a4252; // one creator of the tables at a time

std::string TimestampColumn(const char* name) {
    return std::string("to_char(") + name + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";
}

// What version 3 adds besides columns, made by the tables' owner (schema: the
// tables' schema, quoted): each record's server_user and client_address set by the
// server itself, and the serial numbers drawn only through a function of the
// owner's, which keeps the write's provisional record with its number in the same
// transaction. The write's own record later takes that record's place (the trigger
// runs as the owner; the station's role may only insert) and keeps the number.
// Functions that run with the owner's rights find only the tables' schema (a
// temporary table of a session's can never stand in for one of them).
std::string ServerObjectsSql(const std::string& schema) {
    const std::string path = " SECURITY DEFINER SET search_path = " + schema + ", pg_temp";
    return "CREATE TABLE IF NOT EXISTS serial_reservations (id uuid PRIMARY KEY, serial_number bigint NOT NULL"
           " UNIQUE, reserved_at timestamptz NOT NULL DEFAULT now(), server_user text NOT NULL DEFAULT session_user,"
           " open boolean NOT NULL DEFAULT true)"
           "; CREATE OR REPLACE FUNCTION kzb_writes_from_server() RETURNS trigger LANGUAGE plpgsql" + path +
           " AS $fn$ DECLARE reserved serial_reservations%ROWTYPE; BEGIN"
           " NEW.server_user := session_user; NEW.client_address := host(inet_client_addr());"
           " SELECT * INTO reserved FROM serial_reservations WHERE id = NEW.id FOR UPDATE;"
           " IF FOUND THEN"
           "  IF reserved.open THEN"
           "   IF reserved.server_user <> session_user THEN RETURN NULL; END IF;"
           "   DELETE FROM writes WHERE id = NEW.id;"
           "   UPDATE serial_reservations SET open = false WHERE id = NEW.id;"
           "  END IF;"
           "  NEW.serial_number := reserved.serial_number;"
           " END IF; RETURN NEW; END $fn$"
           "; DROP TRIGGER IF EXISTS kzb_writes_from_server ON writes"
           "; CREATE TRIGGER kzb_writes_from_server BEFORE INSERT ON writes FOR EACH ROW"
           " EXECUTE FUNCTION kzb_writes_from_server()"
           "; CREATE OR REPLACE FUNCTION kzb_reserve_serial(least_number bigint, provisional jsonb) RETURNS bigint"
           " LANGUAGE plpgsql" + path + " AS $fn$ DECLARE reserved_number bigint; BEGIN"
           " INSERT INTO serial_numbers (id, next_serial) VALUES (1, least_number + 1) ON CONFLICT (id) DO UPDATE"
           " SET next_serial = GREATEST(serial_numbers.next_serial, least_number) + 1"
           " RETURNING next_serial - 1 INTO reserved_number;"
           " IF provisional IS NOT NULL THEN"
           "  INSERT INTO writes SELECT * FROM jsonb_populate_record(NULL::writes,"
           "   provisional || jsonb_build_object('serial_number', reserved_number)) ON CONFLICT (id) DO NOTHING;"
           "  INSERT INTO serial_reservations (id, serial_number) VALUES ((provisional->>'id')::uuid, reserved_number);"
           " END IF; RETURN reserved_number; END $fn$"
           "; REVOKE ALL ON FUNCTION kzb_reserve_serial(bigint, jsonb) FROM PUBLIC"
           "; REVOKE ALL ON serial_reservations FROM PUBLIC";
}

// Roles that could change the counter (the grants of tables older than version
// 3) may draw numbers from now on instead, and no longer change it.
constexpr const char kMoveCounterGrants[] =
    "DO $do$ DECLARE r record; BEGIN"
    " FOR r IN SELECT DISTINCT a.grantee FROM pg_class c, aclexplode(c.relacl) a"
    "  WHERE c.oid = 'serial_numbers'::regclass AND a.grantee <> c.relowner"
    "  AND a.privilege_type IN ('INSERT', 'UPDATE', 'DELETE', 'TRUNCATE') LOOP"
    "  IF r.grantee = 0 THEN"
    "   REVOKE INSERT, UPDATE, DELETE, TRUNCATE ON serial_numbers FROM PUBLIC;"
    "   GRANT EXECUTE ON FUNCTION kzb_reserve_serial(bigint, jsonb) TO PUBLIC;"
    "  ELSE"
    "   EXECUTE format('REVOKE INSERT, UPDATE, DELETE, TRUNCATE ON serial_numbers FROM %s', r.grantee::regrole);"
    "   EXECUTE format('GRANT EXECUTE ON FUNCTION kzb_reserve_serial(bigint, jsonb) TO %s', r.grantee::regrole);"
    "  END IF;"
    " END LOOP; END $do$";

} // namespace

std::string FirstLine(const char* text) {
    std::string line = text ? text : "";
    const size_t end = line.find('\n');
    if (end != std::string::npos)
        line.erase(end);
    return line.empty() ? "unknown error" : line;
}

std::string CreateTablesSql(const std::string& schema) {
    return "BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLockKey) + "); " +
           CreateWritesSql(Dialect::Postgres) +
           "; CREATE INDEX IF NOT EXISTS writes_started_at ON writes (started_at)"
           "; CREATE TABLE IF NOT EXISTS serial_numbers (id integer PRIMARY KEY"
           " CHECK (id = 1), next_serial bigint NOT NULL)"
           "; CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL); " +
           ServerObjectsSql(schema) + "; INSERT INTO schema_version (version) SELECT " +
           std::to_string(kRecordsSchemaVersion) + " WHERE NOT EXISTS (SELECT 1 FROM schema_version); COMMIT";
}

std::string UpdateTablesSql(int version, const std::string& schema) {
    const std::string target = std::to_string(kRecordsSchemaVersion);
    std::string sql = "BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLockKey) + ")";
    for (const Column& c : WriteColumns())
        if (!HasColumn(c, version))
            sql += "; ALTER TABLE writes ADD COLUMN IF NOT EXISTS " + ColumnDefinition(c, Dialect::Postgres);
    if (version < 3)
        sql += "; " + ServerObjectsSql(schema) + "; " + kMoveCounterGrants;
    return sql + "; UPDATE schema_version SET version = " + target + " WHERE version < " + target + "; COMMIT";
}

std::string SelectList(int version) {
    std::string list;
    for (const Column& c : WriteColumns())
        list += (list.empty() ? "" : ", ") +
                (!HasColumn(c, version)                ? std::string("NULL")
                 : c.type == ColumnType::Timestamp ? TimestampColumn(c.name)
                                                   : std::string(c.name));
    return list;
}

bool SentToServer(const Column& c, int version) { return HasColumn(c, version) && !c.byServer; }

int ColumnCount(int version) {
    int count = 0;
    for (const Column& c : WriteColumns())
        count += SentToServer(c, version) ? 1 : 0;
    return count;
}

std::string InsertSql(int version) {
    std::string names, values;
    int n = 0;
    for (const Column& c : WriteColumns())
        if (SentToServer(c, version)) {
            names += (n ? ", " : "") + std::string(c.name);
            values += (n ? ", $" : "$") + std::to_string(n + 1);
            ++n;
        }
    return "INSERT INTO writes (" + names + ") VALUES (" + values + ") ON CONFLICT (id) DO NOTHING";
}

std::string MissingColumns(int version) {
    std::string names;
    int count = 0;
    for (const Column& c : WriteColumns())
        if (!HasColumn(c, version))
            names += (count++ ? ", " : "") + std::string(c.name);
    return names + (count == 1 ? " is" : " are");
}

} // namespace pg_sql
