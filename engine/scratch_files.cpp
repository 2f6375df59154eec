/*
 * Keeps a run's private files in one locked folder and removes them when the object ends. Open
 * must succeed first. Reserve and Write then go through Add, which records each path in paths_ and
 * on the stop list; PathOf only looks up what was recorded.
 */
#include "scratch_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "directories.h"
#include "files.h"
#include "interrupt.h"

namespace {
constexpr const char* kPrefix = "kzbwriter";
} // namespace

ScratchFiles::~ScratchFiles() {
    for (const auto& path : paths_) {
        // Off the stop list before paths_ frees the text that list points to.
        DropStopRemove(path->c_str());
        RemoveFile(*path);
    }
    if (!folder_.empty()) {
        RemoveFolder(folder_);
        DropStopRemove(folder_.c_str());
    }
    if (fd_ >= 0)
        close(fd_);
}

bool ScratchFiles::Open(std::string& problem) {
    if (!folder_.empty())
        return true;
    std::string real;
    problem = FolderOthersCouldReplace(TemporaryFolder(), real);
    if (!problem.empty())
        return false;
    RemoveAbandonedFolders(real, kPrefix);
    if (const int error = MakeLockedFolder(real, kPrefix, folder_, fd_); error != 0) {
        problem = real + ": " + std::strerror(error);
        // An empty folder_ marks the object as not open: Add then fails with ENOENT, and the
        // destructor skips the folder.
        folder_.clear();
        return false;
    }
    AddStopRemove(folder_.c_str()); // removed after the files, once they are gone
    return true;
}

std::string ScratchFiles::PathOf(const std::string& name) const {
    const std::string path = folder_ + "/" + name;
    for (const auto& known : paths_)
        if (*known == path)
            return path;
    return {};
}

// The path of name, on the stop list; empty with error when the folder is not open
// or the list is full.
std::string ScratchFiles::Add(const std::string& name, int& error) {
    error = 0;
    if (folder_.empty()) {
        error = ENOENT;
        return {};
    }
    if (std::string known = PathOf(name); !known.empty())
        return known;
    // Each text has its own allocation, so the pointer on the stop list stays valid as paths_
    // grows.
    paths_.push_back(std::make_unique<std::string>(folder_ + "/" + name));
    if (!AddStopRemove(paths_.back()->c_str())) {
        paths_.pop_back();
        error = ENFILE; // a stop would leave it behind: no more files than the list holds
        return {};
    }
    return *paths_.back();
}

std::string ScratchFiles::Reserve(const std::string& name, size_t bytes, int& error) {
    const std::string path = Add(name, error);
    if (path.empty())
        return {};
    RemoveFile(path);
    // If this fails, the path stays in paths_, so the destructor still tries to remove it.
    error = WritePrivateFile(path, std::string(bytes, '\0'));
    return error == 0 ? path : std::string();
}

std::string ScratchFiles::Write(const std::string& name, std::string_view data, int& error) {
    // Asked before Add, which records the name and would make every file look reserved.
    const bool reserved = !PathOf(name).empty();
    const std::string path = Add(name, error);
    if (path.empty())
        return {};
    error = reserved ? OverwriteFile(path, data) : WritePrivateFile(path, data);
    return error == 0 ? path : std::string();
}
