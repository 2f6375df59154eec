// FLASH_OP and EEPROM_OP read as avrdude 7.1 reads them and checked for what each
// run may let avrdude do: what is passed on, and what is refused with its reason.
#include <gtest/gtest.h>

#include "option_model.h"

namespace {

struct Case {
    const char* options;
    RunKind kind;
    const char* passed;  // the words avrdude gets; nullptr: refused
    const char* problem; // a piece of the reason when refused
};

constexpr RunKind F = RunKind::WriteFlash, E = RunKind::WriteEeprom, R = RunKind::ReadOrCompare;

// clang-format off
const Case kCases[] = {
    // What settings files say, passed on word by word.
    {"-p m128 -c stk500v1 -U",                F, "-p m128 -c stk500v1 -A", nullptr},
    {"-p m128 -c stk500v1 -D -U",             E, "-p m128 -c stk500v1 -D", nullptr},
    {"-pm128 -cstk500v1 -qV -U",              F, "-p m128 -c stk500v1 -q -V -A", nullptr},
    {"-p m128 -c stk500 -V -U",               F, "-p m128 -c stk500v1 -V -A", nullptr},
    {"-p m128 -c stk500v1 -b 115200 -B 1 -i 5 -F -A -VU", E,
                                              "-p m128 -c stk500v1 -b 115200 -B 1 -i 5 -F -A -V", nullptr},
    {"-p m128 -c stk500v1 -v -v -v -U",       F, "-p m128 -c stk500v1 -v -v -v -A", nullptr},
    {"-p m128 -c stk500v1 -e -U",             F, "-p m128 -c stk500v1 -e -A", nullptr},
    // A flash write writes its trailing 0xFF bytes: the loader erases nothing.
    {"-p m128 -c stk500v1 -D -U",             F, "-p m128 -c stk500v1 -D", nullptr},
    {"-p m128 -A -c stk500v1 -U",             F, "-p m128 -A -c stk500v1", nullptr},
    // The port is the program's; avrdude 7.1 says "no longer supported" as an error for -s and -u.
    {"-p m128 -P /dev/ttyS0 -c stk500v1 -U",  F, "-p m128 -c stk500v1 -A", nullptr},
    {"-p m128 -c stk500v1 -u -s -U",          F, "-p m128 -c stk500v1 -A", nullptr},
    // A read or a comparison writes nothing: -D means nothing there, the bare -U may be missing.
    {"-p m128 -c stk500v1 -D -U",             R, "-p m128 -c stk500v1", nullptr},
    {"-p m128 -c stk500v1",                   R, "-p m128 -c stk500v1", nullptr},
    {"-p m128 -c stk500v1 -qDU",              R, "-p m128 -c stk500v1 -q", nullptr},
    {"-p m128 -c stk500v1 -V -b 57600 -U",    R, "-p m128 -c stk500v1 -V -b 57600", nullptr},

    // Refused: what avrdude would do with them is not the run.
    // Only STK500 version 1 over the program's port reaches the board's loader; other
    // programmers speak other protocols (urclock patches the reset vector) or use no
    // port at all, and -x hands options to a programmer's own code.
    {"-p m128 -c arduino -U",                 F, nullptr, "-c arduino: only -c stk500v1"},
    {"-p m128 -c urclock -xstrict -xbootsize=4096 -U", F, nullptr, "-c urclock: only -c stk500v1"},
    {"-p m128 -c stk500v2 -D -U",             E, nullptr, "-c stk500v2: only -c stk500v1"},
    {"-p m128 -c usbasp",                     R, nullptr, "-c usbasp: only -c stk500v1"},
    {"-p m128 -c stk500v1 -c avrisp -U",      F, nullptr, "-c avrisp: only -c stk500v1"},
    {"-p m128 -c stk500v1 -xstrict -U",       F, nullptr, "-x strict hands an option to the programmer's own code"},
    {"-p m128 -x e -c stk500v1 -U",           R, nullptr, "-x e hands an option"},
    {"-p m128 -c stk500v1 -x attempts=3 -D -U", E, nullptr, "-x attempts=3 hands an option"},
    {"-p m128 -U",                            F, nullptr, "names no programmer (-c stk500v1)"},
    {"-p m128 -V",                            R, nullptr, "names no programmer (-c stk500v1)"},
    {"-p m128 -c stk500v1 -n -q -V -U",       F, nullptr, "-n makes avrdude write nothing"},
    {"-p m128 -c stk500v1 -t",                F, nullptr, "-t starts avrdude's interactive terminal"},
    {"-p m128 -c stk500v1 -T erase -U",       F, nullptr, "-T (in \"-T\") is no option of avrdude 7.1"},
    {"-p m128 -c stk500v1 -l log.txt -U",     F, nullptr, "-l log.txt sends avrdude's messages into a file"},
    {"-p m128 -C my.conf -c stk500v1 -U",     F, nullptr, "-C my.conf makes avrdude read another configuration"},
    {"-p m128 -c stk500v1 -O -U",             F, nullptr, "oscillator calibration"},
    {"-p m128 -c stk500v1 -y -U",             F, nullptr, "erase cycle counter"},
    {"-p m128 -c stk500v1 -?",                F, nullptr, "usage"},
    {"-p m128 -c stk500v1 -e -U",             E, nullptr, "-e erases the whole chip, the flash included"},
    {"-p m128 -c stk500v1 -De -U",            E, nullptr, "-e erases the whole chip"},
    {"-p m128 -c stk500v1 -e -U",             R, nullptr, "-e erases the whole chip"},
    {"-p m128 -c stk500v1 -t -U",             R, nullptr, "-t starts"},
    {"-p m128 -c stk500v1 -De -U",            R, nullptr, "-e erases the whole chip"},
    {"-p m128 -c stk500v1 -eU",               R, nullptr, "-e erases the whole chip"},
    {"-p m128 -Ulfuse:w:0xff:m -U",           R, nullptr, "-U lfuse:w:0xff:m names a memory operation"},
    {"-p m128 -U -P /dev/ttyS0",              R, nullptr, "-U -P names a memory operation"},
    {"-p m128 -c stk500v1 -U flash:w:other.hex:i -U", E, nullptr, "-U flash:w:other.hex:i names a memory operation of its own"},
    {"-p m128 -Ueeprom:w:x.hex -U",           F, nullptr, "-U eeprom:w:x.hex names a memory operation"},
    {"-p m128 -U lfuse:w:0xff:m -U",          R, nullptr, "-U lfuse:w:0xff:m"},
    {"-p m128 -U -P /dev/ttyS0",              F, nullptr, "-U -P names a memory operation"},
    // An option that takes a value takes the next word, whatever it is.
    {"-p m128 -c stk500v1 -U flash:w:other.hex:i -E", F, nullptr, "-U flash:w:other.hex:i"},
    {"-p m128 -c stk500v1 -E -U",             F, nullptr, "-E -U sets the programmer's lines"},
    {"-p m128 -c stk500v1 -Y -U",             F, nullptr, "-Y -U is an erase cycle counter"},
    {"-p m128 -c stk500v1 -U -b",             F, nullptr, "-U -b names a memory operation"},
    {"-p m128 -c stk500v1 -b",                R, nullptr, "-b needs a value"},
    {"-p m128 -c stk500v1 -qq -U",            F, nullptr, "-q -q hides the byte counts"},
    {"-p m128 -q -c stk500v1 -q -U",          E, nullptr, "-q -q hides the byte counts"},
    {"-p m128 -c stk500v1 -vvvv -U",          F, nullptr, "three -v are the most"},
    {"-p m128 -c stk500v1 -k -U",             F, nullptr, "-k (in \"-k\") is no option of avrdude 7.1"},
    {"-p m128 -c stk500v1 --verbose -U",      F, nullptr, "avrdude 7.1 takes no long options"},
    {"-p m128 -c stk500v1 -- -U",             F, nullptr, "\"--\" ends avrdude's options"},
    {"m128 -c stk500v1 -U",                   F, nullptr, "\"m128\" is no option"},
    {"-p m128 -c stk500v1",                   F, nullptr, "does not end with -U"},
    {"-p m128 -c stk500v1 -V",                E, nullptr, "does not end with -U"},
    {"-p m128/S -c stk500v1 -U",              F, nullptr, "-p m128/S runs avrdude's developer options"},
    {"-p m128 -c */s -U",                     R, nullptr, "-c */s runs avrdude's developer options"},
};
// clang-format on

OptionWords Words(const char* text) {
    return SplitOptions(text);
}

TEST(OptionModel, PassesWhatTheRunMayDoAndRefusesTheRest) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.options) + (c.kind == F ? " (flash)" : c.kind == E ? " (EEPROM)" : " (read)"));
        const Result<CheckedOptions> checked = CheckOptions(Words(c.options), c.kind);
        if (c.passed != nullptr) {
            EXPECT_TRUE(checked.Ok()) << checked.Reason();
            if (checked.Ok()) {
                EXPECT_EQ(checked->words, Words(c.passed));
            }
        } else {
            EXPECT_FALSE(checked.Ok());
            EXPECT_NE(checked.Reason().find(c.problem), std::string::npos) << checked.Reason();
        }
    }
}

