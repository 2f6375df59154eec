// Writes (kzbwriter --batch, avrdude with its read-back) on the emulated chip with
// the datasheet's programming times, each against its floor: the line time of
// every byte that must cross (each image written and read back, 11,520 B/s), the
// chip's busy time for what must change (8.5 ms an EEPROM byte that differs, 4.5 ms
// erase + 4.5 ms write a flash page that differs) and the waits the write sequence
// prescribes (7.3 s). The boards: a factory board (boot loader and application,
// EEPROM erased), an update (the previous release, the same EEPROM), the update
// with --changed-only, a board that holds both images already (--changed-only),
// and a station's next board of a series (the image and another board's serial
// number), with and without --changed-only: there the EEPROM pass's own time is
// what counts. Then the factory board and the update once more behind a model of
// an FTDI USB adapter whose latency timer holds short replies 16 ms (the driver a
// stand-in that plays ftdi_sio), with the program's request for low latency and
// without it (KZB_KEEP_LATENCY), each against the same write through the plain
// pseudo-terminal.
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "chip_fixture.h"
#include "fake_adapter.h"
#include "timestamps.h"
#include "wait_until.h"

using namespace chiptest;

namespace {

constexpr double kLineBytesPerS = 11520;
constexpr double kEepromByteS = 0.0085, kPageS = 0.0045 + 0.0045, kPrescribedS = 7.3;
constexpr size_t kPage = 256;
constexpr uint32_t kSerialAt = 0xFA0;

struct Board {
    const char* name;
    std::vector<uint8_t> flash, eeprom; // what the chip holds before
    std::vector<std::string> args;      // more for the write
    int adapterLatencyMs = 0;           // an FTDI adapter model with this latency timer; 0: none
    bool keepLatency = false;           // the program leaves the adapter's latency as it is
    const char* plain = nullptr;        // the row of the same write through the plain pseudo-terminal
};

double FloorS(const Board& board, const std::vector<uint8_t>& flash, const std::vector<uint8_t>& eeprom) {
    const double lineS = 2.0 * static_cast<double>(flash.size() + eeprom.size()) / kLineBytesPerS;
    size_t pages = 0, bytes = 0;
    for (size_t at = 0; at < flash.size(); at += kPage)
        pages += Slice(flash, at, kPage) != Slice(board.flash, at, kPage);
    for (size_t at = 0; at < eeprom.size(); ++at)
        bytes += at >= board.eeprom.size() || eeprom[at] != board.eeprom[at];
    const double busyS = static_cast<double>(pages) * kPageS + static_cast<double>(bytes) * kEepromByteS;
    std::printf("  floor: line %.2f s + busy %.2f s (%zu pages, %zu EEPROM bytes differ) + waits %.1f s = %.2f s\n",
                lineS, busyS, pages, bytes, kPrescribedS, lineS + busyS + kPrescribedS);
    return lineS + busyS + kPrescribedS;
}

// What the EEPROM pass cannot be faster than, from its connection check to the
// board's restart: the waits of the check (the port's opening 0.5 s, a probe that
// the listening boot loader leaves unanswered 1.25 s, the boot loader's check
// 0.7 s) and the restart's opening of the port (0.5 s); avrdude's own start (three
// drains of 250 ms); the line time of its comparison of the whole EEPROM, which
// avrdude 7.1 reads 8 bytes a request (load address 4 + 2 bytes, read 5 + 10
// bytes); and for each page that differs, its 21 bytes on the line and the chip's
// 8.5 ms a byte.
double EepromPassFloorS(const std::vector<uint8_t>& board, const std::vector<uint8_t>& eeprom) {
    constexpr double kWaitsS = 0.5 + 1.25 + 0.7 + 0.5, kAvrdudeStartS = 0.75;
    constexpr size_t kEepromPage = 8, kBytesPerRequest = 21;
    size_t pages = 0;
    for (size_t at = 0; at < eeprom.size(); at += kEepromPage)
        pages += Slice(eeprom, at, kEepromPage) != Slice(board, at, kEepromPage);
    const double lineS =
        static_cast<double>((eeprom.size() / kEepromPage + pages) * kBytesPerRequest) / kLineBytesPerS;
    const double busyS = static_cast<double>(pages * kEepromPage) * kEepromByteS;
    std::printf("  EEPROM pass floor: waits %.2f s + avrdude's start %.2f s + line %.2f s + busy %.2f s (pages that "
                "differ: %zu) = %.2f s\n",
                kWaitsS, kAvrdudeStartS, lineS, busyS, pages, kWaitsS + kAvrdudeStartS + lineS + busyS);
    return kWaitsS + kAvrdudeStartS + lineS + busyS;
}

// The seconds from the EEPROM pass's connection check to the board's restart, and
// those from its avrdude run's start to the restart, from the --events stage lines.
void PrintEepromPass(const std::string& events, double floorS) {
    double passStart = -1, runStart = -1, end = -1, last = -1;
    std::string previous;
    for (size_t at = 0; at < events.size();) {
        size_t nl = events.find('\n', at);
        if (nl == std::string::npos)
            nl = events.size();
        const auto e = nlohmann::json::parse(events.substr(at, nl - at), nullptr, false);
        at = nl + 1;
        if (e.is_discarded() || e.value("event", "") != "stage")
            continue;
        const std::optional<int64_t> ms = ParseIso8601(e.value("time", ""));
        if (!ms)
            continue;
        const double t = static_cast<double>(*ms) / 1000.0;
        const std::string stage = e.value("stage", "");
        if (stage == "connect" && (previous == "flash" || previous == "read-flash"))
            passStart = t;
        if ((stage == "eeprom" || stage == "verify-eeprom") && runStart < 0)
            runStart = t;
        if (stage == "restart")
            end = t;
        previous = stage;
        last = t;
    }
    if (end < 0)
        end = last;
    if (passStart >= 0 && runStart >= 0)
        std::printf("  EEPROM pass: %.2f s (its avrdude run and the restart's opening of the port %.2f s, after its "
                    "connection check %.2f s); ratio to its floor: %.2f\n",
                    end - passStart, end - runStart, runStart - passStart, (end - passStart) / floorS);
}

} // namespace

