// The emulated chip (kzb-board-chip) in tests and the benchmark: its images (the
// stand-in application followed by pattern data, so that a written board still
// speaks the handshake), starting it, and asking its application which image runs.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "batch_fixture.h"
#include "image_pattern.h"
#include "intel_hex.h"

namespace chiptest {

using namespace batchtest;

constexpr size_t kFlashImageSize = 120 * 1024;
constexpr size_t kEepromImageSize = 4 * 1024;
constexpr size_t kBootStart = 0x1F000;  // the boot section, byte address
constexpr size_t kTagAddress = 0x1DF00; // the application answers "A" 0x01 with the 16 bytes here
constexpr size_t kFlashSize = 128 * 1024;

inline std::vector<uint8_t> FileBytes(const std::string& path) {
    const std::string text = ReadText(path);
    return {text.begin(), text.end()};
}

// Images of the given sizes for seed: the application at 0, pattern data after
// it; Intel HEX for the writer, raw bytes for the chip and for comparing.
inline bool MakeChipImages(const std::string& dir, const std::string& stem, uint32_t seed, Images& images,
                           size_t flashSize = kFlashImageSize, size_t eepromSize = kEepromImageSize) {
    std::vector<uint8_t> flash = kzbsim::MakePatternImage(flashSize, 'F', seed);
    const std::vector<uint8_t> app = FileBytes(KZB_CHIP_APP);
    if (app.empty() || app.size() > flash.size())
        return false;
    std::copy(app.begin(), app.end(), flash.begin());
    const std::vector<uint8_t> eeprom = kzbsim::MakePatternImage(eepromSize, 'E', seed);
    const std::string base = dir + "/" + stem;
    images = {base + "-flash.hex", base + "-eeprom.hex", base + "-flash.bin", base + "-eeprom.bin"};
    std::string error;
    return kzbsim::SaveImageFile(images.flashHex, flash, error) &&
           kzbsim::SaveImageFile(images.flashBin, flash, error) &&
           kzbsim::SaveImageFile(images.eepromHex, eeprom, error) &&
           kzbsim::SaveImageFile(images.eepromBin, eeprom, error);
}

// A chip linked as work/NAME that dumps its memories into NAME-flash.bin and
// NAME-eeprom.bin beside the logs, its standard error in NAME.err (with --stats).
inline bool StartChip(const Bench& bench, SimProcess& chip, const std::string& name,
                      std::vector<std::string> more = {}) {
    std::vector<std::string> options{"--link",        bench.InWork(name),
                                     "--dump-flash",  bench / (name + "-flash.bin"),
                                     "--dump-eeprom", bench / (name + "-eeprom.bin"),
                                     "--stats"};
    options.insert(options.end(), more.begin(), more.end());
    return chip.Start(options, bench / (name + ".err"), KZB_BOARD_CHIP);
}

// The chip's counts at exit, as --stats prints them.
struct ChipCounts {
    long eepromWrites = -1, pageErases = -1, pageWrites = -1;
};

inline ChipCounts CountsOf(const std::string& err) {
    ChipCounts c;
    const size_t received = err.rfind(" bytes received, ");
    const size_t at = received == std::string::npos ? received : err.rfind("kzb-board-chip: ", received);
    if (at != std::string::npos)
        std::sscanf(err.c_str() + at, "kzb-board-chip: %*s bytes received, %*s sent, %*s dropped with no client; "
                                      "%ld EEPROM byte writes, %ld flash page erases, %ld flash page writes",
                    &c.eepromWrites, &c.pageErases, &c.pageWrites);
    return c;
}

// The running application's answer to "A" 0x01: the 16 flash bytes at kTagAddress.
// A chip that was just started or reset runs its boot loader first, until the
// loader's idle time is up, and on a busy machine the emulated chip runs slower than
// its clock: asked again, with what came late thrown away, for up to 30 s. The loader
// never answers these bytes.
inline Bytes AskTag(const std::string& port) {
    PtyClient client(port);
    if (!client.IsOpen())
        return {};
    const auto start = Clock::now();
    while (MsSince(start) < 30000) {
        if (!client.Send({'A', 0x01}))
            return {};
        Bytes tag = client.Receive(16, 1000);
        if (tag.size() == 16)
            return tag;
        client.Drain(300);
    }
    return {};
}

// Waits up to 30 s for the application to answer the probe (see AskTag); its last
// answer.
inline int32_t AwaitApplication(const std::string& port) {
    const auto start = Clock::now();
    int32_t answer = 0;
    while (MsSince(start) < 30000 && (answer = ProbeBoard(port)) != 1) {
    }
    return answer;
}

// Bytes [from, from + count) of a memory image or dump, padded with 0xFF.
inline Bytes Slice(const std::vector<uint8_t>& memory, size_t from, size_t count) {
    Bytes part(count, 0xFF);
    for (size_t i = 0; i < count && from + i < memory.size(); ++i)
        part[i] = memory[from + i];
    return part;
}

// The flash dump holds the image, erased flash up to the boot section, and the
// boot loader untouched in the boot section.
inline ::testing::AssertionResult FlashHolds(const std::string& dumpPath, const std::string& imagePath) {
    const std::vector<uint8_t> dump = FileBytes(dumpPath), image = FileBytes(imagePath), loader = FileBytes(KZB_CHIP_LOADER);
    if (dump.size() != kFlashSize)
        return ::testing::AssertionFailure() << dumpPath << " has " << dump.size() << " bytes";
    if (Slice(dump, 0, image.size()) != image)
        return ::testing::AssertionFailure() << dumpPath << " does not hold " << imagePath;
    if (Slice(dump, image.size(), kBootStart - image.size()) != Bytes(kBootStart - image.size(), 0xFF))
        return ::testing::AssertionFailure() << dumpPath << " is not erased between the image and the boot section";
    if (Slice(dump, kBootStart, kFlashSize - kBootStart) != Slice(loader, 0, kFlashSize - kBootStart))
        return ::testing::AssertionFailure() << dumpPath << ": the boot section changed";
    return ::testing::AssertionSuccess();
}

} // namespace chiptest
