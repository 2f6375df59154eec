// What the tests see of a process from /proc.
#pragma once
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/types.h>
#include <vector>

#include "wait_until.h"

// True while the process runs (a zombie has ended).
inline bool Alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// True once the process has ended, false when it still runs after limit: for a
// process that is no child of ours, so waitpid cannot tell.
inline bool EndsWithin(pid_t pid, std::chrono::milliseconds limit = kEventLimit) {
    return WaitUntil([pid] { return !Alive(pid); }, limit, std::chrono::milliseconds(20));
}

// The processes whose command line holds text (e.g. an avrdude given a device).
inline std::vector<pid_t> ProcessesNaming(const std::string& text) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return found;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
        std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        for (char& c : all)
            if (c == '\0')
                c = ' ';
        if (all.find(text) != std::string::npos && Alive(pid))
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}
