// Image names a settings file gives in Japanese, for files that an archive made on
// Windows left on disk under their Shift-JIS (CP932) bytes: found there, part by
// part, whichever encoding the settings file has; said when found so; and a name
// found under neither says which names were looked for.
#include "settings.h"
#include "temp_dir.h"
#include "text.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {
std::string Sjis(const std::string& utf8) {
    return Utf8ToCp932(utf8).value_or("?");
}

constexpr const char* kImage = ":0100000055AA\n:00000001FF\n";

// Runs in a scratch folder, back to the old one at the end.
class InFolder {
public:
    InFolder() : old_(std::filesystem::current_path()) { std::filesystem::current_path(dir.Path()); }
    ~InFolder() { std::filesystem::current_path(old_); }
    TempDir dir;

private:
    std::filesystem::path old_;
};

TEST(ImageOnDisk, FoundUnderItsShiftJisBytes) {
    struct Case {
        const char* name;
        std::vector<std::string> folders; // made in the folder, in order
        std::string file;                 // the flash image's name on disk
        bool shiftJisSettings;            // the settings file is Shift-JIS, else UTF-8
        std::string named;                // FLUSH_FILE, as UTF-8 (the settings file has it in its encoding)
        std::string foundAs;              // empty: as written
    };
    const Case cases[] = {
        {"as written", {}, "フラッシュ.hex", false, "フラッシュ.hex", ""},
        {"Shift-JIS on disk, UTF-8 settings", {}, Sjis("フラッシュ.hex"), false, "フラッシュ.hex", Sjis("フラッシュ.hex")},
        {"Shift-JIS on disk, Shift-JIS settings", {}, Sjis("フラッシュ.hex"), true, "フラッシュ.hex",
         Sjis("フラッシュ.hex")},
        {"in a folder of the archive", {Sjis("ファーム")}, Sjis("ファーム") + "/" + Sjis("フラッシュ.hex"), true,
         "ファーム/フラッシュ.hex", Sjis("ファーム") + "/" + Sjis("フラッシュ.hex")},
        {"a folder of ours, the file from the archive", {"ファーム"}, "ファーム/" + Sjis("フラッシュ.hex"), false,
         "ファーム/フラッシュ.hex", "ファーム/" + Sjis("フラッシュ.hex")},
    };
    for (const Case& c : cases) {
        InFolder here;
        for (const std::string& folder : c.folders)
            std::filesystem::create_directory(here.dir / folder);
        WriteFile(here.dir / c.file, kImage);
        WriteFile(here.dir / "eeprom.hex", kImage);
        const std::string value = c.shiftJisSettings ? Sjis(c.named) : c.named;
        WriteFile(here.dir / "KZBWriter.ini", "[FILE]\r\nFLUSH_FILE=" + value + "\r\nEEPROM_FILE=eeprom.hex\r\n");
        WriterSettings settings;
        ASSERT_TRUE(LoadSettingsFrom(settings, here.dir / "KZBWriter.ini")) << c.name;
        EXPECT_EQ(settings.FLUSH_FILE, c.named) << c.name;
        FirmwareImage flash, eeprom;
        const auto problem = FirstBadImage(settings, &flash, &eeprom);
        EXPECT_FALSE(problem) << c.name << ": " << (problem ? problem->reason : "");
        EXPECT_EQ(flash.path, c.named) << c.name;
        EXPECT_EQ(flash.foundAs, c.foundAs) << c.name;
        EXPECT_EQ(flash.dataBytes, 1u) << c.name;
        EXPECT_FALSE(FileSha256(c.named).empty()) << c.name;
        if (!c.foundAs.empty())
            EXPECT_EQ(ImageFoundAsNote(flash, Memory::Flash),
                      "the flash image " + c.named + " is on disk under its Shift-JIS (CP932) name " +
                          ShellWord(c.foundAs) +
                          ", as an archive from Windows leaves names unpacked without conversion; it is read from there.")
                << c.name;
    }
}

TEST(ImageOnDisk, NotFoundNamesTheNamesLookedFor) {
    InFolder here;
    WriteFile(here.dir / "eeprom.hex", kImage);
    struct Case {
        const char* name;
        std::string named;
        std::string reason;
    };
    const Case cases[] = {
        {"Japanese", "フラッシュ.hex",
         "no file of this name: looked for フラッシュ.hex (UTF-8) and $'\\x83t\\x83\\x89\\x83b\\x83V\\x83\\x85.hex' (the same "
         "name in Shift-JIS, as an archive from Windows may leave it)"},
        // Shift-JIS writes plain ASCII as it is: there is no other name to look for.
        {"ASCII", "flash.hex", ""},
        // A character that Shift-JIS lacks: no other name either.
        {"no Shift-JIS for it", "flash-\xF0\x9F\x98\x80.hex", ""},
    };
    for (const Case& c : cases) {
        WriterSettings settings;
        settings.FLUSH_FILE = c.named;
        settings.EEPROM_FILE = "eeprom.hex";
        const auto problem = FirstBadImage(settings);
        ASSERT_TRUE(problem) << c.name;
        EXPECT_EQ(problem->name, c.named) << c.name;
        EXPECT_EQ(problem->reason, c.reason) << c.name;
        const Result<FirmwareImage> image = ReadFirmwareImage(c.named, Memory::Flash);
        EXPECT_FALSE(image) << c.name;
        if (!c.reason.empty()) {
            EXPECT_EQ(image.Reason(), c.reason) << c.name;
        }
    }
}
} // namespace
