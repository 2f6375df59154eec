// Start-up time and memory of kzbwriter: time from exec to --version's exit, to the
// batch mode's first line ("COM1 = ..."), to its exit when an image is missing,
// and to the window's first paint (offscreen); peak resident memory of a complete
// batch write against the simulated board next to a bare avrdude flash write.
// Prints figures and ratios to the targets; never fails.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "child.h"

namespace {

using namespace startup;

constexpr double kStartTargetMs = 300;
constexpr double kRssTargetMiB = 80;
constexpr int kRuns = 15;
constexpr int kLimitMs = 120000; // one complete write takes about 9 s

struct Figures {
    std::vector<double> ms;
    int failed = 0;
};

void PrintTimes(const char* name, Figures f) {
    if (f.ms.empty()) {
        std::printf("%-34s not measured (%d runs failed)\n", name, f.failed);
        return;
    }
    std::sort(f.ms.begin(), f.ms.end());
    const double median = f.ms[f.ms.size() / 2];
    std::printf("%-34s median %7.1f ms  min %7.1f  max %7.1f  (%zu runs)  %.2f x the %.0f ms target\n", name,
                median, f.ms.front(), f.ms.back(), f.ms.size(), median / kStartTargetMs, kStartTargetMs);
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs to exit, kRuns times.
Figures TimeToExit(const std::vector<std::string>& args, const std::string& cwd, int expectStatus) {
    Figures f;
    for (int i = 0; i < kRuns; ++i) {
        Child c = Spawn(args, cwd, {}, 0);
        const End e = Reap(c, 20000);
        if (e.status == expectStatus)
            f.ms.push_back(e.ms);
        else
            ++f.failed;
    }
    return f;
}

// Runs until a line of the watched stream matches, then stops the child.
Figures TimeToLine(const std::vector<std::string>& args, const std::string& cwd,
                   const std::vector<std::string>& env, int watch, const std::string& piece,
                   long* peakKiB = nullptr) {
    Figures f;
    for (int i = 0; i < kRuns; ++i) {
        Child c = Spawn(args, cwd, env, watch);
        const double ms = WaitForLine(
            c, [&](const std::string& line) { return line.find(piece) != std::string::npos; }, 20000);
        if (ms >= 0) {
            f.ms.push_back(ms);
            if (peakKiB != nullptr)
                *peakKiB = std::max(*peakKiB, PeakRssKiB(c.pid));
        } else {
            ++f.failed;
        }
        if (c.pid > 0)
            kill(c.pid, SIGTERM);
        Reap(c, 5000);
    }
    return f;
}

double MiB(long kib) {
    return static_cast<double>(kib) / 1024.0;
}

void PrintMemory(const char* name, const End& e, long kib) {
    std::printf("%-34s %7.1f MiB  (%s, %.1f s)  %.2f x the %.0f MiB target\n", name, MiB(kib),
                e.status == 0 ? "exit 0" : ("exit " + std::to_string(e.status)).c_str(), e.ms / 1000.0,
                MiB(kib) / kRssTargetMiB, kRssTargetMiB);
}

void MeasureMemory(const std::string& dir) {
    std::string port;
    Child board = StartBoard(KZB_BOARD_SIM, dir, "normal", port);
    if (port.empty()) {
        std::printf("memory: the simulated board did not start\n");
        return;
    }
    Child writer = Spawn({KZBWRITER_PATH, "--batch", "--device", port}, dir, {}, 0);
    const End write = Reap(writer, kLimitMs);
    kill(board.pid, SIGTERM);
    Reap(board, 5000);

    Child loader = StartBoard(KZB_BOARD_SIM, dir, "loader", port);
    if (port.empty()) {
        std::printf("memory: the simulated board did not start\n");
        return;
    }
    Child avrdude = Spawn(
        {"avrdude", "-p", "m128", "-c", "stk500v1", "-V", "-U", "flash:w:flash.hex", "-P", port}, dir, {}, 0);
    const End bare = Reap(avrdude, kLimitMs);
    kill(loader.pid, SIGTERM);
    Reap(loader, 5000);

    Child version = Spawn({KZBWRITER_PATH, "--version"}, dir, {}, 0);
    const End floor = Reap(version, 20000);

    // wait4 reports the larger of kzbwriter's own peak and those of the avrdude runs
    // it waited for; avrdude alone stays near the bare figure below, so a larger
    // number is kzbwriter's. The sampled VmHWM is kzbwriter alone but misses
    // whatever happens after the last sample (its exit).
    PrintMemory("complete batch write, wait4", write, write.maxRssKiB);
    PrintMemory("  kzbwriter's VmHWM, sampled", write, write.ownPeakRssKiB);
    PrintMemory("kzbwriter --version, wait4", floor, floor.maxRssKiB);
    PrintMemory("bare avrdude flash write, wait4", bare, bare.maxRssKiB);
    if (bare.maxRssKiB > 0)
        std::printf("%-34s %7.2f\n", "batch write / bare avrdude",
                    static_cast<double>(write.maxRssKiB) / static_cast<double>(bare.maxRssKiB));
}

} // namespace

int main() {
    std::string dir = (std::filesystem::temp_directory_path() / "kzb-startup-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 0;
    }
    Child images = Spawn({KZB_MAKE_IMAGES, dir + "/flash.hex", dir + "/eeprom.hex"}, dir, {}, 0);
    if (Reap(images, 10000).status != 0)
        std::printf("kzb-make-images failed; the figures that need images will be missing\n");
    const std::string missing = dir + "/missing-images";
    std::filesystem::create_directory(missing);
    WriteText(missing + "/KZBWriter.ini", "[FILE]\nFLUSH_FILE=absent.hex\n");
    // Images present, the port absent: the batch mode prints its first line, then fails to open.
    WriteText(dir + "/KZBWriter.ini",
              "[FILE]\nFLUSH_FILE=flash.hex\nEEPROM_FILE=eeprom.hex\n[PORTS]\nCOM1=" + dir + "/no-board\n");

    std::printf("kzbwriter start-up, from exec (%s)\n", KZBWRITER_PATH);
    PrintTimes("--version to exit", TimeToExit({KZBWRITER_PATH, "--version"}, dir, 0));
    PrintTimes("--batch to \"COM1 = ...\"", TimeToLine({KZBWRITER_PATH, "--batch"}, dir, {}, 1, "COM1 = "));
    PrintTimes("--batch, image missing, to exit", TimeToExit({KZBWRITER_PATH, "--batch"}, missing, 3));
    // The window code has no hook of its own for this; Qt's paint log marks the
    // first paint of the dialog, i.e. the window on screen (logging adds a little).
    long windowKiB = 0;
    PrintTimes("window to first paint (offscreen)",
               TimeToLine({KZBWRITER_PATH}, dir,
                          {"QT_QPA_PLATFORM=offscreen", "QT_LOGGING_RULES=qt.widgets.painting=true",
                           "QT_MESSAGE_PATTERN=%{message}"},
                          2, "Painting and flushing dirty top level", &windowKiB));
    if (windowKiB > 0)
        std::printf("%-34s %7.1f MiB\n", "window VmHWM at first paint", MiB(windowKiB));

    MeasureMemory(dir);
    std::filesystem::remove_all(dir);
    return 0;
}
