/*
 * Wraps system calls and password database lookups, copying each text into a std::string because a
 * later getpwuid may overwrite its result.
 */
#include "identity.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

long OwnProcessId() {
    return static_cast<long>(getpid());
}

std::string HostName() {
    char name[256] = {};
    // The last byte stays zero, so a name that was cut still ends.
    if (gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
}

std::string LoginName() {
    if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_name != nullptr)
        return pw->pw_name;
    const char* user = std::getenv("USER");
    return user != nullptr ? user : "";
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset.
    if (home != nullptr && *home != '\0')
        return home;
    const passwd* pw = getpwuid(geteuid());
    return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/tmp";
}

bool RandomBytes(void* bytes, size_t count) {
    auto* at = static_cast<unsigned char*>(bytes);
    size_t got = 0;
    while (got < count) {
        // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
        // carries on from got.
        const ssize_t n = getrandom(at + got, count - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (errno != EINTR)
            return false;
    }
    return true;
}
