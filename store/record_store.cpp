/*
 * Turns a location string into a store. The choice runs from option to environment to default
 * path, and one prefix test then decides between server and file for opening, checking and naming
 * alike. Nothing is cached: the environment is read again at each call, so a change to it between
 * calls can change the default path.
 */
#include "record_store.h"

#include <cstdlib>
#include <algorithm>

#include "conninfo.h"
#include "directories.h"
#include "identity.h"
#include "pg_store.h"
#include "sqlite_store.h"

namespace {

std::string Parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "/a/b.sqlite" gives "/a", "/b.sqlite" gives "/", and a bare "b.sqlite" gives ".".
    return slash == std::string::npos || slash == 0 ? std::string(slash == 0 ? "/" : ".") : path.substr(0, slash);
}

} // namespace

std::string DefaultRecordsPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // The base directory specification says to ignore a relative value.
    const std::string base =
        state != nullptr && state[0] == '/' ? std::string(state) : HomeFolder() + "/.local/state";
    return base + "/kzbwriter/records.sqlite";
}

std::string ChooseRecordsLocation(const std::optional<std::string>& option) {
    // An option given but empty still wins here; OpenRecordStore then refuses it.
    if (option)
        return *option;
    const char* env = std::getenv("KZB_RECORDS");
    if (env != nullptr && *env != '\0')
        return env;
    return DefaultRecordsPath();
}

bool IsServerLocation(const std::string& location) {
    // rfind from position 0 can match only at the start, so this is a prefix test, and case
    // matters.
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

std::string HidePassword(const std::string& location) { return MaskUri(location); }

std::string ServerKey(const std::string& location) {
    if (!IsServerLocation(location))
        return location;
    const Result<ResolvedServer> server = ResolveServer(location);
    // A URI that does not resolve still yields a key, its masked text.
    return server ? ServerName(*server) : MaskUri(location);
}

Result<void> CheckRecordsLocation(const std::string& location) {
    return CheckRecordsFile(IsServerLocation(location) ? DefaultRecordsPath() : location);
}

Result<std::unique_ptr<SqliteStore>> OpenLocalStore(const std::string& path) {
    // Only the default path gets its folder made here, open to its owner alone (0700).
    if (path == DefaultRecordsPath()) {
        const std::string folder = Parent(path);
        if (const Result<void> made = MakeDirectories(folder, 0700); !made)
            return Fail("records folder " + folder + ": " + made.Reason());
    }
    return SqliteStore::Open(path);
}

Result<std::unique_ptr<RecordStore>> OpenRecordStore(const std::string& location, const StoreOptions& options) {
    // Success here does not mean the server answers: PgStore connects only when first needed.
    if (IsServerLocation(location))
        return std::unique_ptr<RecordStore>(std::make_unique<PgStore>(location, options));
    if (location.empty())
        return Fail("records: an empty location");
    Result<std::unique_ptr<SqliteStore>> local = OpenLocalStore(location);
    if (!local)
        return Fail(local.Reason());
    return std::unique_ptr<RecordStore>(std::move(*local));
}
