// The boot loader's command parser and memory access, fed byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board_memory.h"
#include "stk500_loader.h"

namespace {

using kzbsim::BoardMemory;
using kzbsim::Stk500Loader;
using Bytes = std::vector<uint8_t>;

// One Fed gathers everything a single Feed call brought out, so the answers to several commands in
// one input stand back to back in reply.
struct Fed {
    Bytes reply;
    int restarts = 0; // StartFirmware events
    int leaves = 0;   // LeftProgrammingMode events
};

// Passes the bytes on one at a time and hands the same reply vector to each Receive call. The
// result starts empty on every call, but the loader keeps its own state between calls, so a test
// may split a sequence over several calls and check each part alone.
Fed Feed(Stk500Loader& loader, const Bytes& input) {
    Fed fed;
    for (uint8_t b : input) {
        const Stk500Loader::Event event = loader.Receive(b, fed.reply);
        // The comparison adds 1 or 0, so an event is counted once for the byte that caused it.
        fed.restarts += event == Stk500Loader::Event::StartFirmware;
        fed.leaves += event == Stk500Loader::Event::LeftProgrammingMode;
    }
    return fed;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Builds a program-page command: the size goes high byte first, so 256 data bytes give 0x01 0x00,
// then the memory letter, the data and the closing 0x20. The size field has 16 bits; more than
// 65535 bytes would not fit it.
Bytes ProgramPage(char memory, const Bytes& data) {
    Bytes cmd{0x64, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size()),
              static_cast<uint8_t>(memory)};
    cmd.insert(cmd.end(), data.begin(), data.end());
    cmd.push_back(0x20);
    return cmd;
}

// The address goes low byte first, the opposite of the size in ProgramPage: 0x0FF8 is sent as 0xF8
// 0x0F. Whether it counts words or bytes depends on the memory named by the command that follows.
Bytes LoadAddress(uint16_t address) {
    return {0x55, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8), 0x20};
}

struct ReplyCase {
    const char* name;
    Bytes input;
    Bytes reply;
};

// The whole answer to a command that returns no data. Answers with data put it between these two
// bytes, which is why the expected replies below start with 0x14 and end with 0x10.
const Bytes kOk{0x14, 0x10};

TEST(Stk500Loader, AnswersCommands) {
    const ReplyCase cases[] = {
        {"sync", {0x30, 0x20}, kOk},
        {"sign-on", {0x31, 0x20}, {0x14, 'A', 'V', 'R', ' ', 'S', 'T', 'K', 0x10}},
        {"sign-on after a line feed", {0x0A, 0x31, 0x20}, {0x14, 'A', 'V', 'R', ' ', 'S', 'T', 'K', 0x10}},
        {"hardware version", {0x41, 0x80, 0x20}, {0x14, 2, 0x10}},
        {"software 1.18", {0x41, 0x81, 0x20, 0x41, 0x82, 0x20}, {0x14, 1, 0x10, 0x14, 18, 0x10}},
        {"set then get a parameter", {0x40, 0x89, 0x07, 0x20, 0x41, 0x89, 0x20}, {0x14, 0x10, 0x14, 7, 0x10}},
        {"set device, 20 bytes", Concat({{0x42}, Bytes(20, 0xB2), {0x20}}), kOk},
        {"set device extended, count 5", {0x45, 0x05, 0x08, 0xD7, 0xA0, 0x01, 0x20}, kOk},
        {"enter and leave programming", {0x50, 0x20, 0x51, 0x20}, Concat({kOk, kOk})},
        {"read signature", {0x75, 0x20}, {0x14, 0x1E, 0x97, 0x02, 0x10}},
        {"universal signature bytes",
         {0x56, 0x30, 0, 0, 0, 0x20, 0x56, 0x30, 0, 1, 0, 0x20, 0x56, 0x30, 0, 2, 0, 0x20},
         {0x14, 0x1E, 0x10, 0x14, 0x97, 0x10, 0x14, 0x02, 0x10}},
        {"universal fuses and lock",
         {0x56, 0x50, 0,    0, 0, 0x20, 0x56, 0x58, 0x08, 0, 0, 0x20,
          0x56, 0x50, 0x08, 0, 0, 0x20, 0x56, 0x58, 0,    0, 0, 0x20},
         {0x14, 0xBF, 0x10, 0x14, 0xC8, 0x10, 0x14, 0xFF, 0x10, 0x14, 0xFF, 0x10}},
        {"wrong end byte gives NOSYNC", {0x30, 0x21}, {0x15}},
        {"unknown bytes are ignored", {0x0A, 0x0D, 0x00, 0xFF, 0x30, 0x20}, kOk},
    };
    for (const ReplyCase& c : cases) {
        // A new memory and loader for each case keep a parameter set, or a command left open, in
        // one case from changing the next.
        BoardMemory memory;
        Stk500Loader loader(memory);
        EXPECT_EQ(Feed(loader, c.input).reply, c.reply) << c.name;
    }
}

