// Work done by several processes at the same moment: each child is forked and waits
// on one pipe, and the close of its write end lets them all go together.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

// Runs work(0) to work(count - 1), each in a child process, all let go at once.
// True when every child ended with work's true.
inline bool AllAtOnce(int count, const std::function<bool(int)>& work) {
    int go[2];
    if (pipe(go) != 0)
        return false;
    std::vector<pid_t> children;
    for (int p = 0; p < count; ++p) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            char c;
            while (read(go[0], &c, 1) > 0) {
            }
            _exit(work(p) ? 0 : 1);
        }
        if (pid > 0)
            children.push_back(pid);
    }
    close(go[0]);
    close(go[1]);
    bool all = static_cast<int>(children.size()) == count;
    for (pid_t pid : children) {
        int status = 0;
        all &= waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return all;
}
