// avrdude's options and output read as avrdude 7.1 writes and reads them: the
// flags behind combined short options, and the lines that prove a pass.
#include "avrdude_options.h"
#include "ihex.h"
#include "process.h"
#include "run_judge.h"

#include <gtest/gtest.h>

namespace {

// Checks how avrdude's options and its printed output are turned into a verdict on a pass. Option
// lines are split into words and read into flags; output goes into OutputEvidence through Feed and
// then Finish, and JudgePass weighs it against the memory, the exit code, the image and the flags.
// The two pass tests share one image and one output, whose byte counts must be kept in step. The
// later tests cover options cut down to read-only use, and the lines of a read and of a mismatch.
struct FlagCase {
    const char* options;
    // The second flag is expected for -D and for -A alike.
    bool skipsVerify, keepsFill;
    // Counts the letters, so -qq gives 2.
    int quiet;
    // The same as the options wherever nothing skips the verify.
    const char* withVerify;
};

// clang-format off
const FlagCase kFlags[] = {
    {"-p m128 -c stk500v1 -U",        false, false, 0, "-p m128 -c stk500v1 -U"},
    {"-p m128 -c stk500v1 -V -U",     true,  false, 0, "-p m128 -c stk500v1 -U"},
    {"-p m128 -c stk500v1 -qV -U",    true,  false, 1, "-p m128 -c stk500v1 -q -U"},
    {"-p m128 -c stk500v1 -Vq -U",    true,  false, 1, "-p m128 -c stk500v1 -q -U"},
    {"-p m128 -c stk500v1 \"-V\" -U", true,  false, 0, "-p m128 -c stk500v1 -U"},
    {"-qqVD -p m128 -U",              true,  true,  2, "-qqD -p m128 -U"},
    // A V that is an option's value is no -V.
    {"-p m128 -cV -U",                false, false, 0, "-p m128 -cV -U"},
    {"-p m128 -c V -U",               false, false, 0, "-p m128 -c V -U"},
    {"-p m128 -xV -A -U",             false, true,  0, "-p m128 -xV -A -U"},
    // After "--" nothing is an option.
    {"-p m128 -- -V",                 false, false, 0, "-p m128 -- -V"},
};
// clang-format on

TEST(AvrdudeOptions, FlagsAndVerifyAsAvrdudeReadsThem) {
    for (const FlagCase& c : kFlags) {
        SCOPED_TRACE(c.options);
        const OptionWords words = SplitCommandLine(c.options);
        const AvrdudeFlags f = ReadAvrdudeFlags(words);
        EXPECT_EQ(f.skipsVerify, c.skipsVerify);
        EXPECT_EQ(f.keepsTrailingFill, c.keepsFill);
        EXPECT_EQ(f.quiet, c.quiet);
        // Both sides are compared as split words, so the quotes around "-V" make no difference.
        // Only the letter V leaves a combined word: -qV becomes -q, while a -V on its own
        // disappears.
        EXPECT_EQ(WithVerify(words), SplitCommandLine(c.withVerify));
        EXPECT_FALSE(ReadAvrdudeFlags(WithVerify(words)).skipsVerify);
        // Where the added -V lands matters: behind a final -U it would be taken as that option's
        // value, and behind "--" it would be no option, so the check below would fail.
        const OptionWords off = WithoutVerify(words);
        EXPECT_TRUE(ReadAvrdudeFlags(off).skipsVerify);
        EXPECT_EQ(WithoutVerify(off), off) << "-V is added once";
    }
}

// avrdude 7.1's output for an image of 49 data bytes at 0x00-0x1F, 0x30 and
// 0x40-0x4F (the last 16 bytes 0xFF), written to a simulated board with -A, as
// every flash write of the program's is: it writes the trailing 0xFF bytes too.
constexpr const char* kGapImage = ":10000000000102030405060708090A0B0C0D0E0F78\n"
                                  ":10001000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF0\n"
                                  ":0100300011BE\n"
                                  ":10004000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC0\n"
                                  ":00000001FF\n";
constexpr const char* kGapOutput =
    "avrdude: reading input file g.hex for flash\n"
    "         with 49 bytes in 3 sections within [0, 0x4f]\n"
    "         using 1 page and 207 pad bytes\n"
    "avrdude: writing 49 bytes flash ...\n\n"
    "Writing | ################################################## | 100% 0.02s\n\n"
    "avrdude: 49 bytes of flash written\n"
    "avrdude: verifying flash memory against g.hex\n\n"
    "Reading | ################################################## | 100% 0.01s\n\n"
    "avrdude: 49 bytes of flash verified\n\navrdude done.  Thank you.\n\n";

// Builds the image that both pass tests judge against. The parse is checked with EXPECT because
// ASSERT cannot be used in a function that returns a value, so after a failed parse the callers go
// on with whatever was filled in.
FirmwareImage GapImage() {
    FirmwareImage image;
    image.path = "g.hex";
    std::string error;
    EXPECT_TRUE(intelhex::ParseIntelHex(kGapImage, image.bytes, image.given, error, kFlashBytes)) << error;
    // Counts the addresses the file really gives. Up to 0x4F there are 80 addresses, but the gaps
    // at 0x20-0x2F and 0x31-0x3F leave 16 + 16 + 1 + 16 = 49.
    for (bool g : image.given)
        image.dataBytes += g ? 1 : 0;
    return image;
}

// The pass a write's run shows, as the judge finds it.
PassEvidence JudgedPass(Memory memory, int exitCode, const OutputEvidence& output, const FirmwareImage& image,
                        const AvrdudeFlags& flags) {
    return JudgeRun({RunAim::Write, memory, &image, ExpectationOf(image, flags)}, {exitCode, output}).pass;
}

TEST(PassEvidence, RealOutputProvesTheWriteOfAnImageWithGapsAndTrailingFill) {
    const FirmwareImage image = GapImage();
    EXPECT_EQ(image.dataBytes, 49u);

    // Fed in pieces that cut lines and rows anywhere.
    OutputEvidence output;
    const std::string text = kGapOutput;
    for (size_t at = 0; at < text.size(); at += 7)
        output.Feed(std::string_view(text).substr(at, 7));
    output.Finish();
    const PassEvidence pass = JudgedPass(Memory::Flash, 0, output, image, ReadAvrdudeFlags({"-p", "m128", "-A", "-U"}));
    EXPECT_TRUE(pass.Written()) << pass.Missing(Memory::Flash);
    EXPECT_TRUE(pass.Verified());
    EXPECT_EQ(pass.Missing(Memory::Flash), "");
    // The same lines are no evidence for the EEPROM, nor with a failed exit.
    EXPECT_FALSE(JudgedPass(Memory::Eeprom, 0, output, image, {}).Written());
    EXPECT_FALSE(JudgedPass(Memory::Flash, -2, output, image, {}).Written());
    // The 33 bytes avrdude writes without -A or -D (the trailing 0xFF bytes cut)
    // are too few: every byte of the image must be written.
    std::string cut = text;
    cut.replace(cut.find("49 bytes of flash written"), 2, "33");
    OutputEvidence shortOutput;
    shortOutput.Feed(cut);
    shortOutput.Finish();
    for (const char* flags : {"-U", "-A -U", "-D -U"}) {
        SCOPED_TRACE(flags);
        EXPECT_FALSE(JudgedPass(Memory::Flash, 0, shortOutput, image, ReadAvrdudeFlags(SplitCommandLine(flags))).Written());
    }
}

TEST(PassEvidence, EachMissingPieceFailsThePass) {
    const FirmwareImage image = GapImage();
    const std::string full = kGapOutput;
    const struct {
        const char* name;
        std::string from, to;
        const char* flags;
        bool written;
    } cases[] = {
        {"as printed", "", "", "-U", true},
        {"short row", "Writing | ##########", "Writing | #########", "-U", false},
        {"row not at 100%", "| 100% 0.02s", "| 98% 0.02s", "-U", false},
        {"no row but -q", "Writing | ################################################## | 100% 0.02s\n", "", "-q -U",
         true},
        {"no row", "Writing | ################################################## | 100% 0.02s\n", "", "-U", false},
        {"no written line", "avrdude: 49 bytes of flash written\n", "", "-U", false},
        {"verified too few", "49 bytes of flash verified", "48 bytes of flash verified", "-U", false},
        {"no verified line", "avrdude: 49 bytes of flash verified\n", "", "-U", false},
        {"no verified line with -V", "avrdude: 49 bytes of flash verified\n", "", "-V -U", true},
        // Lines avrdude never prints so: counted only as its own lines, in its order.
        {"no prefix", "avrdude: 49 bytes of flash written", "49 bytes of flash written", "-U", false},
        {"prefix inside the line", "avrdude: 49 bytes of flash written", "  | avrdude: 49 bytes of flash written",
         "-U", false},
        {"verified before written", "avrdude: 49 bytes of flash written\n",
         "avrdude: 49 bytes of flash verified\navrdude: 49 bytes of flash written\n", "-U", false},
        {"verified before written, no read-back", "avrdude: 49 bytes of flash written\n",
         "avrdude: 49 bytes of flash verified\navrdude: 49 bytes of flash written\n", "-V -U", false},
        {"mismatch beside a full count", "avrdude: 49 bytes of flash verified\n",
         "avrdude warning: verification mismatch\navrdude: 49 bytes of flash verified\n", "-U", false},
        {"an error line", "\navrdude done.", "avrdude error: programmer is not responding\navrdude done.", "-U",
         false},
        {"the EEPROM's lines instead", "of flash written", "of eeprom written", "-V -U", false},
        {"the EEPROM's lines besides", "avrdude: 49 bytes of flash verified\n",
         "avrdude: 49 bytes of flash verified\navrdude: 33 bytes of eeprom written\navrdude: 33 bytes of eeprom "
         "verified\n",
         "-U", false},
        // A path the program named may hold any word.
        {"a file named error", "against g.hex", "against /tmp/error mismatch/g.hex", "-U", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = full;
        if (!c.from.empty()) {
            const size_t at = text.find(c.from);
            ASSERT_NE(at, std::string::npos);
            text.replace(at, c.from.size(), c.to);
        }
        OutputEvidence output;
        output.Ignore("/tmp/error mismatch/g.hex");
        output.Feed(text);
        output.Finish();
        const PassEvidence pass = JudgedPass(Memory::Flash, 0, output, image, ReadAvrdudeFlags(SplitCommandLine(c.flags)));
        EXPECT_EQ(pass.Written(), c.written) << pass.Missing(Memory::Flash);
        EXPECT_EQ(pass.Missing(Memory::Flash).empty(), c.written);
    }
}

// A write cut one page (256 bytes) short is no write, with the read-back or without.
TEST(PassEvidence, AFlashWriteAPageShortIsNoWrite) {
    FirmwareImage image;
    image.path = "p.hex";
    image.bytes.assign(1024, 0x5A);
    image.given.assign(1024, true);
    image.dataBytes = 1024;
    for (const char* flags : {"-U", "-V -U"}) {
        SCOPED_TRACE(flags);
        for (const long long written : {1024LL, 768LL}) {
            const std::string text = "Writing | " + std::string(50, '#') + " | 100% 0.10s\n\navrdude: " +
                                     std::to_string(written) + " bytes of flash written\navrdude: " +
                                     std::to_string(written) + " bytes of flash verified\n";
            OutputEvidence output;
            output.Feed(text);
            output.Finish();
            EXPECT_EQ(JudgedPass(Memory::Flash, 0, output, image, ReadAvrdudeFlags(SplitCommandLine(flags))).Written(),
                      written == 1024)
                << written;
        }
    }
}

// Feeds the whole text at once and finishes it, so the result is ready to be queried. Cutting into
// pieces is left to the test with the real output.
OutputEvidence Fed(std::string_view text) {
    OutputEvidence e;
    e.Feed(text);
    e.Finish();
    return e;
}

// The lines of avrdude 7.1 for a read and for a comparison that differs.
TEST(OutputEvidence, ReadsAndFirstMismatch) {
    const OutputEvidence read = Fed("avrdude: reading eeprom memory ...\n\n"
                                    "Reading | ################################################## | 100% 0.19s\n\n"
                                    "avrdude: writing output file r.bin\n\navrdude done.  Thank you.\n");
    // Only the first line names the memory. Neither the progress row nor the line about the output
    // file does, so it has to be remembered from there.
    EXPECT_TRUE(read.Of(Memory::Eeprom).read);
    EXPECT_FALSE(read.Of(Memory::Flash).read);
    // A read that ended before the file was written proves nothing.
    EXPECT_FALSE(Fed("avrdude: reading flash memory ...\nReading | ####").Of(Memory::Flash).read);

    const OutputEvidence differs =
        Fed("avrdude: verifying flash memory against f2.hex\n\n"
            "Reading | ################################################## | 100% 0.02s\n\n"
            "avrdude warning: verification mismatch\n"
            "        device 0x68 != input 0x9b at addr 0x1234 (error)\n"
            "        device 0x00 != input 0x01 at addr 0x1300 (error)\n"
            "avrdude error: verification mismatch\n");
    // The first differing line is kept, so the address is 0x1234 and not 0x1300. These lines name
    // no memory either; it comes from the "verifying flash memory" line.
    EXPECT_EQ(differs.Of(Memory::Flash).mismatchAddress, 0x1234);
    // The value after "device" is the board's byte, and the one after "input" is the image's.
    // Swapping them would turn the report round.
    EXPECT_EQ(differs.Of(Memory::Flash).boardByte, 0x68);
    EXPECT_EQ(differs.Of(Memory::Flash).imageByte, 0x9b);
    // No mismatch is -1, because 0 is a valid address.
    EXPECT_EQ(differs.Of(Memory::Eeprom).mismatchAddress, -1);
}

} // namespace
