/*
 * Makes, checks and clears folders. MakeLockedFolder and RemoveAbandonedFolders work as a pair
 * through flock: the kernel drops a lock when its holder ends, so a lock that can be taken marks a
 * folder nobody uses. Both must be given the same parent and prefix to find each other's folders.
 * TrustedFolder leaves the walk over the parent folders to FolderPlaceProblem and only words its
 * answer.
 */
#include "directories.h"

#include "safe_path.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

Result<void> MakeDirectories(const std::string& path, mode_t mode) {
    // Starts at 1 so that the leading slash gives no empty prefix, and runs to size() so that the
    // last part needs no slash after it. "/a/b" makes "/a" at 2 and "/a/b" at 4.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos < path.size() && path[pos] != '/')
            continue;
        const std::string prefix = path.substr(0, pos);
        if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST)
            return Fail(std::strerror(errno));
    }
    struct stat st {};
    // EEXIST was accepted above for anything of that name, a plain file too, so the end result is
    // checked to be a folder.
    if (stat(path.c_str(), &st) != 0)
        return Fail(std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return Fail(std::strerror(ENOTDIR));
    return Done();
}

std::string TemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
}

std::string MakeScratchFolder(const std::string& prefix) {
    std::string templ = TemporaryFolder() + "/" + prefix + "-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
    // terminator.
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    return mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
}

Result<std::string> TrustedFolder(const std::string& path) {
    char resolved[PATH_MAX];
    // The resolved path is both what is checked and what is returned, so a link changed later does
    // not lead the caller elsewhere.
    if (realpath(path.c_str(), resolved) == nullptr)
        return Fail(path + ": " + std::strerror(errno));
    struct stat st {};
    if (stat(resolved, &st) != 0)
        return Fail(path + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return Fail(path + ": " + std::strerror(ENOTDIR));
    // A folder another user may change lets them rename what lies in it, and so put
    // their own in its place.
    if (const PlaceProblem p = FolderPlaceProblem(resolved, LastFolder::MayBeSticky); !p.path.empty())
        return Fail(p.path + " " +
                    (p.rule == PlaceProblem::Rule::Owner
                         ? "belongs to another user (uid " + std::to_string(p.owner) + ")"
                         : p.reason));
    return std::string(resolved);
}

int MakeLockedFolder(const std::string& parent, const std::string& prefix, std::string& path, int& fd) {
    // A start that removes abandoned folders may take the lock between our mkdtemp
    // and our flock, and remove the folder: then it is made anew.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::string templ = parent + "/" + prefix + "-XXXXXX";
        std::vector<char> name(templ.begin(), templ.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr)
            return errno;
        // The lock belongs to this open descriptor, so it must stay open as long as the folder is
        // in use.
        const int dir = open(name.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0) {
            // Kept aside because rmdir may overwrite errno.
            const int error = errno;
            rmdir(name.data());
            return error;
        }
        struct stat st {};
        if (flock(dir, LOCK_EX) != 0 || fstat(dir, &st) != 0) {
            const int error = errno;
            close(dir);
            rmdir(name.data());
            return error;
        }
        // A removed folder can still be open and locked but has no links left; a lock on it would
        // protect nothing, so the next attempt makes a new name.
        if (st.st_nlink == 0) { // removed before we had the lock
            close(dir);
            continue;
        }
        // path and fd are set on success only, and from here on the caller owns the descriptor.
        path = name.data();
        fd = dir;
        return 0;
    }
    return EAGAIN;
}

namespace {
constexpr time_t kAbandonedAfterS = 3600;
} // namespace

void RemoveAbandonedFolders(const std::string& parent, const std::string& prefix) {
    const int base = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0)
        return;
    // closedir closes the descriptor it was given; the duplicate keeps base open for openat and
    // unlinkat below.
    DIR* list = fdopendir(dup(base));
    if (list == nullptr) {
        close(base);
        return;
    }
    const std::string start = prefix + "-";
    // The names are collected before anything is removed, so that the removals do not disturb the
    // listing.
    std::vector<std::string> names;
    // The length must fit as well as the start: for the prefix "ab" a name has 3 + 6 = 9
    // characters, so "ab-cd-123456" with 12 belongs to another prefix and stays.
    while (const dirent* e = readdir(list))
        if (std::strncmp(e->d_name, start.c_str(), start.size()) == 0 && std::strlen(e->d_name) == start.size() + 6)
            names.push_back(e->d_name);
    closedir(list);
    for (const std::string& name : names) {
        const int dir = openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0)
            continue;
        struct stat st {};
        // LOCK_NB makes a folder in use fail at once instead of waiting. A lock that is taken is
        // held until close(dir), so a MakeLockedFolder waiting for it sees the removal in
        // st_nlink.
        if (fstat(dir, &st) != 0 || st.st_uid != geteuid() || flock(dir, LOCK_EX | LOCK_NB) != 0) {
            close(dir);
            continue;
        }
        // The folder holds files only: the program's copies and avrdude's reads.
        // A folder changed within the last hour is left alone even when nobody
        // holds it: an older version of the program, which took no lock, may be
        // writing a board with it.
        const time_t recent = time(nullptr) - kAbandonedAfterS;
        // A folder's own time changes when entries come or go, not when a file in it is written,
        // so the files' times are looked at too.
        bool old = st.st_mtime < recent;
        std::vector<std::string> inside;
        if (DIR* files = fdopendir(dup(dir))) {
            while (const dirent* e = readdir(files))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    inside.push_back(e->d_name);
            closedir(files);
        }
        for (const std::string& file : inside) {
            struct stat fileSt {};
            // A file that cannot be looked at also keeps the folder.
            old &= fstatat(dir, file.c_str(), &fileSt, AT_SYMLINK_NOFOLLOW) == 0 && fileSt.st_mtime < recent;
        }
        if (old) {
            for (const std::string& file : inside)
                unlinkat(dir, file.c_str(), 0);
            // Works only on an empty folder: a subfolder is not removed by the plain unlinkat
            // above, and then the folder stays.
            unlinkat(base, name.c_str(), AT_REMOVEDIR);
        }
        close(dir);
    }
    close(base);
}
