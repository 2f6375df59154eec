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

std::string AvrdudeVersion() {
    static const std::string version = [] {
        const std::string program = FindProgram("avrdude");
        if (program.empty())
            return std::string();
        OutputPipe pipe;
        if (CreateOutputPipe(pipe) != 0)
            return std::string();
        pid_t pid = -1;
        const int rc = StartProgram({program, "-?"}, pipe.writeFd, true, pid);
        CloseFd(pipe.writeFd);
        std::string text;
        if (rc == 0) {
            char buffer[4096];
            for (ptrdiff_t got; (got = ReadChildOutput(pipe.readFd, buffer, sizeof buffer, 2000)) > 0;)
                text.append(buffer, static_cast<size_t>(got));
            WaitForExitDiscarding(pid, pipe.readFd);
        }
        CloseFd(pipe.readFd);
        return VersionInAvrdudeText(text);
    }();
    return version;
}
