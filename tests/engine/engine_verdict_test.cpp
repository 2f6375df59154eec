// Every verdict of the engine against the output of a stand-in avrdude that goes
// wrong in one way at one operation: the writes, the reads into files, the read
// that decides the pages, the comparisons of a verify-only. Each row names the
// run, the operation that goes wrong and how, and what the run must end with.
// And the page computation: the pages that differ, whole, with the board's own
// bytes where the image gives none, and what is compared after they are written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board_stand_ins.h"
#include "changed_pages.h"
#include "default_job.h"
#include "line_steps.h"
#include "exit_status.h"
#include "script_dir.h"
#include "scripted_line.h"
#include "write_engine.h"

namespace {
using namespace stand_in;

// Does each -U operation as avrdude 7.1 prints it for kImage16 (16 bytes of each
// memory), except at the operation $FAULT_AT ("flash:w", "eeprom:r", ...), where
// it goes wrong, once, as $FAULT says: alarm (an error line among the right ones), count
// (15 bytes where 16 were), row (49 marks), noread (no "writing output file"),
// short (a read file of half the memory), exit (exits with 1 after all), differs
// (a comparison that finds a byte other, and exits with 1).
const std::string kJudged = R"sh(
here="$(dirname "$0")/.."
echo "$@" >> "$here/args.log"
printf 'avrdude: AVR device initialized\n\n'
code=0
prev=
marks() { i=0; while [ $i -lt "$1" ]; do printf '#'; i=$((i+1)); done; }
for a in "$@"; do
    if [ "$prev" = -U ]; then
        mem=${a%%:*}; rest=${a#*:}; op=${rest%%:*}; f=${rest#*:}; f=${f%:[ir]}
        fault=
        if [ "$mem:$op" = "$FAULT_AT" ] && [ ! -e "$here/faulted" ]; then fault=$FAULT; : > "$here/faulted"; fi
        n=16; [ "$fault" = count ] && n=15
        [ "$fault" = alarm ] && printf 'avrdude error: programmer is not responding\n'
        [ "$fault" = exit ] && code=1
        case "$op" in
        r)
            if [ "$mem" = flash ]; then size=131072; else size=4096; fi
            [ "$fault" = short ] && size=$((size/2))
            head -c $size /dev/zero | tr '\000' '\377' > "$f"
            printf 'avrdude: reading %s memory ...\n\nReading | ' "$mem"; marks 50; printf ' | 100%% 0.01s\n\n'
            [ "$fault" = noread ] || printf 'avrdude: writing output file %s\n' "$f" ;;
        w)
            printf 'Writing | '; if [ "$fault" = row ]; then marks 49; else marks 50; fi
            printf ' | 100%% 0.10s\n\navrdude: %s bytes of %s written\n' $n "$mem"
            printf 'avrdude: %s bytes of %s verified\n\n' $n "$mem" ;;
        v)
            printf 'avrdude: verifying %s memory against %s\n' "$mem" "$f"
            if [ "$fault" = differs ]; then
                printf 'avrdude error: verification mismatch\n        device 0x00 != input 0x03 at addr 0x0003 (error)\n'
                code=1
            else
                printf 'avrdude: %s bytes of %s verified\n' $n "$mem"
            fi ;;
        esac
    fi
    prev=$a
done
printf 'avrdude done.  Thank you.\n\n'
exit $code)sh";

enum class Run { Complete, EepromOnly, VerifyOnly, ReadFlashToFile };

struct VerdictCase {
    const char* name;
    Run run;
    const char* at;    // the operation that goes wrong; "" none
    const char* fault; // how
    PassError error;
    const char* caption; // of the message that ends the run
    bool written;        // the board was given a write run
};

