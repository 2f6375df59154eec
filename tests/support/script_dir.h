// A temporary directory for tiny stand-in programs (shell scripts written by a
// test), removed with everything in it when the object goes.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class ScriptDir {
public:
    ScriptDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kzb-test-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~ScriptDir() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    ScriptDir(const ScriptDir&) = delete;
    ScriptDir& operator=(const ScriptDir&) = delete;

    // Empty when the directory could not be made.
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Writes an executable "#!/bin/sh" script with the given body; returns its path.
    // name may hold a subdirectory, which is made.
    std::string WriteScript(const std::string& name, const std::string& body) const {
        return WriteFile(name, "#!/bin/sh\n" + body + "\n", true);
    }
    std::string WriteFile(const std::string& name, const std::string& content,
                          bool executable = false) const {
        const std::filesystem::path file = path_ + "/" + name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        if (executable)
            std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        return file.string();
    }

private:
    std::string path_;
};
