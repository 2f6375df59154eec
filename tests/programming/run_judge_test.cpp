// The one judge of avrdude's runs: for each thing a run was to do (write, read into
// a file, read to find the pages, compare), its verdict from avrdude's exit and
// lines as avrdude 7.1 prints them, and what the judge says of a run it does not
// count.
#include "run_judge.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {
const std::string kRow = "Writing | " + std::string(50, '#') + " | 100% 0.10s\n\n";
const std::string kReadRow = "Reading | " + std::string(50, '#') + " | 100% 0.01s\n\n";

// 16 data bytes at 0x00-0x0F, the last two 0xFF (kept: every flash write has -A).
FirmwareImage Image16() {
    FirmwareImage image;
    image.path = "i.hex";
    image.bytes.assign(16, 0x5A);
    image.bytes[14] = image.bytes[15] = 0xFF;
    image.given.assign(16, true);
    image.dataBytes = 16;
    return image;
}

std::string Written(const char* memory, int n) {
    return "avrdude: writing " + std::to_string(n) + " bytes " + memory + " ...\n\n" + kRow +
           "avrdude: " + std::to_string(n) + " bytes of " + memory + " written\navrdude: verifying " +
           memory + " memory against /tmp/k/c.hex\n\n" + kReadRow + "avrdude: " + std::to_string(n) +
           " bytes of " + memory + " verified\n\navrdude done.  Thank you.\n";
}
std::string Read(const char* memory) {
    return std::string("avrdude: reading ") + memory + " memory ...\n\n" + kReadRow +
           "avrdude: writing output file /tmp/k/read.bin\n\navrdude done.  Thank you.\n";
}
std::string Compared(const char* memory, int n) {
    return std::string("avrdude: verifying ") + memory + " memory against /tmp/k/c.hex\n\n" + kReadRow +
           "avrdude: " + std::to_string(n) + " bytes of " + memory +
           " verified\n\navrdude done.  Thank you.\n";
}
const std::string kDiffers = "avrdude: verifying flash memory against /tmp/k/c.hex\n\n" + kReadRow +
                             "avrdude warning: verification mismatch\n"
                             "        device 0x68 != input 0x9b at addr 0x1234 (error)\n"
                             "        device 0x00 != input 0x01 at addr 0x1300 (error)\n"
                             "avrdude error: verification mismatch\n\navrdude done.  Thank you.\n";
const std::string kEepromDiffers = "avrdude: verifying eeprom memory against /tmp/k/c.hex\n\n" + kReadRow +
                                   "avrdude error: verification mismatch\n"
                                   "        device 0xff != input 0x03 at addr 0x0003 (error)\n";
const std::string kAlarm = "avrdude error: programmer is not responding\n";

struct JudgeCase {
    const char* name;
    RunAim aim;
    Memory memory;
    std::string output;
    int exitCode;
    std::optional<size_t> saved; // the read's file as the engine found it
    Verdict verdict;
    const char* why; // a piece of Why(); "" when proven
};

const size_t kFlash = kFlashBytes, kEeprom = kEepromBytes;
constexpr RunAim Wr = RunAim::Write, ToFile = RunAim::ReadIntoFile, ForPages = RunAim::ReadForPages,
                 Cmp = RunAim::Compare;
constexpr Memory Fl = Memory::Flash, Ee = Memory::Eeprom;