// clang-format off
const VerdictCase kVerdicts[] = {
    // Writes: the flash pass, and the EEPROM pass's page write.
    {"CompleteWriteProven",       Run::Complete,   "",         "",       PassError::None,       "SUCCESS",        true},
    {"FlashWriteSaysAnError",     Run::Complete,   "flash:w",  "alarm",  PassError::Programmer, "ERROR!!",        true},
    {"FlashWriteShortOfAByte",     Run::Complete,   "flash:w",  "count",  PassError::Programmer, "ERROR!!",        true},
    {"FlashRowIncomplete",        Run::Complete,   "flash:w",  "row",    PassError::Programmer, "ERROR!!",        true},
    {"FlashWriteExitsWithOne",    Run::Complete,   "flash:w",  "exit",   PassError::Programmer, "ERROR!!",        true},
    {"EepromWriteSaysAnError",    Run::Complete,   "eeprom:w", "alarm",  PassError::Programmer, "ERROR!!",        true},
    {"EepromWriteShortOfAByte",   Run::Complete,   "eeprom:w", "count",  PassError::Programmer, "ERROR!!",        true},
    // The read that decides the pages: an error line, a read file short, no file
    // written, a failed exit; nothing of the EEPROM is written then.
    {"DecidingReadSaysAnError",   Run::EepromOnly, "eeprom:r", "alarm",  PassError::Programmer, "ERROR!!",        false},
    {"DecidingReadShort",         Run::EepromOnly, "eeprom:r", "short",  PassError::Programmer, "ERROR!!",        false},
    {"DecidingReadWroteNoFile",   Run::EepromOnly, "eeprom:r", "noread", PassError::Programmer, "ERROR!!",        false},
    {"DecidingReadExitsWithOne",  Run::EepromOnly, "eeprom:r", "exit",   PassError::Programmer, "ERROR!!",        false},
    // The flash pass's read of the EEPROM going wrong (once) is no failure: the
    // EEPROM pass reads it again itself.
    {"FlashPassReadOfEepromFails", Run::Complete,  "eeprom:r", "short",  PassError::None,       "SUCCESS",        true},
    // Verify-only: equal, different, or not shown.
    {"VerifyOnlyEqual",           Run::VerifyOnly, "",         "",       PassError::None,       "VERIFIED",       false},
    {"VerifyOnlyDiffers",         Run::VerifyOnly, "flash:v",  "differs", PassError::Differs,   "DIFFERS",        false},
    {"VerifyOnlySaysAnError",     Run::VerifyOnly, "eeprom:v", "alarm",  PassError::Programmer, "Verify Error!!", false},
    {"VerifyOnlyShortOfAByte",    Run::VerifyOnly, "flash:v",  "count",  PassError::Programmer, "Verify Error!!", false},
    {"VerifyOnlyExitsWithOne",    Run::VerifyOnly, "eeprom:v", "exit",   PassError::Programmer, "Verify Error!!", false},
    // Reads into files: the file only when the read is shown whole.
    {"ReadIntoAFile",             Run::ReadFlashToFile, "",       "",       PassError::None,       "SUCCESS",        false},
    {"ReadSaysAnError",           Run::ReadFlashToFile, "flash:r", "alarm", PassError::Programmer, "Read Error!!",   false},
    {"ReadWroteNoFile",           Run::ReadFlashToFile, "flash:r", "noread", PassError::Programmer, "Read Error!!",  false},
    {"ReadExitsWithOne",          Run::ReadFlashToFile, "flash:r", "exit",  PassError::Programmer, "Read Error!!",   false},
};
// clang-format on

