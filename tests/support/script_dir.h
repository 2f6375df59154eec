// A temporary directory for tiny stand-in programs (shell scripts written by a
// test), removed with everything in it when the object goes; and a guard that puts
// such a directory first on PATH for as long as it lives.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "temp_dir.h"

class ScriptDir : public TempDir {
public:
    // Writes an executable "#!/bin/sh" script with the given body; returns its path.
    // name may hold a subdirectory, which is made.
    std::string WriteScript(const std::string& name, const std::string& body) const {
        return WriteFile(name, "#!/bin/sh\n" + body + "\n", true);
    }
    std::string WriteFile(const std::string& name, const std::string& content, bool executable = false) const {
        const std::filesystem::path file = Path() + "/" + name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        if (executable)
            std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        return file.string();
    }
};

// The programmer stand-ins are found by the PATH search, as avrdude is.
class PathGuard {
public:
    explicit PathGuard(const std::string& dir) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        setenv("PATH", (dir + ":" + old_).c_str(), 1);
    }
    ~PathGuard() { setenv("PATH", old_.c_str(), 1); }
    PathGuard(const PathGuard&) = delete;
    PathGuard& operator=(const PathGuard&) = delete;

private:
    std::string old_;
};