TEST(Stk500Loader, FlashAddressesAreWordsAndEepromAddressesBytes) {
    BoardMemory memory;
    Stk500Loader loader(memory);
    // 256 bytes of a value other than 0xFF, so written flash can be told from untouched flash.
    const Bytes page(256, 0x5A);
    // Word 0x8000 is byte 0x10000: the upper half of the 128 KiB flash.
    Fed fed = Feed(loader, Concat({LoadAddress(0x8000), ProgramPage('F', page)}));
    EXPECT_EQ(fed.reply, Concat({kOk, kOk}));
    EXPECT_EQ(memory.flash[0x10000], 0x5A);
    EXPECT_EQ(memory.flash[0x100FF], 0x5A);
    // The bytes just before and just after the page must still be 0xFF, which catches a write that
    // starts early or runs on too long.
    EXPECT_EQ(memory.flash[0x0FFFF], 0xFF);
    EXPECT_EQ(memory.flash[0x10100], 0xFF);

    // Here the address is taken as it stands: eight bytes from 0x0FF8 end at 0x0FFF, the last
    // EEPROM byte.
    Feed(loader, Concat({LoadAddress(0x0FF8), ProgramPage('E', {1, 2, 3, 4, 5, 6, 7, 8})}));
    EXPECT_EQ(memory.eeprom[0x0FF8], 1);
    EXPECT_EQ(memory.eeprom[0x0FFF], 8);

    // The count in a page read is in bytes for flash too, although the address is in words: 0x00
    // 0x04 brings four data bytes, not eight.
    fed = Feed(loader, Concat({LoadAddress(0x8000), {0x74, 0x00, 0x04, 'F', 0x20}}));
    EXPECT_EQ(fed.reply, Concat({kOk, {0x14, 0x5A, 0x5A, 0x5A, 0x5A, 0x10}}));
    // 0x0FFC lies four bytes into the block written above, so the values read are 5 to 8.
    fed = Feed(loader, Concat({LoadAddress(0x0FFC), {0x74, 0x00, 0x04, 'E', 0x20}}));
    EXPECT_EQ(fed.reply, Concat({kOk, {0x14, 5, 6, 7, 8, 0x10}}));
}

TEST(Stk500Loader, WordAddressedEepromVariant) {
    BoardMemory memory;
    // With 2 as second argument an EEPROM address step is two bytes: 0x07FC * 2 = 0x0FF8, the same
    // place the byte-addressed test above reaches with 0x0FF8.
    Stk500Loader loader(memory, 2);
    Feed(loader, Concat({LoadAddress(0x07FC), ProgramPage('E', {1, 2, 3, 4, 5, 6, 7, 8})}));
    EXPECT_EQ(memory.eeprom[0x0FF8], 1);
    EXPECT_EQ(memory.eeprom[0x0FFF], 8);
}

TEST(Stk500Loader, ChipEraseClearsFlashAndKeepsEeprom) {
    // The erase comes in two forms, a command of its own and a four-byte instruction wrapped in
    // 0x56; both must have the same effect.
    const Bytes erases[] = {{0x52, 0x20}, {0x56, 0xAC, 0x80, 0x00, 0x00, 0x20}};
    for (const Bytes& erase : erases) {
        BoardMemory memory;
        // Flash is filled with zeros first because a new BoardMemory already holds 0xFF there, and
        // the check would pass without any erase. The zeros in the EEPROM would likewise show an
        // erase that reached too far.
        memory.flash.assign(memory.flash.size(), 0x00);
        memory.eeprom.assign(memory.eeprom.size(), 0x00);
        Stk500Loader loader(memory);
        Feed(loader, erase);
        EXPECT_EQ(std::count(memory.flash.begin(), memory.flash.end(), 0xFF),
                  static_cast<long>(kzbsim::kFlashSize));
        EXPECT_EQ(std::count(memory.eeprom.begin(), memory.eeprom.end(), 0x00),
                  static_cast<long>(kzbsim::kEepromSize));
    }
}

