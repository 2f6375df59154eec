// Which files can be settings files: everything users bring, but no firmware image
// and no binary file; and a file that is none is never written to.
#include <gtest/gtest.h>

#include "file_kind.h"
#include "settings.h"
#include "temp_dir.h"

namespace {

TEST(FileKind, RefusesOnlyWhatIsClearlyNoSettingsFile) {
    struct Case {
        const char* name;
        std::string bytes;
        FileKind kind;
    };
    // Texts with NUL bytes are given with their length, since a string built from the bare literal
    // would end at the first NUL. UTF-16 text is full of NULs yet counts as settings thanks to its
    // BOM; without one, a NUL means binary. A leading colon is not enough for a firmware image:
    // ":1234" stays a settings file, while ":00000001FF", a complete end-of-file record, does not.
    const Case cases[] = {
        {"sections", "[SYSTEM]\nPORT=3\n", FileKind::Settings},
        {"no section", "PORT=3\r\n", FileKind::Settings},
        {"comments first", "; written by hand\n# another\n[FILE]\n", FileKind::Settings},
        {"CRLF", "[FILE]\r\nFLUSH_FILE=a.hex\r\n", FileKind::Settings},
        {"Shift-JIS", "[DISPLAY]\r\nOEM=\x8f\x91\x82\xab\x8a\xb7\x82\xa6\r\n", FileKind::Settings},
        {"UTF-16LE with BOM", std::string("\xFF\xFE[\0S\0]\0\r\0\n\0", 12), FileKind::Settings},
        {"UTF-16BE with BOM", std::string("\xFE\xFF\0[\0S\0]", 8), FileKind::Settings},
        {"UTF-8 BOM", "\xEF\xBB\xBF[SYSTEM]\n", FileKind::Settings},
        {"empty", "", FileKind::Settings},
        {"blank lines", "\n\r\n  \n", FileKind::Settings},
        {"a key that starts with a colon", ":PORT=3\n", FileKind::Settings},
        {"a short colon line", ":1234\n", FileKind::Settings},
        {"Intel HEX", ":100000000C9446000C945D000C945D000C945D0013\n:00000001FF\n", FileKind::FirmwareImage},
        {"Intel HEX, CRLF", ":00000001FF\r\n", FileKind::FirmwareImage},
        {"Intel HEX after blank lines", "\n\n:00000001FF\n", FileKind::FirmwareImage},
        {"Intel HEX after a UTF-8 BOM", "\xEF\xBB\xBF:00000001FF\n", FileKind::FirmwareImage},
        {"NUL bytes", std::string("\x7f" "ELF\x02\x01\x01\0\0", 9), FileKind::Binary},
        {"NUL after text", std::string("[SYSTEM]\n\0\0", 11), FileKind::Binary},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KindOfSettingsText(c.bytes), c.kind) << c.name;
}

TEST(FileKind, MessageNamesTheFileAsWritten) {
    // The kind is passed in, so no file has to be made; the name must come back as given, both at
    // the start of the message and in the --flash advice.
    const Result<void> image = CheckSettingsKind("new.hex", FileKind::FirmwareImage);
    EXPECT_FALSE(image);
    EXPECT_EQ(image.Reason(),
              "new.hex is a firmware image, not a settings file; to write it, use --flash new.hex");
    const Result<void> binary = CheckSettingsKind("x.bin", FileKind::Binary);
    EXPECT_FALSE(binary);
    EXPECT_EQ(binary.Reason(), "x.bin is a binary file, not a settings file");
    EXPECT_TRUE(CheckSettingsKind("KZBWriter.ini", FileKind::Settings));
}

// The port is stored at exit; a firmware image taken for the settings is left as it is.
TEST(FileKind, SavePortNeverWritesIntoAFirmwareImage) {
    TempDir dir;
    const std::string hex = ":100000000C9446000C945D000C945D000C945D0013\n:00000001FF\n";
    std::ofstream(dir / "new.hex", std::ios::binary) << hex;
    std::ofstream(dir / "KZBWriter.ini", std::ios::binary) << "[SYSTEM]\r\nPORT=1\r\n";
    WriterSettings settings;
    // Differs from the PORT=1 in the ini file, so finding PORT=4 there later proves that a write
    // took place.
    settings.PORT = 4;
    settings.SettingsPath = dir / "new.hex";
    SavePort(settings);
    // Compares the whole content, so even an added line fails; a file that cannot be read gives ""
    // and fails too.
    EXPECT_EQ(ReadFile(dir / "new.hex").value_or(""), hex);
    // The same settings now go to a real settings file. Without this half, a SavePort that never
    // wrote anything would pass the check above.
    settings.SettingsPath = dir / "KZBWriter.ini";
    SavePort(settings);
    EXPECT_NE(ReadFile(dir / "KZBWriter.ini").value_or("").find("PORT=4"), std::string::npos);
}

} // namespace
