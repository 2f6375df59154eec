/*
 * Creates folders for state and scratch files; failures come back as an errno value or an empty
 * string, not as exceptions.
 */
#include "directories.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int MakeDirectories(const std::string& path, mode_t mode) {
    // Starts at 1 so that a leading '/' gives no empty prefix: "/a/b" makes "/a", then "/a/b".
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos < path.size() && path[pos] != '/')
            continue;
        const std::string prefix = path.substr(0, pos);
        if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST)
            return errno;
    }
    // mkdir also reports EEXIST for a plain file, so the end result is checked to be a folder.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

std::string TemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
}

std::string MakeScratchFolder(const std::string& prefix) {
    std::string templ = TemporaryFolder() + "/" + prefix + "-XXXXXX";
    // mkdtemp overwrites the X's in place and needs a writable, null-terminated buffer.
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    return mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
}
