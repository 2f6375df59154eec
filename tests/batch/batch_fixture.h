// Running the program `kzbwriter` as a child process in a scratch folder, with
// sample images, a settings file and simulated boards around it.
#pragma once
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "handshake.h"
#include "serial_port.h"
#include "sim_fixture.h"

namespace batchtest {

using namespace simtest;

constexpr int64_t kRunLimitMs = 120000; // a complete write takes about 9 s
constexpr uid_t kNobody = 65534;

// How to start the program: arguments after its name, working folder, PATH, and
// whether to drop root's rights first (as root every file is readable).
struct Launch {
    std::vector<std::string> args;
    std::string cwd;
    std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    bool asNobody = false;
    std::vector<std::pair<std::string, std::string>> env; // set; an empty value unsets
    bool closedOutput = false; // start with standard output and error closed
};

inline Launch Args(std::vector<std::string> args, std::string cwd = {}) {
    Launch launch;
    launch.args = std::move(args);
    launch.cwd = std::move(cwd);
    return launch;
}

struct Outcome {
    bool exited = false;
    int status = -1;
    std::string out, err; // standard output and standard error
};

// Starts kzbwriter with standard output in outPath and standard error in errPath.
inline pid_t StartWriter(const Launch& launch, const std::string& outPath, const std::string& errPath) {
    std::vector<std::string> args{KZBWRITER_PATH};
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    auto argv = ArgvOf(args);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
        _exit(126);
    if (chdir(launch.cwd.c_str()) != 0)
        _exit(126);
    if (launch.closedOutput) {
        close(1);
        close(2);
    }
    setenv("PATH", launch.path.c_str(), 1);
    // The program's records never go to the user's own store (a test names its own);
    // one folder per build and user, so that a run as nobody may keep its records too
    // and another checkout's tests never meet these.
    const std::string state = std::string("kzbwriter-test-state-") + KZB_TEST_STATE_TAG + "-" +
                              std::to_string(launch.asNobody ? kNobody : getuid());
    setenv("XDG_STATE_HOME", (std::filesystem::temp_directory_path() / state).c_str(), 1);
    unsetenv("KZB_RECORDS");
    for (const auto& [name, value] : launch.env) {
        if (value.empty())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
    if (launch.asNobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
        _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
}

// Whether user nobody may run the program: a build tree inside a folder that only
// its owner may enter is out of that user's reach.
inline bool NobodyCanRun() {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(2);
        _exit(access(KZBWRITER_PATH, X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline Outcome FinishWriter(pid_t pid, const std::string& outPath, const std::string& errPath,
                            int64_t limitMs = kRunLimitMs) {
    Outcome o;
    if (pid < 0)
        return o;
    const ChildEnd end = AwaitChild(pid, limitMs);
    o.exited = end.exited;
    o.status = end.status;
    o.out = ReadText(outPath);
    o.err = ReadText(errPath);
    return o;
}

// Runs kzbwriter to its end (killed after limitMs); its output files go to logDir.
inline Outcome RunWriter(const Launch& launch, const std::string& logDir, int64_t limitMs = kRunLimitMs) {
    const std::string out = logDir + "/writer.out", err = logDir + "/writer.err";
    return FinishWriter(StartWriter(launch, out, err), out, err, limitMs);
}

// Every file and link below dir with its bytes (a link's target), for "nothing
// changed" checks.
inline std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().string().substr(dir.size());
        if (it->is_symlink(ec))
            files[name] = "-> " + std::filesystem::read_symlink(it->path(), ec).string();
        else if (it->is_directory(ec))
            files[name] = "<dir>";
        else
            files[name] = ReadText(it->path().string());
    }
    return files;
}

// The sample images of kzb-make-images: Intel HEX for the program, raw bytes of the
// same seed for comparing with the board's memories.
struct Images {
    std::string flashHex, eepromHex, flashBin, eepromBin;
};

inline bool MakeImages(const std::string& dir, const std::string& stem, int seed, Images& images) {
    const std::string base = dir + "/" + stem;
    images = {base + "-flash.hex", base + "-eeprom.hex", base + "-flash.bin", base + "-eeprom.bin"};
    const std::string s = std::to_string(seed), log = dir + "/make-images.log";
    return RunProgram({KZB_MAKE_IMAGES, "--seed", s, images.flashHex, images.eepromHex}, log, 10000).status ==
               0 &&
           RunProgram({KZB_MAKE_IMAGES, "--seed", s, images.flashBin, images.eepromBin}, log, 10000).status ==
               0;
}

// True when the memory dump begins with the image's bytes.
inline ::testing::AssertionResult DumpHolds(const std::string& dumpPath, const std::string& imagePath) {
    const std::string dump = ReadText(dumpPath), image = ReadText(imagePath);
    if (image.empty())
        return ::testing::AssertionFailure() << imagePath << " is empty";
    if (dump.size() < image.size())
        return ::testing::AssertionFailure() << dumpPath << " has " << dump.size() << " bytes";
    const auto diff = std::mismatch(image.begin(), image.end(), dump.begin());
    if (diff.first != image.end())
        return ::testing::AssertionFailure()
               << dumpPath << " differs from " << imagePath << " at byte " << (diff.first - image.begin());
    return ::testing::AssertionSuccess();
}

// The firmware's answer to the probe "A" 0x00: 1 when it is running (0x07 came back).
inline int32_t ProbeBoard(const std::string& port) {
    PortHandle handle = OpenComPort(port.c_str(), 115200, 8, NOPARITY);
    if (handle == nullptr)
        return -2;
    const int32_t answer = ProbeFirmware(handle);
    CloseComPort(handle);
    return answer;
}

// The lines of text that begin with prefix, in order, with the prefix removed.
inline std::vector<std::string> LinesWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line.substr(prefix.size()));
        at = end + 1;
    }
    return lines;
}

// Replaces every "{key}" by its value.
inline std::string Fill(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [key, value] : values)
        for (size_t at; (at = text.find("{" + key + "}")) != std::string::npos;)
            text.replace(at, key.size() + 2, value);
    return text;
}

