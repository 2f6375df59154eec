#include "record_store.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "conninfo.h"
#include "directories.h"
#include "identity.h"
#include "pg_store.h"
#include "sqlite_store.h"

namespace {

std::string Parent(const std::string& path) {
    const size_t slash = path.rfind('/');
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
    if (option)
        return *option;
    const char* env = std::getenv("KZB_RECORDS");
    if (env != nullptr && *env != '\0')
        return env;
    return DefaultRecordsPath();
}

bool IsServerLocation(const std::string& location) {
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

std::string HidePassword(const std::string& location) { return MaskUri(location); }

std::string ServerKey(const std::string& location) {
    if (!IsServerLocation(location))
        return location;
    const ResolvedServer server = ResolveServer(location);
    return server.ok ? ServerName(server) : MaskUri(location);
}

std::string RecordsLocationProblem(const std::string& location) {
    return RecordsFileProblem(IsServerLocation(location) ? DefaultRecordsPath() : location);
}

std::unique_ptr<SqliteStore> OpenLocalStore(const std::string& path, std::string& error) {
    if (path == DefaultRecordsPath()) {
        const std::string folder = Parent(path);
        if (const Result<void> made = MakeDirectories(folder, 0700); !made) {
            error = "records folder " + folder + ": " + made.Reason();
            return nullptr;
        }
    }
    return SqliteStore::Open(path, error);
}

std::unique_ptr<RecordStore> OpenRecordStore(const std::string& location, const StoreOptions& options,
                                             std::string& error) {
    if (IsServerLocation(location))
        return std::make_unique<PgStore>(location, options);
    if (location.empty()) {
        error = "records: an empty location";
        return nullptr;
    }
    return OpenLocalStore(location, error);
}
