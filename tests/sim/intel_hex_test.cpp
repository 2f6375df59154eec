// Our Intel HEX writer and reader, and the sample image pattern.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_pattern.h"
#include "intel_hex.h"

namespace {

using kzbsim::FormatIntelHex;
using kzbsim::ParseIntelHex;
using Bytes = std::vector<uint8_t>;

TEST(IntelHex, RoundTripAbove64KiB) {
    // 122880 is 0x1E000, so the image crosses 0x10000 and one address record is needed. Its
    // checksum brings the byte sum to zero: 02 + 04 + 01 = 07, hence F9.
    const Bytes image = kzbsim::MakePatternImage(122880, 'F', 7);
    const std::string text = FormatIntelHex(image);
    EXPECT_NE(text.find(":020000040001F9\n"), std::string::npos); // upper 64 KiB announced
    Bytes back;
    std::string error;
    ASSERT_TRUE(ParseIntelHex(text, back, error)) << error;
    EXPECT_EQ(back, image);
}

TEST(IntelHex, SkippedFillRowsComeBackAsFill) {
    // The three marked bytes fall in rows 0x00000, 0x1FFF0 and 0x20000, one in each 64 KiB block,
    // so the upper address changes twice. The last mark is also the final byte of the image: its
    // row gets written, and the reader can recover the full length.
    Bytes image(0x20010, 0xFF);
    image[5] = 1;
    image[0x1FFFF] = 2;
    image[0x2000F] = 3;
    const std::string text = FormatIntelHex(image, true);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6); // 3 data rows, two 04 records, end
    Bytes back;
    std::string error;
    ASSERT_TRUE(ParseIntelHex(text, back, error)) << error;
    EXPECT_EQ(back, image);
}

TEST(IntelHex, ReadsForeignRecordKinds) {
    struct Case {
        const char* name;
        const char* text;
        size_t address; // where the first data byte lands
    };
    // A segment value is shifted left by 4 and a linear one by 16 before the record's own offset
    // is added: 0x1000 gives 0x10000 + 0x10, and 0x0001 gives 0x10000 + 0x20.
    const Case cases[] = {
        {"32-byte rows with CRLF",
         ":2000000000000000000000000000000000000000000000000000000000000000000012349A\r\n"
         ":00000001FF\r\n",
         0},
        {"extended segment 0x1000", ":020000021000EC\n:0100100011DE\n:00000001FF\n", 0x10010},
        {"extended linear 0x0001", ":020000040001F9\n:0100200022BD\n:00000001FF\n", 0x10020},
        {"start records ignored", ":0400000300000000F9\n:04000005000000F007\n:0100000033CC\n:00000001FF\n",
         0},
    };
    for (const Case& c : cases) {
        Bytes back;
        std::string error;
        ASSERT_TRUE(ParseIntelHex(c.text, back, error)) << c.name << ": " << error;
        // Stops the test before the indexing below could run past the end.
        ASSERT_GT(back.size(), c.address) << c.name;
    }
    Bytes back;
    std::string error;
    ASSERT_TRUE(ParseIntelHex(cases[0].text, back, error));
    EXPECT_EQ(back.size(), 32u);
    EXPECT_EQ(back[30], 0x12);
    // The same vector is parsed into again, so earlier contents must not show through: the byte
    // just before the data has to read as 0xFF fill.
    ASSERT_TRUE(ParseIntelHex(cases[1].text, back, error));
    EXPECT_EQ(back[0x10010], 0x11);
    EXPECT_EQ(back[0x1000F], 0xFF);
    ASSERT_TRUE(ParseIntelHex(cases[2].text, back, error));
    EXPECT_EQ(back[0x10020], 0x22);
}

TEST(IntelHex, RejectsBrokenRecords) {
    // The valid form of the data record is ":0100000033CC", since 01 + 33 = 34 and its complement
    // is CC. The type 6 record has a correct checksum, C6, so only its type can get it refused.
    const char* const broken[] = {
        ":0100000033CD\n:00000001FF\n", // checksum
        ":0200000033CC\n:00000001FF\n", // count says 2, one byte given
        "0100000033CC\n:00000001FF\n",  // no colon
        ":01000000G3CC\n:00000001FF\n", // not hex
        ":0100000633C6\n:00000001FF\n", // record type 6
        ":0100000033CC\n",              // no end record
    };
    for (const char* text : broken) {
        Bytes back;
        std::string error;
        EXPECT_FALSE(ParseIntelHex(text, back, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(ImagePattern, EveryRowNamesItsAddress) {
    // Only the seed differs between the two images; the repeated call below shows that equal
    // arguments give equal bytes.
    const Bytes a = kzbsim::MakePatternImage(4096, 'E', 1);
    const Bytes b = kzbsim::MakePatternImage(4096, 'E', 2);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, kzbsim::MakePatternImage(4096, 'E', 1));
    for (size_t row = 0; row < a.size(); row += 16) {
        EXPECT_EQ(std::string(a.begin() + static_cast<long>(row), a.begin() + static_cast<long>(row) + 4),
                  "KZBE");
        // Bytes 4 to 6 hold the row's address, high byte first: row 0x0120 carries 00 01 20.
        EXPECT_EQ((size_t{a[row + 4]} << 16) | (size_t{a[row + 5]} << 8) | a[row + 6], row);
    }
    // 17 bytes leave a second row of a single byte. An image ending in 0xFF couldn't be told from
    // one followed by erased memory.
    EXPECT_NE(kzbsim::MakePatternImage(17, 'F', 1).back(), 0xFF);
}

} // namespace
