#include "scratch_files.h"

#include <cerrno>

#include "directories.h"
#include "files.h"
#include "interrupt.h"

ScratchFiles::~ScratchFiles() {
    for (const auto& path : paths_) {
        DropStopRemove(path->c_str());
        RemoveFile(*path);
    }
    if (!folder_.empty()) {
        RemoveFolder(folder_);
        DropStopRemove(folder_.c_str());
    }
}

std::string ScratchFiles::PathOf(const std::string& name, int& error) {
    error = 0;
    if (folder_.empty()) {
        folder_ = MakeScratchFolder("kzbwriter");
        if (folder_.empty()) {
            error = errno != 0 ? errno : EIO;
            return {};
        }
        AddStopRemove(folder_.c_str()); // removed after the files, once they are gone
    }
    const std::string path = folder_ + "/" + name;
    for (const auto& known : paths_)
        if (*known == path)
            return path;
    paths_.push_back(std::make_unique<std::string>(path));
    if (!AddStopRemove(paths_.back()->c_str()))
        error = ENFILE; // a stop would leave it behind: no more files than the list holds
    return error == 0 ? path : std::string();
}

std::string ScratchFiles::Write(const std::string& name, std::string_view data, int& error) {
    const std::string path = PathOf(name, error);
    if (path.empty())
        return {};
    RemoveFile(path);
    error = WritePrivateFile(path, data);
    return error == 0 ? path : std::string();
}
