// One board's write as a child `kzbwriter --batch` of its own: started in a process
// group of its own (so that a terminal's Ctrl-C reaches only the station, which
// passes it on), its output read line by line without blocking, its end collected.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "process.h"

class BoardChild {
public:
    using LineHandler = std::function<void(const std::string&)>;

    BoardChild() = default;
    ~BoardChild();
    BoardChild(const BoardChild&) = delete;
    BoardChild& operator=(const BoardChild&) = delete;

    // Starts the program; the system's reason when it cannot.
    Result<void> Start(const std::vector<std::string>& args);
    // The output's read end while it is open, else -1.
    int Fd() const { return fd_; }
    // Hands every complete line the output holds now to onLine (without its line
    // end); at the end of the output, the last line without one too.
    void Read(const LineHandler& onLine);
    // Whether the child has ended, with its exit status: at once when its output
    // ended; with lookAtChild, also one whose output something it left behind keeps
    // open (what is left of the output is read first).
    bool Ended(bool lookAtChild, const LineHandler& onLine, int& status);
    // Sends sig to the child and everything it started.
    void Signal(int sig);

private:
    void Line(std::string line, const LineHandler& onLine);

    pid_t pid_ = -1;
    int fd_ = -1;
    std::string partial_;
};