// clang-format off
const JudgeCase kJudged[] = {
    // Writes: the whole image written, its row complete, verified after it.
    {"write proven",                 Wr, Fl, Written("flash", 16),            0, {}, Verdict::Proven,     ""},
    {"write not started",            Wr, Fl, "",                              -1, {}, Verdict::NotStarted, "avrdude could not be started"},
    {"write exits otherwise",        Wr, Fl, Written("flash", 16),           -2, {}, Verdict::Failed,     "avrdude failed"},
    {"write a byte short",           Wr, Fl, Written("flash", 15),            0, {}, Verdict::Unproven,   "\"15 bytes of flash written\" instead of \"16 bytes of flash written\""},
    // avrdude without -A would leave out the trailing 0xFF bytes: no flash write of
    // the program's runs so, so a count without them is a write short.
    {"write without the trailing fill", Wr, Fl, Written("flash", 14),         0, {}, Verdict::Unproven,   "instead of \"16 bytes of flash written\""},
    {"write says an error",          Wr, Fl, kAlarm + Written("flash", 16),   0, {}, Verdict::Unproven,   "it says \"avrdude error: programmer is not responding\""},
    {"write of the other memory",    Wr, Fl, Written("eeprom", 16),           0, {}, Verdict::Unproven,   "no \"16 bytes of flash written\""},
    {"write of the EEPROM proven",   Wr, Ee, Written("eeprom", 16),           0, {}, Verdict::Proven,     ""},
    // Reads into a file: read and its file written, the file there.
    {"read into a file",             ToFile, Fl, Read("flash"),                   0, 100, Verdict::Proven,    ""},
    {"read wrote no file",           ToFile, Fl, "avrdude: reading flash memory ...\n\n" + kReadRow, 0, 100, Verdict::Unproven, "does not show the memory read and its file written"},
    {"read's file not there",        ToFile, Fl, Read("flash"),                   0, {}, Verdict::Unproven,   "does not show the memory read"},
    {"read says an error",           ToFile, Fl, kAlarm + Read("flash"),          0, 100, Verdict::Unproven,  "does not show the memory read"},
    {"read of the other memory",     ToFile, Fl, Read("eeprom"),                  0, 100, Verdict::Unproven,  "does not show the memory read"},
    {"read exits otherwise",         ToFile, Ee, Read("eeprom"),                 -2, 100, Verdict::Failed,    "avrdude failed"},
    {"read not started",             ToFile, Ee, "",                              -1, {}, Verdict::NotStarted, "avrdude could not be started"},
    // The read that decides the pages: the whole memory in its file.
    {"pages read whole",             ForPages, Ee, Read("eeprom"),                  0, kEeprom, Verdict::Proven, ""},
    {"pages read of the flash whole", ForPages, Fl, Read("flash"),                  0, kFlash, Verdict::Proven, ""},
    {"pages read short",             ForPages, Ee, Read("eeprom"),                  0, kEeprom / 2, Verdict::Unproven, "does not show it read whole"},
    {"pages read's file not there",  ForPages, Ee, Read("eeprom"),                  0, {}, Verdict::Unproven,   "does not show it read whole"},
    {"pages read says an error",     ForPages, Ee, kAlarm + Read("eeprom"),         0, kEeprom, Verdict::Unproven, "does not show it read whole"},
    {"pages read exits otherwise",   ForPages, Fl, Read("flash"),                  -2, kFlash, Verdict::Failed, "avrdude failed"},
    // Comparisons: every byte of the image verified, or where it differs.
    {"comparison equal",             Cmp, Fl, Compared("flash", 16),           0, {}, Verdict::Proven,     ""},
    {"comparison a byte short",      Cmp, Fl, Compared("flash", 15),           0, {}, Verdict::Unproven,   "does not show every byte of the image verified"},
    {"comparison of the other memory", Cmp, Fl, Compared("eeprom", 16),        0, {}, Verdict::Unproven,   "does not show every byte of the image verified"},
    {"comparison says an error",     Cmp, Fl, kAlarm + Compared("flash", 16),  0, {}, Verdict::Unproven,   "avrdude said \"avrdude error: programmer is not responding\""},
    {"comparison differs",           Cmp, Fl, kDiffers,                       -2, {}, Verdict::Differs,    "flash at address 0x1234 (board 0x68, image 0x9B)"},
    {"comparison of the EEPROM differs", Cmp, Ee, kEepromDiffers,             -2, {}, Verdict::Differs,    "EEPROM at address 0x0003 (board 0xFF, image 0x03)"},
    // A mismatch line with exit 0 is an alarm, never a proven comparison.
    {"comparison differs, exit 0",   Cmp, Fl, kDiffers,                        0, {}, Verdict::Unproven,   "avrdude said \"avrdude warning: verification mismatch\""},
    {"comparison exits otherwise",   Cmp, Fl, Compared("flash", 16),          -2, {}, Verdict::Failed,     "avrdude failed"},
    {"comparison not started",       Cmp, Ee, "",                              -1, {}, Verdict::NotStarted, "avrdude could not be started"},
};
// clang-format on

TEST(RunJudge, EveryAimAsItsOutputShows) {
    const FirmwareImage image = Image16();
    for (const JudgeCase& c : kJudged) {
        SCOPED_TRACE(c.name);
        OutputEvidence output;
        output.Ignore("/tmp/k");
        // In pieces that cut lines and rows anywhere, as a pipe delivers them.
        for (size_t at = 0; at < c.output.size(); at += 5)
            output.Feed(std::string_view(c.output).substr(at, 5));
        output.Finish();
        RunExpectation expected{c.aim, c.memory, &image, ExpectationOf(image, AvrdudeFlags{})};
        const RunJudgement judged = JudgeRun(expected, {c.exitCode, output, c.saved});
        EXPECT_EQ(judged.verdict, c.verdict) << judged.Why();
        EXPECT_EQ(judged.Proven(), c.verdict == Verdict::Proven);
        if (*c.why == '\0') {
            EXPECT_EQ(judged.Why(), "");
        } else {
            EXPECT_NE(judged.Why().find(c.why), std::string::npos) << judged.Why();
        }
        if (c.aim == RunAim::Write) {
            // The pass the records keep says the same as the verdict.
            EXPECT_EQ(judged.pass.ran, c.exitCode != -1);
            EXPECT_EQ(judged.pass.Written(), c.verdict == Verdict::Proven);
            EXPECT_EQ(judged.pass.image, c.exitCode != -1 ? image.path : "");
        }
    }
}

// A write that only compares (the board held the image): it must write nothing,
// and its comparison must cover what it was told.
TEST(RunJudge, AWriteThatOnlyComparesWritesNothing) {
    const FirmwareImage image = Image16();
    PassExpectation compareOnly = ExpectationOf(image, AvrdudeFlags{});
    compareOnly.writeExpected = false;
    const struct {
        const char* name;
        std::string output;
        Verdict verdict;
    } cases[] = {
        {"compared", Compared("flash", 16), Verdict::Proven},
        {"wrote after all", Written("flash", 16), Verdict::Unproven},
        {"compared too little", Compared("flash", 8), Verdict::Unproven},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutputEvidence output;
        output.Feed(c.output);
        output.Finish();
        const RunJudgement judged =
            JudgeRun({RunAim::Write, Memory::Flash, &image, compareOnly}, {0, output});
        EXPECT_EQ(judged.verdict, c.verdict) << judged.Why();
        EXPECT_EQ(judged.pass.BytesWritten(), 0);
    }
}
} // namespace
