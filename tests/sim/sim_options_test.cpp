// kzb-board-sim's command line, parsed in process.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim_options.h"

namespace {

using kzbsim::ParseSimOptions;
using kzbsim::SimOptions;

// Outcome of one parse. The options and the error text are kept side by side, so a test can check
// that a success leaves no error and that a refusal names its cause.
struct Parsed {
    bool ok = false;
    SimOptions options;
    std::string error;
};

// Takes the arguments by value because the parser gets writable char pointers; the program name
// goes in front to fill argv[0], as in a real command line.
Parsed Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "kzb-board-sim");
    // These pointers go into the strings of args, so args must not change between filling this
    // list and the parser's return.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    Parsed parsed;
    parsed.ok = ParseSimOptions(static_cast<int>(argv.size()), argv.data(), parsed.options, parsed.error);
    return parsed;
}

TEST(SimOptions, MisreadEepromTakesAnEepromAddress) {
    struct Case {
        std::vector<std::string> args;
        // Also empty when the parse succeeds without the option, which keeps "not given" apart
        // from address 0.
        std::optional<uint16_t> address; // when taken
        const char* error;               // when refused
    };
    // 0x123 is 256 + 32 + 3 = 291, so both spellings must agree. The limit is tried from both
    // sides: 4095 (0xFFF) is taken, 4096 (0x1000) refused. Given twice, the last value wins.
    const Case cases[] = {
        {{}, std::nullopt, nullptr},
        {{"--misread-eeprom", "0x123"}, 0x123, nullptr},
        {{"--misread-eeprom", "0X123"}, 0x123, nullptr},
        {{"--misread-eeprom", "291"}, 291, nullptr},
        {{"--misread-eeprom", "0"}, 0, nullptr},
        {{"--misread-eeprom", "4095"}, 4095, nullptr},
        {{"--misread-eeprom", "0xfff"}, 0xFFF, nullptr},
        {{"--misread-eeprom", "0123"}, 123, nullptr}, // no octal
        {{"--misread-eeprom", "7", "--misread-eeprom", "9"}, 9, nullptr},
        {{"--misread-eeprom", "4096"}, std::nullopt, "--misread-eeprom needs a number, not 4096"},
        {{"--misread-eeprom", "0x1000"}, std::nullopt, "--misread-eeprom needs a number, not 0x1000"},
        {{"--misread-eeprom", "-1"}, std::nullopt, "--misread-eeprom needs a number, not -1"},
        {{"--misread-eeprom"}, std::nullopt, "--misread-eeprom needs a number"},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& a : c.args)
            name += "[" + a + "]";
        SCOPED_TRACE(name);
        const Parsed parsed = Parse(c.args);
        EXPECT_EQ(parsed.ok, c.error == nullptr);
        EXPECT_EQ(parsed.error, c.error != nullptr ? c.error : "");
        if (parsed.ok) {
            EXPECT_EQ(parsed.options.board.misreadEeprom, c.address);
        }
    }
}

// Numbers are decimal, or hexadecimal after 0x; a leading 0 is no octal prefix.
TEST(SimOptions, NumbersAreDecimalOrHex) {
    struct Case {
        std::vector<std::string> args;
        // Rows without --flip-byte expect 0 here, and rows without --baud expect 115200, so the
        // defaults are checked too.
        uint64_t flipByte;
        uint32_t baud;
    };
    // Read as octal, 010 would give 8, and 09600 would stop at the 9.
    const Case cases[] = {
        {{"--flip-byte", "30000"}, 30000, 115200},
        {{"--flip-byte", "0x7530"}, 30000, 115200},
        {{"--flip-byte", "010"}, 10, 115200},
        {{"--baud", "0x1C200", "--baud-delay"}, 0, 115200},
        {{"--baud", "09600", "--baud-delay"}, 0, 9600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Parsed parsed = Parse(c.args);
        ASSERT_TRUE(parsed.ok) << parsed.error;
        EXPECT_EQ(parsed.options.flipByte, c.flipByte);
        EXPECT_EQ(parsed.options.baud, c.baud);
    }
}

// What strtoull alone would take as well: blanks, a sign, "0x" with no digits.
TEST(SimOptions, NumbersWithAnythingElseAreRefused) {
    // The last text is 2^64, one more than uint64_t can hold; strtoull alone would return the
    // largest value and report the overflow only through errno.
    const char* const texts[] = {"",     "-1",   "+5",  " 5",  "0x",
                                 "0x-5", "0x 5", "12a", "1e3", "18446744073709551616"};
    for (const char* text : texts) {
        SCOPED_TRACE(std::string("[") + text + "]");
        const Parsed parsed = Parse({"--flip-byte", text});
        EXPECT_FALSE(parsed.ok);
        EXPECT_EQ(parsed.error, std::string("--flip-byte needs a number, not ") + text);
    }
}

} // namespace
