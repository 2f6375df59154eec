// What the tests see of a process from /proc.
#pragma once
#include <fstream>
#include <string>
#include <sys/types.h>

// True while the process runs (a zombie has ended).
inline bool Alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}