TEST(Stk500Loader, UniversalPageLoadAndWrite) {
    BoardMemory memory;
    Stk500Loader loader(memory);
    // Load word 3 of the page buffer (low, high), then write the page at word 0x8080.
    Feed(loader, {0x56, 0x40, 0x00, 0x03, 0xA1, 0x20, 0x56, 0x48, 0x00, 0x03, 0xB2, 0x20});
    // These instructions carry the address high byte first, unlike LoadAddress. The page buffer
    // was filled in an earlier Feed call and has to last until this write.
    Feed(loader, {0x56, 0x4C, 0x80, 0x80, 0x00, 0x20});
    // Word 0x8080 is byte 0x10100, and word 3 of the page adds 6, so the low byte lands at 0x10106
    // and the high byte right after it.
    EXPECT_EQ(memory.flash[0x10106], 0xA1);
    EXPECT_EQ(memory.flash[0x10107], 0xB2);
    // Reads the high byte of word 0x8083, which is byte 0x10107, then writes 0x42 to EEPROM byte
    // 0x0FFF and reads it back. The write itself is answered with a data byte of 0x00.
    const Fed fed = Feed(loader, {0x56, 0x28, 0x80, 0x83, 0x00, 0x20, 0x56, 0xC0, 0x0F, 0xFF, 0x42, 0x20,
                                  0x56, 0xA0, 0x0F, 0xFF, 0x00, 0x20});
    EXPECT_EQ(fed.reply, Bytes({0x14, 0xB2, 0x10, 0x14, 0x00, 0x10, 0x14, 0x42, 0x10}));
}

// What a write covered, next to how many write commands there were.
TEST(Stk500Loader, CountsWrittenEepromBytesAndFlashPages) {
    // Pages are counted for each command, not as distinct pages: three single-word writes into one
    // page count as three. A partly filled page counts as a whole one.
    struct Case {
        const char* name;
        uint64_t flashWrites, flashPages, eepromWrites, eepromBytes;
        Bytes input;
    };
    // In the two-page case word 0x0040 is byte 0x80, so 256 bytes run to 0x17F and cross the page
    // border at 0x100.
    const Case cases[] = {
        {"one flash page", 1, 1, 0, 0, Concat({LoadAddress(0x8000), ProgramPage('F', Bytes(256, 1))})},
        {"a page's worth across two pages", 1, 2, 0, 0,
         Concat({LoadAddress(0x0040), ProgramPage('F', Bytes(256, 1))})},
        {"half a page", 1, 1, 0, 0, Concat({LoadAddress(0x0000), ProgramPage('F', Bytes(128, 1))})},
        {"three flash words", 3, 3, 0, 0,
         Concat({LoadAddress(0), {0x60, 1, 2, 0x20, 0x60, 3, 4, 0x20, 0x60, 5, 6, 0x20}})},
        {"two EEPROM pages", 0, 0, 2, 16,
         Concat({LoadAddress(0x10), ProgramPage('E', Bytes(8, 1)), ProgramPage('E', Bytes(8, 2))})},
        {"one EEPROM byte", 0, 0, 1, 1, Concat({LoadAddress(0x0010), {0x61, 7, 0x20}})},
        {"universal page write and EEPROM byte", 1, 1, 1, 1,
         Concat({{0x56, 0x4C, 0x00, 0x80, 0x00, 0x20}, {0x56, 0xC0, 0x00, 0x01, 0x42, 0x20}})},
        {"reads write nothing", 0, 0, 0, 0,
         Concat({LoadAddress(0), {0x74, 0x01, 0x00, 'F', 0x20, 0x74, 0x00, 0x08, 'E', 0x20}})},
    };
    // The counters live in BoardMemory and add up, so each case needs a new one to start from
    // zero.
    for (const Case& c : cases) {
        BoardMemory memory;
        Stk500Loader loader(memory);
        Feed(loader, c.input);
        EXPECT_EQ(memory.flashWrites, c.flashWrites) << c.name;
        EXPECT_EQ(memory.flashPages, c.flashPages) << c.name;
        EXPECT_EQ(memory.eepromWrites, c.eepromWrites) << c.name;
        EXPECT_EQ(memory.eepromBytes, c.eepromBytes) << c.name;
    }
}

