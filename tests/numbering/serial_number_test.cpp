// Where a board's serial number may go in an EEPROM image, and the board's own copy
// of the image: the user's file is never written, a gap of the image stays a gap,
// and only the number's four bytes are new.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "ihex.h"
#include "serial_number.h"
#include "temp_dir.h"

namespace {

// An EEPROM image of 32 bytes: data at 0..15, four 0xFF bytes kept at 16..19, a gap
// at 20..23 (no record gives it), data again at 24..31.
FirmwareImage SampleImage(const TempDir& dir) {
    std::vector<uint8_t> bytes(32, 0xFF);
    std::vector<bool> given(32, true);
    for (size_t i = 0; i < 16; ++i)
        bytes[i] = static_cast<uint8_t>(0x40 + i);
    for (size_t i = 24; i < 32; ++i)
        bytes[i] = static_cast<uint8_t>(0x80 + i);
    for (size_t i = 20; i < 24; ++i)
        given[i] = false;
    const std::string path = dir / "eeprom.hex";
    std::ofstream(path, std::ios::binary) << intelhex::FormatIntelHex(bytes, given);
    Result<FirmwareImage> image = ReadFirmwareImage(path, Memory::Eeprom);
    EXPECT_TRUE(image) << image.Reason();
    return image ? std::move(*image) : FirmwareImage{};
}

TEST(SerialNumber, GoesOnlyWhereTheImageHoldsNoData) {
    TempDir dir;
    const FirmwareImage image = SampleImage(dir);
    ASSERT_EQ(image.dataBytes, 28u);
    struct Case {
        uint32_t address;
        const char* problem; // nullptr: the number may go there
    };
    const Case cases[] = {
        {16, nullptr},                  // four 0xFF bytes kept for it
        {20, nullptr},                  // the gap
        {18, nullptr},                  // half 0xFF, half gap
        {100, nullptr},                 // beyond the image's last byte
        {4092, nullptr},                // the EEPROM's last four bytes
        {12, "0x4C at 0x000C, 0x4D at 0x000D"}, // the last bytes of the data
        {22, "0x98 at 0x0018, 0x99 at 0x0019"}, // the first bytes of the data after the gap
        {0, "0x40 at 0x0000"},
    };
    for (const Case& c : cases) {
        const Result<void> free = CheckSerialPlace(image, c.address);
        const std::string& problem = free.Reason();
        if (c.problem == nullptr) {
            EXPECT_TRUE(free) << c.address << ": " << problem;
        } else {
            EXPECT_FALSE(free) << c.address;
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.address << ": " << problem;
            EXPECT_NE(problem.find(image.path), std::string::npos) << problem;
        }
    }
}

TEST(SerialNumber, TheBoardsImageHoldsTheImageAndTheNumberLeastSignificantFirst) {
    TempDir dir;
    const FirmwareImage image = SampleImage(dir);
    const std::optional<std::string> before = ReadFile(image.path);
    for (const uint32_t address : {16u, 20u, 40u}) {
        const FirmwareImage numbered = NumberedImage(image, address, 0x12345678);
        const uint8_t number[4] = {0x78, 0x56, 0x34, 0x12};
        for (size_t i = 0; i < std::max(numbered.bytes.size(), image.bytes.size()); ++i) {
            const bool isNumber = i >= address && i < address + 4;
            const bool givenBefore = i < image.given.size() && image.given[i];
            ASSERT_LT(i, numbered.bytes.size());
            EXPECT_EQ(numbered.given[i], givenBefore || isNumber) << "address " << i << " at " << address;
            if (isNumber) {
                EXPECT_EQ(numbered.bytes[i], number[i - address]) << "address " << i;
            } else if (givenBefore) {
                EXPECT_EQ(numbered.bytes[i], image.bytes[i]) << "address " << i;
            }
        }
        EXPECT_EQ(numbered.dataBytes, image.dataBytes + (address == 16 ? 0 : 4)) << address;
        // The record names the image the board's was made of.
        EXPECT_EQ(numbered.path, image.path);
        EXPECT_EQ(numbered.sha256, image.sha256);
    }
    EXPECT_EQ(ReadFile(image.path), before) << "the user's image is never written";
}

} // namespace

namespace {
// 0xFFFFFFFF is what an erased EEPROM holds: the series ends one below it.
TEST(SerialNumber, TheLastNumberIsOneBelowAnErasedEeprom) {
    TempDir dir;
    const std::string records = dir / "records.sqlite";
    const Result<uint32_t> first = ReserveSerialNumber(records, 0xFFFFFFFD);
    ASSERT_TRUE(first) << first.Reason();
    EXPECT_EQ(*first, 0xFFFFFFFDu);
    const Result<uint32_t> last = ReserveSerialNumber(records, 1);
    ASSERT_TRUE(last) << last.Reason();
    EXPECT_EQ(*last, 0xFFFFFFFEu);
    const Result<uint32_t> past = ReserveSerialNumber(records, 1);
    EXPECT_FALSE(past) << "0xFFFFFFFF would look like an unnumbered board";
    EXPECT_NE(past.Reason().find("4294967294"), std::string::npos) << past.Reason();
}
} // namespace
