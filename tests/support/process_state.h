// What the tests see of a process from /proc.
#pragma once
#include <fstream>
#include <string>
#include <sys/types.h>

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
