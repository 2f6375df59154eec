// Several boards in one run: the wall time of `kzbwriter --batch --port 11,12,...`
// writing N simulated boards at the simulator's line speed (115200 baud), with the
// ratios T(N)/T(1). With the boards in parallel the ideal ratio is 1; what rises
// above it is the share of the machine's cores the writes and the simulators compete
// for. The CPU seconds of the writes (station, batch writes, avrdude) and of the
// simulated boards are printed beside it, and the boards' per board-write.
#include <cstdio>
#include <filesystem>
#include <string>

#include "child.h"

using namespace startup;

namespace {
constexpr int kLimitMs = 300000;
constexpr int kCounts[] = {1, 4, 8, 16};

struct Run {
    int status = -1;
    double ms = -1;
    double cpuSeconds = 0;    // the station, its writes and their avrdude runs
    double simCpuSeconds = 0; // the simulated boards
};

Run StationRun(const std::string& dir, int boards) {
    std::vector<Child> sims;
    std::vector<std::string> args{KZBWRITER_PATH, "--batch"};
    std::string ports;
    for (int i = 0; i < boards; ++i) {
        std::string port;
        sims.push_back(StartBoard(KZB_BOARD_SIM, dir, "normal", port, {"--baud-delay"}));
        ports += (i > 0 ? "," : "") + std::to_string(11 + i);
        args.push_back("--device=" + port);
    }
    args.insert(args.begin() + 2, "--port=" + ports);
    // Every write keeps its record, as on the line, in a file of the bench's own.
    args.push_back("--records=" + dir + "/records.sqlite");
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    Child station = Spawn(args, dir, {}, 0);
    const End end = Reap(station, kLimitMs);
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    for (Child& sim : sims) {
        kill(sim.pid, SIGTERM);
        Reap(sim, 5000);
    }
    rusage withSims{};
    getrusage(RUSAGE_CHILDREN, &withSims);
    auto seconds = [](const rusage& u) {
        return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
    };
    Run run;
    run.cpuSeconds = seconds(after) - seconds(before);
    run.simCpuSeconds = seconds(withSims) - seconds(after);
    run.status = end.status;
    run.ms = end.status == 0 ? end.ms : -1;
    return run;
}
} // namespace

int main() {
    std::string dir = (std::filesystem::temp_directory_path() / "kzb-station-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 0;
    }
    Child images = Spawn({KZB_MAKE_IMAGES, dir + "/flash.hex", dir + "/eeprom.hex"}, dir, {}, 0);
    Reap(images, 10000);
    if (std::FILE* ini = std::fopen((dir + "/KZBWriter.ini").c_str(), "w")) {
        std::fputs("[FILE]\nFLUSH_FILE=flash.hex\nEEPROM_FILE=eeprom.hex\n", ini);
        std::fclose(ini);
    }
    std::printf("complete writes of a 120 KiB flash and 4 KiB EEPROM image in one station run,\n"
                "simulated boards at 115200 baud, %ld cores\n",
                sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-8s %12s %10s %14s %14s %16s\n", "boards", "wall ms", "T(N)/T(1)", "CPU s writes",
                "CPU s boards", "CPU s per board");
    double first = -1;
    for (int n : kCounts) {
        const Run run = StationRun(dir, n);
        if (run.ms < 0) {
            std::printf("%-8d a write failed (exit status %d)\n", n, run.status);
            continue;
        }
        if (first < 0 && n == 1)
            first = run.ms;
        std::printf("%-8d %12.0f %10.2f %14.1f %14.1f %16.3f\n", n, run.ms, first > 0 ? run.ms / first : 0.0,
                    run.cpuSeconds, run.simCpuSeconds, run.simCpuSeconds / n);
    }
    std::printf("target: T(16)/T(1) at most 1.10\n");
    std::filesystem::remove_all(dir);
    return 0;
}