// What the checked options tell the judge of the run, and what the log says of them.
TEST(OptionModel, FlagsAndNotes) {
    Result<CheckedOptions> result = CheckOptions(Words("-p m128 -c stk500 -qV -u -D -U"), RunKind::WriteEeprom);
    ASSERT_TRUE(result.Ok()) << result.Reason();
    CheckedOptions checked = *result;
    EXPECT_TRUE(checked.flags.skipsVerify);
    EXPECT_TRUE(checked.flags.keepsTrailingFill);
    EXPECT_EQ(checked.flags.quiet, 1);
    EXPECT_TRUE(checked.stk500Replaced);
    ASSERT_EQ(checked.leftOut.size(), 1u);
    EXPECT_NE(checked.leftOut[0].find("-u"), std::string::npos);

    result = CheckOptions(Words("-p m128 -c stk500v1 -U"), RunKind::WriteEeprom);
    ASSERT_TRUE(result.Ok()) << result.Reason();
    checked = *result;
    EXPECT_FALSE(checked.flags.skipsVerify || checked.flags.keepsTrailingFill || checked.stk500Replaced);
    result = CheckOptions(Words("-p m128 -c stk500v1 -U"), RunKind::WriteFlash);
    ASSERT_TRUE(result.Ok()) << result.Reason();
    checked = *result;
    EXPECT_TRUE(checked.flags.keepsTrailingFill) << "-A: the trailing 0xFF bytes are written too";
    EXPECT_EQ(checked.flags.quiet, 0);
}

} // namespace