// chip_bench [WORD]: only the rows whose name holds WORD ("pull": only the pulled
// adapter).
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    Bench bench;
    Images current, previous, series;
    if (!MakeChipImages(bench.Work(), "new", 1, current) || !MakeChipImages(bench.Root(), "old", 2, previous) ||
        !MakeChipImages(bench.Work(), "series", 1, series, kFlashImageSize, kSerialAt)) {
        std::fprintf(stderr, "chip_bench: cannot make the images\n");
        return 1;
    }
    bench.images = current;
    bench.WriteIni(kIniWithImages);
    const std::vector<uint8_t> flash = FileBytes(current.flashBin), eeprom = FileBytes(current.eepromBin);
    // A board of the series: the image, and the number 41 of the board before.
    std::vector<uint8_t> numbered = FileBytes(series.eepromBin);
    numbered.resize(kEepromImageSize, 0xFF);
    numbered[kSerialAt] = 41;
    numbered[kSerialAt + 1] = numbered[kSerialAt + 2] = numbered[kSerialAt + 3] = 0;
    const std::string records = bench / "records.sqlite";
    const Board boards[] = {
        {"factory board", FileBytes(KZB_CHIP_APP), {}, {}},
        {"update", FileBytes(previous.flashBin), eeprom, {}},
        {"update, --changed-only", FileBytes(previous.flashBin), eeprom, {"--changed-only"}},
        {"a board that holds both images, --changed-only", flash, eeprom, {"--changed-only"}},
        {"station: the next board of a series (--serial-at 0xFA0)", flash, numbered,
         {"--eeprom", series.eepromHex, "--serial-at", "0xFA0", "--serial-first", "42", "--records", records}},
        {"station: the next board of a series, --changed-only", flash, numbered,
         {"--eeprom", series.eepromHex, "--serial-at", "0xFA0", "--serial-first", "42", "--records",
          bench / "records-2.sqlite", "--changed-only"}},
        {"factory board, FTDI adapter at 16 ms, low latency asked for", FileBytes(KZB_CHIP_APP), {}, {}, 16, false,
         "factory board"},
        {"factory board, FTDI adapter at 16 ms, left as it is (KZB_KEEP_LATENCY)", FileBytes(KZB_CHIP_APP), {}, {},
         16, true, "factory board"},
        {"update, FTDI adapter at 16 ms, low latency asked for", FileBytes(previous.flashBin), eeprom, {}, 16, false,
         "update"},
        {"update, FTDI adapter at 16 ms, left as it is (KZB_KEEP_LATENCY)", FileBytes(previous.flashBin), eeprom, {},
         16, true, "update"},
    };
    std::map<std::string, double> took; // seconds, by row
    std::printf("writes on the emulated chip (datasheet programming times), %zu B flash, %zu B EEPROM\n", flash.size(),
                eeprom.size());
    int failed = 0;
    for (const Board& board : boards) {
        if (!only.empty() && std::string(board.name).find(only) == std::string::npos)
            continue;
        std::string error;
        const std::string flashStart = bench / "start-flash.bin", eepromStart = bench / "start-eeprom.bin";
        kzbsim::SaveImageFile(flashStart, board.flash, error);
        std::vector<std::string> more{"--flash-image", flashStart};
        if (!board.eeprom.empty()) {
            kzbsim::SaveImageFile(eepromStart, board.eeprom, error);
            more.insert(more.end(), {"--eeprom-image", eepromStart});
        }
        const std::string sysfs = bench / "sys";
        std::filesystem::remove_all(sysfs);
        const std::string latencyFile = sysfs + "/devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB9/latency_timer";
        if (board.adapterLatencyMs > 0)
            more.insert(more.end(), {"--adapter-latency-ms", std::to_string(board.adapterLatencyMs),
                                     "--adapter-latency-file", latencyFile});
        SimProcess chip;
        if (!StartChip(bench, chip, "board", more)) {
            std::fprintf(stderr, "chip_bench: the chip did not start\n");
            return 1;
        }
        std::optional<stand_in::FakeAdapter> adapter;
        if (board.adapterLatencyMs > 0)
            adapter.emplace(sysfs, chip.Port());
        const bool serial = board.args.size() > 2;
        std::vector<uint8_t> wantEeprom = serial ? numbered : eeprom;
        if (serial)
            wantEeprom[kSerialAt] = 42;
        std::printf("%s:\n", board.name);
        const double floorS = FloorS(board, flash, wantEeprom);
        std::vector<std::string> args{"--batch", "--events", "--device", bench.InWork("board")};
        args.insert(args.end(), board.args.begin(), board.args.end());
        Launch launch = Args(args);
        if (adapter)
            launch.env = {{"KZB_SYSFS_ROOT", sysfs}, {"LD_PRELOAD", KZB_FAKE_SERIAL_DRIVER},
                          {"ASAN_OPTIONS", "verify_asan_link_order=0"}, {"KZB_KEEP_LATENCY", board.keepLatency ? "1" : ""}};
        const auto start = Clock::now();
        const Outcome run = bench.Run(launch, 600000);
        const double tookS = static_cast<double>(MsSince(start)) / 1000.0;
        took[board.name] = tookS;
        chip.Stop();
        const ChipCounts counts = CountsOf(ReadText(bench / "board.err"));
        const bool written = run.status == 0 && FlashHolds(bench / "board-flash.bin", current.flashBin) &&
                             FileBytes(bench / "board-eeprom.bin") == wantEeprom;
        failed += !written;
        std::printf("  write: %.2f s (exit %d%s); chip: %ld EEPROM byte writes, %ld page erases, %ld page writes\n",
                    tookS, run.status, written ? ", memories equal the images" : ", NOT WRITTEN", counts.eepromWrites,
                    counts.pageErases, counts.pageWrites);
        PrintEepromPass(run.out, EepromPassFloorS(board.eeprom.empty() ? std::vector<uint8_t>(eeprom.size(), 0xFF)
                                                                         : board.eeprom,
                                                  wantEeprom));
        std::printf("  ratio to the floor: %.2f\n", tookS / floorS);
        if (board.plain != nullptr && took.count(board.plain) != 0)
            std::printf("  ratio to the same write through the plain pseudo-terminal (%.2f s): %.2f\n",
                        took[board.plain], tookS / took[board.plain]);
        if (adapter) {
            const std::string err = ReadText(bench / "board.err");
            const size_t at = err.find("kzb-board-chip: adapter: ");
            if (at != std::string::npos)
                std::printf("  %s", err.substr(at + 16, err.find('\n', at) - at - 15).c_str());
            for (const std::string& line : LinesWith(run.err, "  | kzbwriter: COM1 "))
                std::printf("  the program's note: COM1 %s\n", line.c_str());
        }
        std::filesystem::remove(bench / "board.err");
    }
    // An adapter pulled out in the middle of the flash pass: the seconds from the
    // pull (the chip's line for it, looked for every 5 ms) to the program's end.
    if (only.empty() || only == "pull") {
        const std::string flashStart = bench / "start-flash.bin";
        std::string error;
        kzbsim::SaveImageFile(flashStart, FileBytes(previous.flashBin), error);
        SimProcess chip;
        if (!StartChip(bench, chip, "board", {"--flash-image", flashStart, "--hangup-after", "60000"})) {
            std::fprintf(stderr, "chip_bench: the chip did not start\n");
            return 1;
        }
        const std::string out = bench / "pull.out", err = bench / "pull.err";
        const pid_t writer = StartWriter(Args({"--batch", "--device", bench.InWork("board")}, bench.Work()), out, err);
        WaitUntil([&] { return ReadText(bench / "board.err").find("pulled out") != std::string::npos; },
                  std::chrono::seconds(300), std::chrono::milliseconds(5));
        const auto pulled = Clock::now();
        const Outcome run = FinishWriter(writer, out, err, 300000);
        const std::vector<std::string> said = LinesWith(run.err, "the adapter of ");
        std::printf("an adapter pulled out in the middle of the flash pass: the write ended %.2f s after the pull "
                    "(exit %d; \"%s\")\n",
                    static_cast<double>(MsSince(pulled)) / 1000.0, run.status,
                    said.empty() ? "nothing said" : ("the adapter of " + said.front()).c_str());
    }
    return failed == 0 ? 0 : 1;
}
