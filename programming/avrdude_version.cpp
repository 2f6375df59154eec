#include "avrdude_version.h"

#include <string>

#include "process.h"

// By hand rather than with std::regex, whose first use costs a fresh process more
// than the rest of the question.
std::string VersionInAvrdudeText(std::string_view text) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto isAlnum = [&](char c) { return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    for (size_t at = text.find("ersion "); at != std::string_view::npos; at = text.find("ersion ", at + 1)) {
        if (at == 0 || (text[at - 1] != 'V' && text[at - 1] != 'v'))
            continue;
        const size_t start = at + 7;
        if (start >= text.size() || !isDigit(text[start]))
            continue;
        size_t end = start + 1;
        while (end < text.size() && (isAlnum(text[end]) || text[end] == '.' || text[end] == '-'))
            ++end;
        while (end > start + 1 && !isAlnum(text[end - 1])) // "7.1." ends before its dot
            --end;
        return std::string(text.substr(start, end - start));
    }
    return {};
}

namespace {

// `avrdude -?` started and not yet collected. Its usage (a few KiB) fits the pipe,
// so it ends without waiting for us.
struct Question {
    pid_t pid = -1;
    int fd = -1;
};
Question question;

void Ask(Question& q) {
    const std::string program = FindProgram("avrdude");
    if (program.empty())
        return;
    OutputPipe pipe;
    if (!CreateOutputPipe(pipe))
        return;
    const int rc = StartProgram({program, "-?"}, pipe.writeFd, true, q.pid);
    CloseFd(pipe.writeFd);
    if (rc != 0) {
        q.pid = -1;
        CloseFd(pipe.readFd);
        return;
    }
    q.fd = pipe.readFd;
}

std::string Answer(Question& q) {
    std::string text;
    if (q.pid >= 0) {
        char buffer[4096];
        for (ptrdiff_t got; (got = ReadChildOutput(q.fd, buffer, sizeof buffer, 2000)) > 0;)
            text.append(buffer, static_cast<size_t>(got));
        WaitForExitDiscarding(q.pid, q.fd);
    }
    CloseFd(q.fd);
    q.pid = -1;
    return VersionInAvrdudeText(text);
}

} // namespace

void StartAvrdudeVersion() {
    if (question.pid < 0)
        Ask(question);
}

std::string AvrdudeVersion() {
    if (question.pid < 0)
        Ask(question);
    return Answer(question);
}
