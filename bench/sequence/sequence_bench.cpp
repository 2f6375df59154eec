// How much the program adds to a complete write: the batch mode against a simulated
// board that starts in its firmware, next to the two avrdude runs done bare (board
// already in its loader) plus the waits that the write sequence prescribes; and a
// complete write at line speed with avrdude's read-back (the default) and without.
#include <cstdio>
#include <filesystem>
#include <string>

#include "child.h"

using namespace startup;

namespace {
// Rounds of the first table only; the two line-speed tables below run two rounds each.
constexpr int kRounds = 3;
// Limit for one child, counted from its start. Reap kills a child that passes it with SIGKILL,
// which gives status 128 + 9 = 137, so the functions below count a timeout as a failed run.
constexpr int kLimitMs = 120000;

// Waits of a complete write from the firmware state, in ms; each line is one step.
struct Wait {
    const char* what;
    int ms;
};
// The steps add up to 7300 ms: 2850 up to the first boot loader check and 4450 from the EEPROM
// timer on. A change to any entry shifts the overhead that main reports by the same amount.
constexpr Wait kWaits[] = {
    {"timer of the flash pass", 300},
    {"open (drain)", 500},
    {"probe: drain + pause (firmware answers at once)", 200 + 50},
    {"enter boot loader: pause + drain", 300 + 300},
    {"wait after \"#\"", 500},
    {"boot loader check: drain + read + drain", 100 + 500 + 100},
    {"timer of the EEPROM pass", 300},
    {"open (drain)", 500},
    {"probe: drain + pause + time limit (loader is silent)", 200 + 50 + 1000},
    {"boot loader check", 100 + 500 + 100},
    {"restart: open + drain", 500 + 100},
    {"leave boot loader: pause + drain", 300 + 300},
    {"wait after \"!\"", 500},
};

int PrescribedMs() {
    int sum = 0;
    for (const Wait& w : kWaits)
        sum += w.ms;
    return sum;
}

// Call it once, and only for a board that started. A failed start leaves pid at -1, as Reap does
// when it is done, and kill with -1 addresses every process the user may signal. The callers
// therefore return on an empty port before they get here.
void StopBoard(Child& sim) {
    kill(sim.pid, SIGTERM);
    Reap(sim, 5000);
}

// Returns the time from the writer's start to its exit, or -1 when no board came up or the writer
// ended with a nonzero status. The board's own start is not counted, because Reap measures from
// the start of the child it waits for.
double CompleteWriteMs(const std::string& dir) {
    std::string port;
    Child board = StartBoard(KZB_BOARD_SIM, dir, "normal", port);
    if (port.empty())
        return -1;
    Child writer = Spawn({KZBWRITER_PATH, "--batch", "--device", port}, dir, {}, 0);
    const End end = Reap(writer, kLimitMs);
    StopBoard(board);
    return end.status == 0 ? end.ms : -1;
}

// A complete write with the board pacing every byte at 115200 baud, with the
// default options (avrdude verifies) or with --no-verify.
double LineSpeedWriteMs(const std::string& dir, bool verify) {
    std::string port;
    Child board = StartBoard(KZB_BOARD_SIM, dir, "normal", port, {"--baud-delay"});
    if (port.empty())
        return -1;
    std::vector<std::string> args{KZBWRITER_PATH, "--batch", "--device", port};
    if (!verify)
        args.push_back("--no-verify");
    Child writer = Spawn(args, dir, {}, 0);
    const End end = Reap(writer, kLimitMs);
    StopBoard(board);
    return end.status == 0 ? end.ms : -1;
}

// A batch run with the board pacing every byte at 115200 baud and starting with the
// images in its memories, so that a verify-only finds them equal.
double LineSpeedRunMs(const std::string& dir, const std::vector<std::string>& options) {
    std::string port;
    // The board loads the same two files that KZBWriter.ini names, so main must have created them
    // in dir before this runs.
    Child board = StartBoard(KZB_BOARD_SIM, dir, "normal", port,
                             {"--baud-delay", "--flash-image", dir + "/flash.hex", "--eeprom-image", dir + "/eeprom.hex"});
    if (port.empty())
        return -1;
    std::vector<std::string> args{KZBWRITER_PATH, "--batch", "--device", port};
    // With no options this is a plain batch write, the baseline that main divides the other two
    // runs by.
    args.insert(args.end(), options.begin(), options.end());
    Child writer = Spawn(args, dir, {}, 0);
    const End end = Reap(writer, kLimitMs);
    StopBoard(board);
    return end.status == 0 ? end.ms : -1;
}

// Adds up the times of the two avrdude runs, leaving out the gap between them. The board starts in
// its loader, so no time goes into getting it there.
double BareAvrdudeMs(const std::string& dir) {
    std::string port;
    Child board = StartBoard(KZB_BOARD_SIM, dir, "loader", port);
    if (port.empty())
        return -1;
    double total = 0;
    // The image names are relative and resolve because each run starts with dir as its working
    // directory.
    const std::vector<std::vector<std::string>> runs = {
        {"avrdude", "-p", "m128", "-c", "stk500v1", "-U", "flash:w:flash.hex", "-P", port},
        {"avrdude", "-p", "m128", "-c", "stk500v1", "-D", "-U", "eeprom:w:eeprom.hex", "-P", port},
    };
    for (const auto& args : runs) {
        Child run = Spawn(args, dir, {}, 0);
        const End end = Reap(run, kLimitMs);
        // A failure is kept: once total is -1 the test below adds nothing more, so a later run
        // that succeeds cannot hide it.
        if (end.status != 0)
            total = -1;
        if (total >= 0)
            total += end.ms;
    }
    StopBoard(board);
    return total;
}
} // namespace