void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class Verdicts : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(Verdicts, EachRunEndsAsItsOutputShows) {
    const VerdictCase& c = GetParam();
    StandInFolder folder(kJudged);
    const ScriptDir& dir = folder.dir;
    setenv("FAULT_AT", c.at, 1);
    setenv("FAULT", c.fault, 1);
    const Passes passes = c.run == Run::Complete     ? Passes::Complete
                          : c.run == Run::EepromOnly ? Passes::EepromOnly
                                                     : Passes::CheckOnly;
    WriteJob job = JobOf(Defaults(), passes);
    job.verifyOnly = c.run == Run::VerifyOnly;
    const std::string target = dir / "saved-flash.hex";
    if (c.run == Run::ReadFlashToFile)
        job.readFlash = target;
    std::vector<std::string> events;
    ScriptedLine line(ScriptedLine::Runs::Firmware, events);
    Steps seen(events);
    RunLog log;
    const WriteOutcome outcome = RunWrite(job, log, seen, line);
    std::string last;
    for (const std::string& e : events)
        if (e.rfind("message ", 0) == 0)
            last = e.substr(8);
    unsetenv("FAULT_AT");
    unsetenv("FAULT");
    EXPECT_EQ(outcome.error, c.error) << log.Text();
    EXPECT_EQ(last, c.caption) << log.Text();
    bool wrote = false;
    for (const std::string& args : ProgrammerRuns(dir.Path()))
        wrote |= args.find(":w:") != std::string::npos;
    EXPECT_EQ(wrote, c.written);
    if (c.run == Run::ReadFlashToFile) {
        EXPECT_EQ(std::filesystem::exists(target), c.error == PassError::None);
    }
    if (c.error == PassError::None && c.run == Run::Complete) {
        EXPECT_TRUE(outcome.evidence.Verified());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Verdicts, ::testing::ValuesIn(kVerdicts),
                         [](const auto& info) { return std::string(info.param.name); });

// An image of size bytes with given[i] for the addresses listed as [from, to).
FirmwareImage ImageOf(size_t size, std::vector<std::pair<size_t, size_t>> ranges, uint8_t value) {
    FirmwareImage image;
    image.bytes.assign(size, 0xFF);
    image.given.assign(size, false);
    for (const auto& [from, to] : ranges)
        for (size_t i = from; i < to; ++i) {
            image.bytes[i] = static_cast<uint8_t>(value + i);
            image.given[i] = true;
            ++image.dataBytes;
        }
    return image;
}

// The pages that differ, written whole with the board's own bytes where the image
// gives none, and the comparison after the write: the image plus those bytes, from
// the read itself.
TEST(ChangedPages, PagesWholeWithTheBoardsOwnBytesAndTheirComparison) {
    const struct {
        const char* name;
        std::vector<std::pair<size_t, size_t>> given; // of a 32-byte memory, pages of 8
        std::vector<size_t> boardDiffers;             // addresses where the board differs from the image
        size_t boardSize;                             // bytes read (a short read counts as differing beyond it)
        std::vector<size_t> pages;                    // pages written
        size_t held;                                  // image bytes the board held outside them
        size_t compared;                              // data bytes of the comparison
    } cases[] = {
        {"board holds all", {{0, 32}}, {}, 32, {}, 32, 32},
        {"one byte differs", {{0, 32}}, {9}, 32, {1}, 24, 32},
        {"a gap in a written page", {{0, 4}, {6, 32}}, {1}, 32, {0}, 24, 32},
        {"a gap in a page held", {{0, 4}, {6, 32}}, {20}, 32, {2}, 22, 32 - 2 + 0},
        {"the image ends mid-page", {{0, 12}}, {11}, 32, {1}, 8, 16},
        {"only a gap differs", {{0, 4}, {6, 8}}, {4}, 32, {}, 6, 6},
        {"a read cut short", {{0, 32}}, {}, 20, {2, 3}, 16, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FirmwareImage image = ImageOf(32, c.given, 0x40);
        std::vector<uint8_t> board(32);
        for (size_t i = 0; i < 32; ++i)
            board[i] = image.given[i] ? image.bytes[i] : static_cast<uint8_t>(0xA0 + i); // its own outside the image
        for (size_t at : c.boardDiffers)
            board[at] ^= 0x5A;
        board.resize(c.boardSize);
        const ChangedPages changed = ChangedPagesOf(image, board, 8);
        EXPECT_EQ(changed.count, c.pages.size());
        EXPECT_EQ(changed.heldBytes, c.held);
        EXPECT_EQ(changed.pages.dataBytes, 8 * c.pages.size());
        for (size_t page : c.pages)
            for (size_t i = page * 8; i < page * 8 + 8; ++i) {
                ASSERT_LT(i, changed.pages.given.size());
                EXPECT_TRUE(changed.pages.given[i]) << i;
                const uint8_t want = image.given[i] ? image.bytes[i] : i < board.size() ? board[i] : 0xFF;
                EXPECT_EQ(changed.pages.bytes[i], want) << "at " << i << ": the board's own byte where no image byte is";
            }
        for (size_t i = 0; i < changed.pages.given.size(); ++i) {
            if (std::find(c.pages.begin(), c.pages.end(), i / 8) == c.pages.end()) {
                EXPECT_FALSE(changed.pages.given[i]) << "a page not written gives " << i;
            }
        }

        // The comparison: independent of the pages' bytes, so a page padded with
        // 0xFF instead of the board's bytes would differ from it.
        ChangedPages padded = changed;
        for (size_t i = 0; i < padded.pages.bytes.size(); ++i)
            if (padded.pages.given[i] && !(i < image.given.size() && image.given[i]))
                padded.pages.bytes[i] = 0xFF;
        const FirmwareImage compared = ComparedAfterWrite(image, board, padded);
        EXPECT_EQ(compared.dataBytes, c.compared);
        for (size_t i = 0; i < compared.given.size(); ++i) {
            if (!compared.given[i])
                continue;
            const bool inPage = i < changed.pages.given.size() && changed.pages.given[i];
            EXPECT_TRUE(image.given[i] || inPage) << i;
            const uint8_t want = image.given[i] ? image.bytes[i] : i < board.size() ? board[i] : 0xFF;
            EXPECT_EQ(compared.bytes[i], want) << "at " << i;
        }
    }
}
} // namespace
