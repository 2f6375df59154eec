// The station mode run as a command: several simulated boards linked into the working
// folder, the program started in the background, its output watched while it runs.
#pragma once
#include <csignal>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "batch_fixture.h"

namespace stationtest {

using namespace batchtest;

// SHA-256 of a file as sha256sum prints it: a second opinion on the program's own.
inline std::string Sha256Of(const std::string& path) {
    const std::string command = "sha256sum '" + path + "'";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return {};
    char hex[65] = {};
    const size_t got = std::fread(hex, 1, 64, p);
    pclose(p);
    return got == 64 ? std::string(hex) : std::string();
}

// Every JSON object of the text, one a line; lines that are no JSON fail the test.
inline std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> objects;
    for (const std::string& line : LinesWith(text, "")) {
        if (line.empty())
            continue;
        auto object = nlohmann::json::parse(line, nullptr, false);
        EXPECT_FALSE(object.is_discarded()) << line;
        if (!object.is_discarded())
            objects.push_back(std::move(object));
    }
    return objects;
}

class Station : public BenchWithImages {
protected:

    // A board linked as PATH (default work/NAME) that dumps its memories into the
    // scratch folder.
    SimProcess& StartBoard(const std::string& name, std::vector<std::string> more = {}, std::string link = {}) {
        sims.push_back(std::make_unique<SimProcess>());
        EXPECT_TRUE(bench.StartBoard(*sims.back(), name, std::move(more), std::move(link))) << name;
        return *sims.back();
    }

    ::testing::AssertionResult Written(const std::string& name) const { return bench.Written(name); }

    // Starts the program in the working folder; output in the scratch folder.
    pid_t StartStation(std::vector<std::string> args) {
        return StartWriter(Args(std::move(args), bench.Work()), OutPath(), ErrPath());
    }
    Outcome FinishStation(pid_t pid) { return FinishWriter(pid, OutPath(), ErrPath()); }
    std::string OutPath() const { return bench / "station.out"; }
    std::string ErrPath() const { return bench / "station.err"; }

    // Waits (up to limitMs) until the standard output holds `count` matches of pattern.
    bool AwaitOutput(const std::string& pattern, size_t count = 1, int64_t limitMs = 60000) {
        const std::regex re(pattern);
        const auto start = Clock::now();
        while (MsSince(start) < limitMs) {
            const std::string text = ReadText(OutPath());
            const auto n = std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator());
            if (static_cast<size_t>(n) >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The records of location, exported as JSON lines by the program itself.
    std::vector<nlohmann::json> Exported(const std::string& location) {
        const Outcome out = FinishWriter(StartWriter(Args({"--records-export", "json", "--records", location},
                                                          bench.Work()),
                                                     bench / "export.out", bench / "export.err"),
                                         bench / "export.out", bench / "export.err");
        EXPECT_TRUE(out.exited && out.status == 0) << out.err;
        return JsonLines(out.out);
    }

    std::vector<std::unique_ptr<SimProcess>> sims;
};

// The processes below root as /proc shows them now, children before their own.
inline std::vector<pid_t> Descendants(pid_t root) {
    std::multimap<pid_t, pid_t> children; // parent, child
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = ReadText(entry.path().string() + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size())
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        long ppid = 0;
        fields >> state >> ppid;
        children.emplace(static_cast<pid_t>(ppid), static_cast<pid_t>(std::stol(name)));
    }
    std::vector<pid_t> found{root};
    for (size_t i = 0; i < found.size(); ++i) {
        const auto [first, last] = children.equal_range(found[i]);
        for (auto it = first; it != last; ++it)
            found.push_back(it->second);
    }
    found.erase(found.begin());
    return found;
}

// Ends every process whose command line names text (a test's own board): what a
// killed write left running.
inline void KillProcessesNaming(const std::string& text) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string line = ReadText(entry.path().string() + "/cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find(text) != std::string::npos && line.find("kzb-board-sim") == std::string::npos)
            kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
    }
}

// Lines of text that match pattern.
inline std::vector<std::string> Matching(const std::string& text, const std::string& pattern) {
    std::vector<std::string> lines;
    const std::regex re(pattern);
    for (const std::string& line : LinesWith(text, ""))
        if (std::regex_search(line, re))
            lines.push_back(line);
    return lines;
}

// Whether a program may open the device for itself (no write holds it) within 5 s:
// an avrdude that got the signal may take a moment to let go.
inline bool PortFree(const std::string& device) {
    const auto start = Clock::now();
    for (;;) {
        if (PortHandle handle = OpenComPort(device.c_str(), 115200, 8, NOPARITY)) {
            CloseComPort(handle);
            return true;
        }
        if (MsSince(start) > 5000)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace stationtest
