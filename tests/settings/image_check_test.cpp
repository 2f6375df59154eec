// What a read of the images finds: the first that does not open for reading, and
// what a flash image may hold.
#include "settings.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace {
TEST(FirstUnreadableImage, NamesTheFirstOrNothing) {
    TempDir dir;
    WriteFile(dir / "f.hex", "x");
    WriteFile(dir / "e.hex", "x");
    WriterSettings s;
    s.FLUSH_FILE = dir / "f.hex";
    s.EEPROM_FILE = dir / "e.hex";
    EXPECT_EQ(FirstUnreadableImage(s), std::nullopt);
    s.EEPROM_FILE = dir.Path();
    EXPECT_EQ(FirstUnreadableImage(s), dir.Path());
    s.FLUSH_FILE = dir / "none.hex";
    EXPECT_EQ(FirstUnreadableImage(s), dir / "none.hex");
    s.FLUSH_FILE = "";
    EXPECT_EQ(FirstUnreadableImage(s), "") << "an empty name is reported, not taken for success";
    EXPECT_FALSE(ImageReadable(""));
    EXPECT_FALSE(ImageReadable("/dev/null")) << "a device is no image file";
}

// What a flash image may hold: nothing in the board's boot section (from BOOT_START,
// the largest section the fuses allow unless the owner says less), and no address
// given twice with different bytes. Each row: records, BOOT_START, a piece of the
// reason (nullptr: accepted).
TEST(FirstBadImage, BootSectionAndConflictingRecords) {
    const struct {
        const char* name;
        std::string records;
        int32_t bootStart;
        const char* reason;
    } cases[] = {
        {"below the section", ":020000040001F9\n:10DFF000000102030405060708090A0B0C0D0E0FA9\n", 0x1E000, nullptr},
        {"first byte of the section", ":020000040001F9\n:01E0000055CA\n", 0x1E000,
         "the image gives data from 0x1E000 on, in the board's boot section (0x1E000 to 0x1FFFF, BOOT_START)"},
        {"the last byte of the flash", ":020000040001F9\n:01FFFF0055AC\n", 0x1E000, "from 0x1FFFF on"},
        {"an erased byte counts too", ":020000040001F9\n:01E00000FF20\n", 0x1E000, "from 0x1E000 on"},
        {"the owner's 4 KiB section", ":020000040001F9\n:01E0000055CA\n", 0x1F000, nullptr},
        {"the owner's 4 KiB section, reached", ":020000040001F9\n:01F0000055BA\n", 0x1F000,
         "from 0x1F000 on, in the board's boot section (0x1F000 to 0x1FFFF, BOOT_START)"},
        {"the smallest section", ":020000040001F9\n:01FBFF0055B0\n", 0x1FC00, nullptr},
        // A start the fuses cannot give is taken for the largest section.
        {"no start of a section", ":020000040001F9\n:01E0000055CA\n", 0x1F400,
         "BOOT_START=0x1F400 is no start of a boot section the ATmega128's fuses allow"},
        {"the same byte twice", ":01001000559A\n:01001000559A\n", 0x1E000, nullptr},
        {"another byte for the same address", ":0200100055AAEF\n:010011005698\n", 0x1E000,
         "line 2: gives address 0x00011 a second time, with another byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir / "f.hex", c.records + ":00000001FF\n");
        WriteFile(dir / "e.hex", ":0100000055AA\n:00000001FF\n");
        WriterSettings s;
        s.FLUSH_FILE = dir / "f.hex";
        s.EEPROM_FILE = dir / "e.hex";
        s.BOOT_START = c.bootStart;
        const auto problem = FirstBadImage(s);
        if (c.reason == nullptr) {
            EXPECT_FALSE(problem) << problem->reason;
            continue;
        }
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->name, dir / "f.hex");
        EXPECT_NE(problem->reason.find(c.reason), std::string::npos) << problem->reason;
    }
}
} // namespace