// A scratch folder with the working folder "work" in it (the program's current
// directory: settings file, images, the boards' links) beside the run's logs.
class Bench {
public:
    Bench() { std::filesystem::create_directory(Work()); }
    std::string Work() const { return root_ / "work"; }
    std::string InWork(const std::string& name) const { return Work() + "/" + name; }
    const std::string& Root() const { return root_.Path(); }
    std::string operator/(const std::string& name) const { return root_ / name; }

    // The images the program writes (seed 1, "new-flash.hex", "new-eeprom.hex").
    bool MakeNewImages() { return MakeImages(Work(), "new", 1, images); }

    // Writes the settings file; returns its path.
    std::string WriteIni(const std::string& text, const std::string& name = "KZBWriter.ini") const {
        const std::string path = InWork(name);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f != nullptr) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        return path;
    }

    // A simulated board linked as link (default work/NAME) that dumps its memories
    // into NAME-flash.bin and NAME-eeprom.bin beside the logs; its own output goes
    // to NAME.err.
    bool StartBoard(SimProcess& sim, const std::string& name, std::vector<std::string> more = {},
                    std::string link = {}) const {
        if (link.empty())
            link = InWork(name);
        std::vector<std::string> options{"--link",        link,
                                         "--dump-flash",  *this / (name + "-flash.bin"),
                                         "--dump-eeprom", *this / (name + "-eeprom.bin")};
        options.insert(options.end(), more.begin(), more.end());
        return sim.Start(options, *this / (name + ".err"));
    }

    // Whether board NAME's dumped memories hold the new images.
    ::testing::AssertionResult Written(const std::string& name) const {
        const auto flash = DumpHolds(*this / (name + "-flash.bin"), images.flashBin);
        if (!flash)
            return flash;
        return DumpHolds(*this / (name + "-eeprom.bin"), images.eepromBin);
    }

    Outcome Run(Launch launch, int64_t limitMs = kRunLimitMs) const {
        if (launch.cwd.empty())
            launch.cwd = Work();
        return RunWriter(launch, Root(), limitMs);
    }

    Images images;

private:
    ScratchDir root_;
};

// A board's memories before a write, for a simulator's --state folder: an older
// firmware and EEPROM (seed 7) in bench/state, and copies of them as
// old-flash.bin and old-eeprom.bin to compare with afterwards. The folder, or empty.
inline std::string MakeOldBoardState(const Bench& bench) {
    const std::string state = bench / "state";
    std::filesystem::create_directory(state);
    if (RunProgram({KZB_MAKE_IMAGES, "--seed", "7", "--flash-size", "131072", state + "/flash.bin",
                    state + "/eeprom.bin"},
                   bench / "make-old.log", 10000)
            .status != 0)
        return {};
    std::filesystem::copy_file(state + "/flash.bin", bench / "old-flash.bin");
    std::filesystem::copy_file(state + "/eeprom.bin", bench / "old-eeprom.bin");
    return state;
}

// Images named in the settings file, Windows style (CRLF, a comment), so that any
// rewrite of the file would show.
inline const char* const kIniWithImages = "; KZB writer settings\r\n"
                                          "[SYSTEM]\r\n"
                                          "PORT=1\r\n"
                                          "[FILE]\r\n"
                                          "FLUSH_FILE=new-flash.hex\r\n"
                                          "EEPROM_FILE=new-eeprom.hex\r\n";

// A bench with the new images and the settings file that names them, for tests
// that write with the real avrdude (skipped where it is not installed).
class BenchWithImages : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveAvrdude())
            GTEST_SKIP() << "avrdude is not installed";
        ASSERT_TRUE(bench.MakeNewImages());
        bench.WriteIni(kIniWithImages);
    }
    Bench bench;
};

} // namespace batchtest
