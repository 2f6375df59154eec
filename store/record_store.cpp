/*
 * Decides where the records of writes go and opens the store for that place. A location comes from
 * the option, the environment or the default path; OpenRecordStore then turns it into a PgStore
 * for a server or a SqliteStore for a file. HidePassword makes the form of a location that may be
 * shown, and ServerKey shortens that form into the key of the waiting records. Nothing is kept
 * between calls.
 */
#include "record_store.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

#include "directories.h"
#include "pg_store.h"
#include "sqlite_store.h"

namespace {

// An unset and an empty HOME are treated alike: the effective user's entry in the password
// database is tried next, then /tmp.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0')
        return home;
    const passwd* pw = getpwuid(geteuid());
    return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/tmp";
}

// "records.sqlite" gives ".", "/a" gives "/" and "/a/b" gives "/a".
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
    // An option given as empty text is still returned here, and OpenRecordStore refuses it; an
    // empty KZB_RECORDS falls through to the default.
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

std::string HidePassword(const std::string& location) {
    std::string text = location;
    const size_t scheme = text.find("://");
    if (scheme != std::string::npos) {
        const size_t start = scheme + 3;
        const size_t end = std::min(text.find_first_of("/?", start), text.size());
        // The last @ before the path or query ends the password, so one inside it is covered:
        // u:a@b@host becomes u:***@host. With no colon before the @, as in u@host:5432, nothing is
        // replaced.
        const size_t at = text.rfind('@', end);
        if (at != std::string::npos && at >= start) {
            const size_t colon = text.find(':', start);
            if (colon != std::string::npos && colon < at)
                text.replace(colon + 1, at - colon - 1, "***");
        }
    }
    // password=... among the URI's parameters
    for (size_t pos = text.find("password="); pos != std::string::npos; pos = text.find("password=", pos + 1)) {
        if (pos > 0 && text[pos - 1] != '?' && text[pos - 1] != '&')
            continue;
        const size_t value = pos + std::strlen("password=");
        const size_t end = std::min(text.find('&', value), text.size());
        text.replace(value, end - value, "***");
    }
    return text;
}

std::string ServerKey(const std::string& location) {
    std::string key = HidePassword(location);
    const size_t start = key.find("://");
    if (start != std::string::npos) {
        const size_t end = std::min(key.find_first_of("/?", start + 3), key.size());
        // Cuts the four characters :*** and leaves the @, so u:***@host becomes u@host.
        if (const size_t hidden = key.find(":***@", start + 3); hidden != std::string::npos && hidden < end)
            key.erase(hidden, 4);
    }
    // The form with a trailing & goes first, so ?password=***&a=1 becomes ?a=1. The last form
    // keeps its ?, which is dropped below when nothing follows it.
    for (const char* param : {"password=***&", "&password=***", "?password=***"})
        if (const size_t at = key.find(param); at != std::string::npos)
            key.erase(at + (param[0] == '?' ? 1 : 0), std::strlen(param) - (param[0] == '?' ? 1 : 0));
    if (!key.empty() && key.back() == '?')
        key.pop_back();
    return key;
}

std::string RecordsLocationProblem(const std::string& location) {
    return RecordsFileProblem(IsServerLocation(location) ? DefaultRecordsPath() : location);
}

std::unique_ptr<SqliteStore> OpenLocalStore(const std::string& path, std::string& error) {
    // Only the default folder is made; a path chosen by the user needs its folder to exist
    // already.
    if (path == DefaultRecordsPath()) {
        const std::string folder = Parent(path);
        if (const int rc = MakeDirectories(folder, 0700); rc != 0) {
            error = "records folder " + folder + ": " + std::strerror(rc);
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
