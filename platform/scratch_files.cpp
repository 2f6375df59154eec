/*
 * Keeps a set of files in one private folder and removes them with it. Open must succeed first;
 * then Reserve and Write both go through Add, which puts a path on the stop list before the file
 * is made, so that a stop in between leaves nothing unlisted. paths_ is also the record of the
 * names in use.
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

// A path leaves the stop list before its text is freed. The descriptor is closed last, so the
// folder stays locked until it has been dealt with.
ScratchFiles::~ScratchFiles() {
    for (const auto& path : paths_) {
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

Result<> ScratchFiles::Open() {
    if (!folder_.empty())
        return {};
    const Result<std::string> real = TrustedFolder(TemporaryFolder());
    if (!real)
        return Fail(real.Reason());
    RemoveAbandonedFolders(*real, kPrefix);
    if (const int error = MakeLockedFolder(*real, kPrefix, folder_, fd_); error != 0) {
        // An empty folder_ means "not open" to Add, to the destructor and to a repeated Open.
        folder_.clear();
        return Fail(*real + ": " + std::strerror(error));
    }
    AddStopRemove(folder_.c_str()); // removed after the files, once they are gone
    return {};
}

std::string ScratchFiles::PathOf(const std::string& name) const {
    const std::string path = folder_ + "/" + name;
    for (const auto& known : paths_)
        if (*known == path)
            return path;
    return {};
}

Failure ScratchFiles::FailureOf(int error) const {
    return Failure{folder_ + ": " + std::strerror(error)};
}

// The path of name, on the stop list; errno when the folder is not open or the list
// is full.
int ScratchFiles::Add(const std::string& name, std::string& path) {
    if (folder_.empty())
        return ENOENT;
    // A name used again keeps its one entry on the list.
    if (path = PathOf(name); !path.empty())
        return 0;
    // Each text has its own allocation, so growing paths_ does not move the characters the stop
    // list points to.
    paths_.push_back(std::make_unique<std::string>(folder_ + "/" + name));
    if (!AddStopRemove(paths_.back()->c_str())) {
        paths_.pop_back();
        return ENFILE; // a stop would leave it behind: no more files than the list holds
    }
    path = *paths_.back();
    return 0;
}

Result<std::string> ScratchFiles::Reserve(const std::string& name, size_t bytes) {
    std::string path;
    if (const int error = Add(name, path); error != 0)
        return FailureOf(error);
    RemoveFile(path);
    if (const int error = WritePrivateFile(path, std::string(bytes, '\0')); error != 0)
        return FailureOf(error);
    return path;
}

Result<std::string> ScratchFiles::Write(const std::string& name, std::string_view data) {
    // Asked before Add, which lists the name itself: afterwards every name would look reserved.
    const bool reserved = !PathOf(name).empty();
    std::string path;
    if (const int error = Add(name, path); error != 0)
        return FailureOf(error);
    if (const int error = reserved ? OverwriteFile(path, data) : WritePrivateFile(path, data); error != 0)
        return FailureOf(error);
    return path;
}
