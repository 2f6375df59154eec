#include "avrdude_version.h"

#include <regex>
#include <string>

#include "process.h"

std::string VersionInAvrdudeText(std::string_view text) {
    static const std::regex kVersion(R"([Vv]ersion ([0-9][0-9A-Za-z.\-]*[0-9A-Za-z]))");
    std::match_results<std::string_view::const_iterator> m;
    if (std::regex_search(text.begin(), text.end(), m, kVersion))
        return m[1].str();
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
    if (CreateOutputPipe(pipe) != 0)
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