TEST(Stk500Loader, ExclamationMarkRestartsOnlyBetweenCommands) {
    BoardMemory memory;
    Stk500Loader loader(memory);
    // 0x21 as page data, as an address byte and as a parameter value: no restart.
    Fed fed = Feed(loader, Concat({LoadAddress(0x2121),
                                   ProgramPage('E', Bytes(8, 0x21)),
                                   {0x40, 0x21, 0x21, 0x20},
                                   {0x41, 0x21, 0x20}}));
    EXPECT_EQ(fed.restarts, 0);
    // The last answer returns 0x21 as the value of parameter 0x21, so the bytes were really taken
    // as arguments and not just skipped.
    EXPECT_EQ(fed.reply, Concat({kOk, kOk, kOk, {0x14, 0x21, 0x10}}));
    // No command is open now, so the same byte raises the event, and it does so without an answer.
    fed = Feed(loader, {0x21});
    EXPECT_EQ(fed.restarts, 1);
    EXPECT_TRUE(fed.reply.empty());
}

// The event belongs to the completed command: 0x51 alone is not enough, and with a wrong end byte
// the answer is 0x15 and no event comes.
TEST(Stk500Loader, LeavingProgrammingModeIsReportedOnceAnswered) {
    struct Case {
        const char* name;
        int leaves;
        Bytes input;
        Bytes reply;
    };
    const Case cases[] = {
        {"leave programming mode", 1, {0x51, 0x20}, kOk},
        {"wrong end byte", 0, {0x51, 0x21}, {0x15}},
        {"0x51 as page data and address", 0, Concat({LoadAddress(0x5151), ProgramPage('E', Bytes(8, 0x51))}),
         Concat({kOk, kOk})},
        {"0x51 as a parameter", 0, {0x41, 0x51, 0x20}, {0x14, 0x00, 0x10}},
        {"enter, leave, enter, leave", 2, Concat({{0x50, 0x20, 0x51, 0x20}, {0x50, 0x20, 0x51, 0x20}}),
         Concat({kOk, kOk, kOk, kOk})},
    };
    for (const Case& c : cases) {
        BoardMemory memory;
        Stk500Loader loader(memory);
        const Fed fed = Feed(loader, c.input);
        EXPECT_EQ(fed.reply, c.reply) << c.name;
        EXPECT_EQ(fed.leaves, c.leaves) << c.name;
        EXPECT_EQ(fed.restarts, 0) << c.name;
    }
}

