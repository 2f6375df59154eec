/*
 * Turns a child's output into whole lines and its end into one exit status. Start keeps the
 * process id and the output's read end, Read splits what arrives and holds an unfinished line in
 * partial_, and Ended collects the child. A negative fd_ means that no output is left to read.
 */
#include "board_child.h"

#include "process.h"

BoardChild::~BoardChild() {
    CloseFd(fd_);
}

Result<void> BoardChild::Start(const std::vector<std::string>& args) {
    const Result<ProgramWithOutput> started = StartProgramWithOutput(args);
    if (!started)
        return Fail(started.Reason());
    pid_ = started->pid;
    fd_ = started->outputFd;
    return Done();
}

void BoardChild::Line(std::string line, const LineHandler& onLine) {
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    onLine(line);
}

void BoardChild::Read(const LineHandler& onLine) {
    char buffer[4096];
    while (fd_ >= 0) {
        const ptrdiff_t got = ReadAvailable(fd_, buffer, sizeof buffer);
        if (got == kReadWouldBlock)
            return;
        if (got <= 0) {
            if (!partial_.empty())
                Line(std::move(partial_), onLine);
            partial_.clear();
            CloseFd(fd_);
            return;
        }
        // A read may stop in mid-line: "ab\ncd" hands on "ab" and keeps "cd" until its newline or
        // the end of the output.
        partial_.append(buffer, static_cast<size_t>(got));
        for (size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
            std::string line = partial_.substr(0, nl);
            partial_.erase(0, nl + 1);
            Line(std::move(line), onLine);
        }
    }
}

bool BoardChild::Ended(bool lookAtChild, const LineHandler& onLine, int& status) {
    if (pid_ < 0)
        return false;
    if (fd_ < 0) {
        status = WaitForExit(pid_);
    } else if (int code = 0; lookAtChild && ChildEnded(pid_, code)) {
        // Read once the child is known to have ended, so that everything it wrote itself is
        // already waiting.
        Read(onLine);
        if (!partial_.empty())
            Line(std::move(partial_), onLine);
        partial_.clear();
        CloseFd(fd_);
        status = code;
    } else {
        return false;
    }
    // Lets Ended return true once per started child.
    pid_ = -1;
    return true;
}

void BoardChild::Signal(int sig) {
    SignalGroup(pid_, sig);
}
