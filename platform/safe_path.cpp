/*
 * Resolves a folder by hand, one name at a time, judging what it meets before going on. The names
 * still to visit wait in a queue while the path reached so far grows from the root; a link's
 * target goes to the front of that queue. The first broken rule ends the walk as a PlaceProblem,
 * and one with an empty path means that none was found. A separate check names the type of a
 * single path.
 */
#include "safe_path.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMostLinks = 40; // as the system's own resolution (ELOOP)

bool OwnedByUsOrRoot(const struct stat& st) { return st.st_uid == geteuid() || st.st_uid == 0; }

PlaceProblem OwnerProblem(const std::string& path, const char* what, const struct stat& st, bool last = false) {
    PlaceProblem p{path, what, "is owned by another user (uid " + std::to_string(st.st_uid) + ")", last};
    p.rule = PlaceProblem::Rule::Owner;
    p.owner = st.st_uid;
    return p;
}

PlaceProblem ModeProblem(const std::string& path, const struct stat& st, bool last) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    PlaceProblem p{path, "folder", std::string("may be written by other users (mode ") + mode + ")", last};
    p.rule = PlaceProblem::Rule::Writable;
    return p;
}

// Group write counts as well: a folder of mode 0775 is refused like one of 0777.
bool OthersMayWrite(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }
// A sticky folder lets nobody but an entry's owner move the entry.
bool OthersMayReplace(const struct stat& st) { return OthersMayWrite(st) && (st.st_mode & S_ISVTX) == 0; }

// Empty names are dropped, so "/a//b/" gives a and b. With front the parts go before the waiting
// ones in their own order: "x/y" put before z gives x, y, z.
void Split(const std::string& path, std::deque<std::string>& into, bool front) {
    std::deque<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        // At the last name find() gives npos; min() turns that into the length, so the name is
        // still taken and start then passes the end.
        const size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start)
            parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    if (front)
        into.insert(into.begin(), parts.begin(), parts.end());
    else
        into.insert(into.end(), parts.begin(), parts.end());
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The parent of "/" is "/", so ".." at the root stays there, as in the system's own resolution.
std::string Parent(const std::string& folder) {
    const size_t slash = folder.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

} // namespace

// A sticky folder of mode 1777 passes the walk whatever lastFolder says; the check after the loop
// refuses it for Private.
PlaceProblem FolderPlaceProblem(const std::string& folder, LastFolder lastFolder, std::string* realFolder) {
    std::deque<std::string> todo;
    if (folder.empty() || folder[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr)
            return {".", "folder", std::string("cannot be found (") + std::strerror(errno) + ")"};
        Split(cwd, todo, false);
    }
    Split(folder, todo, false);
    std::string at = "/";
    struct stat st {};
    // The loop looks only at names below the root, so the root is judged here.
    if (lstat("/", &st) != 0)
        return {"/", "folder", std::string("cannot be looked at (") + std::strerror(errno) + ")"};
    if (!OwnedByUsOrRoot(st))
        return OwnerProblem("/", "folder", st);
    if (OthersMayReplace(st))
        return ModeProblem("/", st, folder == "/");
    int links = 0;
    bool missing = false;
    // Between rounds, at holds no symbolic link and has passed the checks. That is why ".." can
    // simply cut off its last name.
    while (!todo.empty()) {
        const std::string name = todo.front();
        todo.pop_front();
        if (name == ".")
            continue;
        if (name == "..") {
            at = Parent(at);
            continue;
        }
        const std::string next = Join(at, name);
        if (lstat(next.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return {next, "folder", std::string("cannot be looked at (") + std::strerror(errno) + ")"};
            // Made by the program, for the user alone, from here on.
            missing = true;
            at = next;
            // Nothing can exist below a missing folder, so the remaining names are joined without
            // a look at the disk.
            for (const std::string& rest : todo)
                at = Join(at, rest);
            break;
        }
        if (S_ISLNK(st.st_mode)) {
            if (!OwnedByUsOrRoot(st))
                return OwnerProblem(next, "symbolic link", st);
            // Counted over the whole walk, so two links that point at each other end it at the
            // 41st step.
            if (++links > kMostLinks)
                return {next, "symbolic link", "leads through too many symbolic links"};
            char target[PATH_MAX];
            const ssize_t n = readlink(next.c_str(), target, sizeof target - 1);
            if (n < 0)
                return {next, "symbolic link", std::string("cannot be read (") + std::strerror(errno) + ")"};
            target[n] = '\0';
            // A relative target goes on from the folder that holds the link, as at has not moved:
            // with /a/l leading to ../b and c waiting, the walk goes from /a to /b/c.
            if (target[0] == '/')
                at = "/";
            Split(target, todo, true);
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            return {next, "file", "is not a folder"};
        // Trailing "." names do not count: in "/srv/x/." the folder x is already the last.
        bool last = true;
        for (const std::string& rest : todo)
            last = last && rest == ".";
        if (!OwnedByUsOrRoot(st))
            return OwnerProblem(next, "folder", st, last);
        if (OthersMayReplace(st))
            return ModeProblem(next, st, last);
        at = next;
    }
    if (realFolder != nullptr)
        *realFolder = at;
    // The folder of the user's records: nobody else may add to it at all.
    if (lastFolder == LastFolder::Private && !missing && lstat(at.c_str(), &st) == 0 && OthersMayWrite(st))
        return ModeProblem(at, st, true);
    return {};
}

// Uses lstat, so a link is named as a link even when it leads to a regular file.
std::string NotARegularFile(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return {};
    if (S_ISLNK(st.st_mode))
        return "a symbolic link";
    if (S_ISFIFO(st.st_mode))
        return "a FIFO";
    if (S_ISSOCK(st.st_mode))
        return "a socket";
    if (S_ISCHR(st.st_mode))
        return "a character device";
    if (S_ISBLK(st.st_mode))
        return "a block device";
    if (S_ISDIR(st.st_mode))
        return "a folder";
    return "no regular file";
}