// A misread EEPROM byte: the first answer that carries it has bit 0 flipped, every
// other answer and the memory itself are right.
TEST(Stk500Loader, MisreadsAnEepromByteInItsFirstAnswerOnly) {
    struct Read {
        char memory;     // 'E' or 'F': read page 0x74; 'b': read EEPROM byte 0x71
        uint16_t loaded; // the load-address argument
        uint16_t count;  // bytes of a page read
    };
    struct Case {
        const char* name;
        size_t unit; // EEPROM bytes per loaded address step
        uint16_t misreadAt;
        std::vector<Read> reads;
        int flippedRead; // index into reads; -1: none
    };
    // Flash word 0x0090 is byte 0x120, the same numbers as the EEPROM page, yet that read must not
    // use up the fault. In the word-addressed case 0x08C * 2 = 0x118 covers up to 0x11F and misses
    // 0x123, while 0x091 * 2 = 0x122 covers it, so read 1 is the flipped one.
    const Case cases[] = {
        {"page read covering it, then again", 1, 0x123, {{'E', 0x120, 8}, {'E', 0x120, 8}}, 0},
        {"beside it, then over it", 1, 0x123, {{'E', 0x118, 8}, {'E', 0x128, 8}, {'E', 0x120, 8}}, 2},
        {"page read ending on it", 1, 0x123, {{'E', 0x11C, 8}, {'E', 0x120, 8}}, 0},
        {"flash page over the same bytes, then EEPROM", 1, 0x123, {{'F', 0x0090, 8}, {'E', 0x120, 8}}, 1},
        {"byte read of it, then again", 1, 0x123, {{'b', 0x123, 1}, {'b', 0x123, 1}}, 0},
        {"byte reads beside it", 1, 0x123, {{'b', 0x122, 1}, {'b', 0x124, 1}}, -1},
        {"byte read, then a page read", 1, 0x123, {{'b', 0x123, 1}, {'E', 0x120, 8}}, 0},
        {"page read, then a byte read", 1, 0x123, {{'E', 0x120, 8}, {'b', 0x123, 1}}, 0},
        {"the first byte", 1, 0x000, {{'E', 0x000, 8}, {'E', 0x000, 8}}, 0},
        {"the last byte", 1, 0xFFF, {{'E', 0xFF8, 8}, {'b', 0xFFF, 1}}, 0},
        {"whole memory in one page read", 1, 0x123, {{'E', 0x000, 4096}, {'E', 0x000, 4096}}, 0},
        {"word-addressed EEPROM", 2, 0x123, {{'E', 0x08C, 8}, {'E', 0x091, 8}, {'E', 0x091, 8}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardMemory memory;
        // Neighbouring bytes differ by 7, so an answer shifted by one address cannot pass. Flash
        // gets another step and start, to tell the two memories apart.
        for (size_t i = 0; i < memory.eeprom.size(); ++i)
            memory.eeprom[i] = static_cast<uint8_t>(i * 7 + 3);
        for (size_t i = 0; i < memory.flash.size(); ++i)
            memory.flash[i] = static_cast<uint8_t>(i * 13 + 1);
        // A copy taken before the fault is set. Expected answers come from it, and comparing the
        // memories with it at the end shows whether the flip stayed out of the stored bytes.
        const BoardMemory before = memory;
        Stk500Loader loader(memory, c.unit);
        // Set once for the whole list of reads, so the later ones show whether the fault was used
        // up.
        loader.MisreadEepromOnce(c.misreadAt);
        for (size_t r = 0; r < c.reads.size(); ++r) {
            const Read& read = c.reads[r];
            // A byte read has no count or memory letter of its own, so its table row gives count 1
            // only for building the expected answer. A page count goes high byte first: 4096 is
            // sent as 0x10 0x00.
            const Bytes command = read.memory == 'b' ? Bytes{0x71, 0x20}
                                                     : Bytes{0x74, static_cast<uint8_t>(read.count >> 8),
                                                             static_cast<uint8_t>(read.count),
                                                             static_cast<uint8_t>(read.memory), 0x20};
            const bool flash = read.memory == 'F';
            const std::vector<uint8_t>& source = flash ? before.flash : before.eeprom;
            // Turns the loaded address into a byte offset, in steps of two for flash and of the
            // case's unit for EEPROM.
            const size_t start = read.loaded * (flash ? 2 : c.unit);
            Bytes expected{0x14};
            expected.insert(expected.end(), source.begin() + static_cast<long>(start),
                            source.begin() + static_cast<long>(start + read.count));
            // The 1 skips the leading 0x14. With the misread at 0x123 and a read from 0x120 the
            // index is 4, where the stored 0xF8 becomes 0xF9. The read named by flippedRead must
            // cover misreadAt, or the index falls outside the data; -1 matches no read.
            if (static_cast<int>(r) == c.flippedRead)
                expected[1 + c.misreadAt - start] ^= 0x01;
            expected.push_back(0x10);
            const Fed fed = Feed(loader, Concat({LoadAddress(read.loaded), command}));
            EXPECT_EQ(fed.reply, Concat({kOk, expected})) << "read " << r;
        }
        EXPECT_EQ(memory.eeprom, before.eeprom);
        EXPECT_EQ(memory.flash, before.flash);
    }
}

// Without the fault every answer is the memory's byte.
TEST(Stk500Loader, ReadsAreTrueWithoutAMisread) {
    BoardMemory memory;
    // Each byte holds the low half of its address, so 0x120 to 0x123 read as 0x20 to 0x23. Address
    // 0x123 is then read a second time, as a single byte.
    for (size_t i = 0; i < memory.eeprom.size(); ++i)
        memory.eeprom[i] = static_cast<uint8_t>(i);
    Stk500Loader loader(memory);
    const Fed fed =
        Feed(loader,
             Concat({LoadAddress(0x120), {0x74, 0x00, 0x04, 'E', 0x20}, LoadAddress(0x123), {0x71, 0x20}}));
    EXPECT_EQ(fed.reply, Concat({kOk, {0x14, 0x20, 0x21, 0x22, 0x23, 0x10}, kOk, {0x14, 0x23, 0x10}}));
}

TEST(Stk500Loader, DroppedPartialCommandDoesNotSpoilTheNext) {
    BoardMemory memory;
    Stk500Loader loader(memory);
    // The writer's firmware probe "A" 0x00 looks like the start of get-parameter.
    Fed fed = Feed(loader, {0x41, 0x00});
    EXPECT_TRUE(fed.reply.empty());
    // Get-parameter still waits for its end byte, so there is no answer yet and the command counts
    // as open.
    EXPECT_TRUE(loader.InCommand());
    // Without this the 0x0A below would be taken as the end byte of the open command instead of
    // being ignored between commands.
    loader.DropPartialCommand();
    fed = Feed(loader, {0x0A, 0x31, 0x20});
    // An assertion that stops the test, because the iterators below reach four bytes into the
    // reply and must not run past a shorter one.
    ASSERT_GE(fed.reply.size(), 4u);
    EXPECT_EQ(std::string(fed.reply.begin() + 1, fed.reply.begin() + 4), "AVR");
}

} // namespace
