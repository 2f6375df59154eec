// A complete write (kzbwriter --batch, avrdude with its read-back) on the emulated
// chip with the datasheet's programming times, against its floor: the line time
// of every byte that must cross (each image written and read back, 11,520 B/s),
// the chip's busy time for what must change (8.5 ms an EEPROM byte that differs,
// 4.5 ms erase + 4.5 ms write a flash page that differs) and the waits the write
// sequence prescribes (7.3 s). Two boards: a factory board (boot loader and
// application, EEPROM erased) and an update (the previous release, the same
// EEPROM).
#include <cstdio>

#include "chip_fixture.h"

using namespace chiptest;

namespace {

constexpr double kLineBytesPerS = 11520;
constexpr double kEepromByteS = 0.0085, kPageS = 0.0045 + 0.0045, kPrescribedS = 7.3;
constexpr size_t kPage = 256;

struct Board {
    const char* name;
    std::vector<uint8_t> flash, eeprom; // what the chip holds before
};

double FloorS(const Board& board, const std::vector<uint8_t>& flash, const std::vector<uint8_t>& eeprom) {
    const double lineS = 2.0 * static_cast<double>(flash.size() + eeprom.size()) / kLineBytesPerS;
    size_t pages = 0, bytes = 0;
    for (size_t at = 0; at < flash.size(); at += kPage)
        pages += Slice(flash, at, kPage) != Slice(board.flash, at, kPage);
    for (size_t at = 0; at < eeprom.size(); ++at)
        bytes += eeprom[at] != Slice(board.eeprom, at, 1)[0];
    const double busyS = static_cast<double>(pages) * kPageS + static_cast<double>(bytes) * kEepromByteS;
    std::printf("  floor: line %.2f s + busy %.2f s (%zu pages, %zu EEPROM bytes) + waits %.1f s = %.2f s\n", lineS,
                busyS, pages, bytes, kPrescribedS, lineS + busyS + kPrescribedS);
    return lineS + busyS + kPrescribedS;
}

} // namespace

int main() {
    Bench bench;
    Images current, previous;
    if (!MakeChipImages(bench.Work(), "new", 1, current) || !MakeChipImages(bench.Root(), "old", 2, previous)) {
        std::fprintf(stderr, "chip_bench: cannot make the images\n");
        return 1;
    }
    bench.images = current;
    bench.WriteIni(kIniWithImages);
    const std::vector<uint8_t> flash = FileBytes(current.flashBin), eeprom = FileBytes(current.eepromBin);
    const Board boards[] = {{"factory board", FileBytes(KZB_CHIP_APP), {}},
                            {"update", FileBytes(previous.flashBin), eeprom}};
    std::printf("complete write on the emulated chip (datasheet programming times), %zu B flash, %zu B EEPROM\n",
                flash.size(), eeprom.size());
    int failed = 0;
    for (const Board& board : boards) {
        std::string error;
        const std::string flashStart = bench / "start-flash.bin", eepromStart = bench / "start-eeprom.bin";
        kzbsim::SaveImageFile(flashStart, board.flash, error);
        std::vector<std::string> more{"--flash-image", flashStart};
        if (!board.eeprom.empty()) {
            kzbsim::SaveImageFile(eepromStart, board.eeprom, error);
            more.insert(more.end(), {"--eeprom-image", eepromStart});
        }
        SimProcess chip;
        if (!StartChip(bench, chip, "board", more)) {
            std::fprintf(stderr, "chip_bench: the chip did not start\n");
            return 1;
        }
        std::printf("%s:\n", board.name);
        const double floorS = FloorS(board, flash, eeprom);
        const auto start = Clock::now();
        const Outcome run = bench.Run(Args({"--batch", "--device", bench.InWork("board")}), 600000);
        const double tookS = static_cast<double>(MsSince(start)) / 1000.0;
        chip.Stop();
        const ChipCounts counts = CountsOf(ReadText(bench / "board.err"));
        const bool written = run.status == 0 && FlashHolds(bench / "board-flash.bin", current.flashBin) &&
                             FileBytes(bench / "board-eeprom.bin") == eeprom;
        failed += !written;
        std::printf("  write: %.2f s (exit %d%s); chip: %ld EEPROM byte writes, %ld page erases, %ld page writes\n",
                    tookS, run.status, written ? ", memories equal the images" : ", NOT WRITTEN", counts.eepromWrites,
                    counts.pageErases, counts.pageWrites);
        std::printf("  ratio to the floor: %.2f\n", tookS / floorS);
        std::filesystem::remove(bench / "board.err");
    }
    return failed == 0 ? 0 : 1;
}