// Prepares one temporary folder with the images and the ini file, then fills three tables from it.
// A failed round is reported and skipped, and the exit status stays 0.
int main() {
    std::string dir = (std::filesystem::temp_directory_path() / "kzb-sequence-XXXXXX").string();
    // mkdtemp replaces the X's inside the string's own buffer, so dir holds the real path
    // afterwards.
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 0;
    }
    // Every later run needs these images, so the generator is waited for before anything else
    // starts.
    Child images = Spawn({KZB_MAKE_IMAGES, dir + "/flash.hex", dir + "/eeprom.hex"}, dir, {}, 0);
    Reap(images, 10000);
    std::FILE* ini = std::fopen((dir + "/KZBWriter.ini").c_str(), "w");
    if (ini) {
        std::fputs("[FILE]\nFLUSH_FILE=flash.hex\nEEPROM_FILE=eeprom.hex\n", ini);
        std::fclose(ini);
    }

    const int prescribed = PrescribedMs();
    std::printf("complete write of a 120 KiB flash and 4 KiB EEPROM image, simulated board (fast mode)\n");
    std::printf("%-8s %12s %14s %12s %12s %9s\n", "round", "write ms", "bare avrdude", "waits ms", "overhead", "share");
    for (int round = 1; round <= kRounds; ++round) {
        const double write = CompleteWriteMs(dir);
        const double bare = BareAvrdudeMs(dir);
        if (write < 0 || bare < 0) {
            std::printf("%-8d a run failed (write %.0f, bare %.0f)\n", round, write, bare);
            continue;
        }
        // What neither avrdude nor the prescribed waits explain. For example, a write of 20000 ms
        // with 12000 ms of bare avrdude leaves 20000 - 12000 - 7300 = 700 ms, a share of 3.5%.
        const double overhead = write - bare - prescribed;
        std::printf("%-8d %12.0f %14.0f %12d %12.0f %8.1f%%\n", round, write, bare, prescribed, overhead,
                    100.0 * overhead / write);
    }
    std::printf("share = (write - bare avrdude - prescribed waits) / write; target under 5%%\n");

    std::printf("\ncomplete write at line speed (115200 8N1, simulator's --baud-delay)\n");
    std::printf("%-8s %14s %16s %12s %8s\n", "round", "verified ms", "--no-verify ms", "read-back", "ratio");
    for (int round = 1; round <= 2; ++round) {
        const double verified = LineSpeedWriteMs(dir, true);
        const double unverified = LineSpeedWriteMs(dir, false);
        if (verified < 0 || unverified < 0) {
            std::printf("%-8d a run failed (verified %.0f, unverified %.0f)\n", round, verified, unverified);
            continue;
        }
        // The difference is the cost of the read-back: 24000 ms verified and 14000 ms unverified
        // give 10000 ms and a ratio of 1.71.
        std::printf("%-8d %14.0f %16.0f %12.0f %8.2f\n", round, verified, unverified, verified - unverified,
                    verified / unverified);
    }

    std::printf("\nat line speed: a verified write, --verify-only, and a read of both memories\n"
                "(--read-flash F.hex --read-eeprom E.hex), each with its connection check and restart\n");
    std::printf("%-8s %14s %14s %14s %12s %12s\n", "round", "write ms", "verify-only ms", "read ms", "verify/write",
                "read/write");
    for (int round = 1; round <= 2; ++round) {
        // Each of the three runs starts a new board with the images already loaded, so none
        // depends on what the one before left in the memories.
        const double write = LineSpeedRunMs(dir, {});
        const double verify = LineSpeedRunMs(dir, {"--verify-only"});
        // The read goes to file names of its own; writing over flash.hex or eeprom.hex would
        // change the input of the next round.
        const double read = LineSpeedRunMs(dir, {"--read-flash", dir + "/read-flash.hex", "--read-eeprom",
                                                 dir + "/read-eeprom.hex"});
        if (write < 0 || verify < 0 || read < 0) {
            std::printf("%-8d a run failed (write %.0f, verify-only %.0f, read %.0f)\n", round, write, verify, read);
            continue;
        }
        std::printf("%-8d %14.0f %14.0f %14.0f %12.2f %12.2f\n", round, write, verify, read, verify / write,
                    read / write);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
