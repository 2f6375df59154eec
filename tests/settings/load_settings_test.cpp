// Loading KZBWriter.ini into WriterSettings: defaults, every key, cuts, syntax,
// encodings, the port map, and where the file is looked for.
#include "portmap.h"
#include "settings.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ostream>

// Feeds small INI files to the loader and compares the complete resulting record with a
// hand-written expectation. For the table of cases, each row supplies the file's bytes and a
// function that edits a copy of Defaults(), so a row names only what its file should change. The
// tests after the table load the port map repeatedly into one record, then change the process's
// current directory to see which path is chosen. Those directory tests hold a CwdGuard, since the
// current directory is shared by the whole process. When records differ, googletest prints them
// through PrintTo, which leaves out the port map.
void PrintTo(const WriterSettings& s, std::ostream* os) {
    *os << "{PORT=" << s.PORT << " FLASH_OP=" << s.FLASH_OP << " EEPROM_OP=" << s.EEPROM_OP
        << " FONTS=" << s.FONTL_W << "," << s.FONTL_H << "," << s.FONTS_W << "," << s.FONTS_H << ","
        << s.FONTC_W << "," << s.FONTC_H << " COLORS=" << std::hex << s.BACK_COLOR << "," << s.FONT_COLOR
        << std::dec << " POS=" << s.OEM_X << "," << s.OEM_Y << "," << s.VER_X << "," << s.VER_Y << ","
        << s.CPY_X << "," << s.CPY_Y << " FONT_NAME=" << s.FONT_NAME << " OEM=" << s.OEM << " VER=" << s.VER
        << " CPY=" << s.CPY << " FLUSH_FILE=" << s.FLUSH_FILE << " EEPROM_FILE=" << s.EEPROM_FILE
        << " SettingsPath=" << s.SettingsPath << "}";
}

namespace {
using namespace std::string_literals;

// Spelled out here instead of being asked from the loader, so a default changed there fails the
// tests. SettingsPath is left for the caller to fill in, because it depends on the directory of
// each test.
WriterSettings Defaults() {
    WriterSettings s;
    s.PORT = 1;
    s.FLASH_OP = "-p m128 -c stk500v1 -U"; // no -V: avrdude reads the memory back
    // -D turns off avrdude's automatic chip erase, which would also wipe the flash.
    s.EEPROM_OP = "-p m128 -c stk500v1 -D -U";
    s.FONTL_W = 32, s.FONTL_H = 24, s.FONTS_W = 18, s.FONTS_H = 12, s.FONTC_W = 10, s.FONTC_H = 8;
    s.BACK_COLOR = 0xFFFFFF, s.FONT_COLOR = 0;
    s.OEM_X = 5, s.OEM_Y = 5, s.VER_X = 5, s.VER_Y = 65, s.CPY_X = 5, s.CPY_Y = 80;
    s.FONT_NAME = "";
    s.OEM = "KZB7 Updater";
    s.VER = "Ver.0.8000 - 2007/04/12";
    s.CPY = "Copyright (C) 2007 KZB Project. All rights reserved.";
    s.FLUSH_FILE = "kzb7_flush_20070412_1.hex";
    s.EEPROM_FILE = "kzb7_eeprom_20070412_1.hex";
    return s;
}

// The count is in pieces, not bytes: "日" takes three bytes in UTF-8, so 170 of them make 510
// bytes. Zero or a negative count gives an empty string.
std::string Repeat(std::string_view piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

// No two keys share a value, and none has its default, so a key stored in the wrong field or not
// read at all shows up in the comparison.
const std::string kEveryKey =
    "[SYSTEM]\nPORT=7\nFLASH_OP=-f\nEEPROM_OP=-e\n"
    "[DISPLAY]\nFONTL_W=41\nFONTL_H=42\nFONTS_W=43\nFONTS_H=44\nFONTC_W=45\nFONTC_H=46\n"
    "BACK_COLOR=101\nFONT_COLOR=102\nOEM_X=51\nOEM_Y=52\nVER_X=53\nVER_Y=54\nCPY_X=55\n"
    "CPY_Y=56\nFONT_NAME=Face\nOEM=Title\nVER=Version\nCPY=Notice\n"
    "[FILE]\nFLUSH_FILE=f.hex\nEEPROM_FILE=e.hex\n";

struct LoadCase {
    const char* name;
    // An empty string is a different case from nullopt: the file then exists but has no content.
    std::optional<std::string> file; // nullopt: no settings file
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*expect)(WriterSettings&); // turns the defaults into the expected record
};

// Rows whose function does nothing expect the plain defaults. Texts with embedded NULs need the s
// suffix, because a plain literal converted to std::string would end at the first one. In the
// UTF-16 row the literal is split before the 6, as \06 would otherwise be read as one octal
// escape.
const LoadCase kLoads[] = {
    {"no file", std::nullopt, [](WriterSettings&) {}},
    {"empty file", "", [](WriterSettings&) {}},
    {"every key", kEveryKey,
     [](WriterSettings& s) {
         s.PORT = 7, s.FLASH_OP = "-f", s.EEPROM_OP = "-e";
         s.FONTL_W = 41, s.FONTL_H = 42, s.FONTS_W = 43, s.FONTS_H = 44, s.FONTC_W = 45, s.FONTC_H = 46;
         // Without a 0x prefix the colours are decimal: 101 here, not 0x101.
         s.BACK_COLOR = 101, s.FONT_COLOR = 102;
         s.OEM_X = 51, s.OEM_Y = 52, s.VER_X = 53, s.VER_Y = 54, s.CPY_X = 55, s.CPY_Y = 56;
         s.FONT_NAME = "Face", s.OEM = "Title", s.VER = "Version", s.CPY = "Notice";
         s.FLUSH_FILE = "f.hex", s.EEPROM_FILE = "e.hex";
     }},
    {"an older file's -V is used as it stands",
     "[SYSTEM]\nFLASH_OP=-p m128 -c stk500v1 -V -U\nEEPROM_OP=-p m128 -c stk500v1 -D -V -U\n",
     [](WriterSettings& s) {
         // These texts differ from the defaults by -V alone, so a loader that dropped the option
         // would fail this row.
         s.FLASH_OP = "-p m128 -c stk500v1 -V -U";
         s.EEPROM_OP = "-p m128 -c stk500v1 -D -V -U";
     }},
    {"keys in the wrong section", "[DISPLAY]\nPORT=7\nFLUSH_FILE=x\n[SYSTEM]\nOEM=y\n",
     [](WriterSettings&) {}},
    {"OEM of 600 characters keeps 511", "[DISPLAY]\nOEM=" + std::string(600, 'x') + "\n",
     [](WriterSettings& s) { s.OEM = std::string(511, 'x'); }},
    {"Japanese cut on a character boundary",
     "[DISPLAY]\nOEM=" + Repeat("日", 200) + "\nVER=a" + Repeat("日", 200) + "\nCPY=ab" + Repeat("日", 200) +
         "\nFONT_NAME=ab" + Repeat("日", 50) + "\n",
     [](WriterSettings& s) {
         // The limit is 511 bytes. A 171st character would need bytes 511 to 513, so it is dropped
         // whole and the text ends one byte short of the limit.
         s.OEM = Repeat("日", 170);        // 510 bytes
         s.VER = "a" + Repeat("日", 170);  // exactly 511 bytes
         s.CPY = "ab" + Repeat("日", 169); // a 170th would need bytes 510 to 512
         // FONT_NAME has a smaller limit of 127 bytes: 2 + 41 * 3 = 125, and a 42nd character
         // would need bytes 126 to 128.
         s.FONT_NAME = "ab" + Repeat("日", 41);
     }},
    // 255 two-byte characters fill 510 of the 511 bytes in the file's own encoding.
    {"Shift-JIS OEM of 300 characters keeps 255", "[DISPLAY]\r\nOEM=" + Repeat("\x93\xfa", 300) + "\r\n",
     [](WriterSettings& s) { s.OEM = Repeat("日", 255); }},
    {"Shift-JIS cut on a character boundary",
     "[DISPLAY]\r\nVER=a" + Repeat("\x93\xfa", 300) + "\r\nFONT_NAME=" + Repeat("\xb6", 200) + "\r\n",
     [](WriterSettings& s) { s.VER = "a" + Repeat("日", 255), s.FONT_NAME = Repeat("ｶ", 127); }},
    // Texts end at their first NUL byte, whatever follows it on the line.
    {"NUL ends every text",
     "[SYSTEM]\nFLASH_OP=-p m128\0 -x\nPORT=4\0 9\n[FILE]\nFLUSH_FILE=flash.hex\0junk\nEEPROM_FILE=\0e.hex\n"s,
     [](WriterSettings& s) { s.FLASH_OP = "-p m128", s.PORT = 4, s.FLUSH_FILE = "flash.hex", s.EEPROM_FILE = ""; }},
    {"UTF-16 file",
     "\xFF\xFE[\0S\0Y\0S\0T\0E\0M\0]\0\r\0\n\0P\0O\0R\0T\0=\0""6\0\r\0\n\0"
     "[\0D\0I\0S\0P\0L\0A\0Y\0]\0\n\0O\0E\0M\0=\0\xE5\x65\x2C\x67\n\0"s,
     [](WriterSettings& s) { s.PORT = 6, s.OEM = "日本"; }},
    {"option texts keep 1023 bytes", "[SYSTEM]\nFLASH_OP=" + std::string(2000, 'f') + "\n",
     [](WriterSettings& s) { s.FLASH_OP = std::string(1023, 'f'); }},
    {"present but empty texts", "[DISPLAY]\nFONT_NAME=\nOEM=\n[FILE]\nFLUSH_FILE=\n",
     [](WriterSettings& s) { s.FONT_NAME = "", s.OEM = "", s.FLUSH_FILE = ""; }},
    {"names in any case, blanks, quotes",
     "[system]\n  Port\t=  10 \n[Display]\noem = \"  KZB  \"\nver='1.0'\nFont_Name = \"MS Gothic\"\n",
     [](WriterSettings& s) { s.PORT = 10, s.OEM = "  KZB  ", s.VER = "1.0", s.FONT_NAME = "MS Gothic"; }},
    {"comments", "[SYSTEM]\n;PORT=5\n; [DISPLAY]\n;OEM=x\n[DISPLAY]\n  ;OEM=y\nVER=v\n",
     [](WriterSettings& s) { s.VER = "v"; }},
    {"hex colours", "[DISPLAY]\nBACK_COLOR=0xFF0000\nFONT_COLOR=0x0000ff\n",
     [](WriterSettings& s) { s.BACK_COLOR = 0xFF0000, s.FONT_COLOR = 0xFF; }},
    {"negative colour wraps", "[DISPLAY]\nBACK_COLOR=-1\n",
     [](WriterSettings& s) { s.BACK_COLOR = 0xFFFFFFFF; }},
    {"integers that are not numbers", "[SYSTEM]\nPORT=abc\n[DISPLAY]\nFONTL_W=12px\nOEM_X=\nVER_Y=-7\n",
     [](WriterSettings& s) { s.PORT = 0, s.FONTL_W = 12, s.VER_Y = -7; }},
    {"CRLF", "[SYSTEM]\r\nPORT=3\r\n[FILE]\r\nFLUSH_FILE=a b.hex\r\n",
     [](WriterSettings& s) { s.PORT = 3, s.FLUSH_FILE = "a b.hex"; }},
    {"UTF-8 byte-order mark", "\xEF\xBB\xBF[DISPLAY]\r\nOEM=基板書込みツール\r\n",
     [](WriterSettings& s) { s.OEM = "基板書込みツール"; }},
    {"Shift-JIS banner texts",
     "[DISPLAY]\r\n"
     "FONT_NAME=\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e\r\n"
     "OEM=\x8a\xee\x94\xc2\x8f\x91\x8d\x9e\x82\xdd\x83\x63\x81\x5b\x83\x8b\r\n"
     "VER=\x91\xe6\x82\x50\x94\xc5\x20\x83\x5c\x83\x74\x83\x67\x95\x5c\x8e\xa6\r\n"
     "CPY=\x92\x98\x8d\xec\x8c\xa0\x20\x87\x40\x20\xb6\xc5\r\n",
     [](WriterSettings& s) {
         // ソ and 表 have 0x5C, the ASCII backslash, as their second Shift-JIS byte, so VER breaks
         // if bytes are taken for escapes. CPY adds ①, which is found in the code page 932
         // extension, and one-byte katakana.
         s.FONT_NAME = "ＭＳ ゴシック", s.OEM = "基板書込みツール", s.VER = "第１版 ソフト表示",
         s.CPY = "著作権 ① ｶﾅ";
     }},
};

TEST(LoadSettingsFrom, Cases) {
    for (const auto& c : kLoads) {
        SCOPED_TRACE(c.name);
        // A new directory for each row keeps the "no file" row from finding a file written by
        // another.
        TempDir dir;
        const std::string path = dir / "KZBWriter.ini";
        if (c.file)
            WriteFile(path, *c.file);
        WriterSettings expected = Defaults();
        c.expect(expected);
        // The path is recorded even when no file exists there.
        expected.SettingsPath = path;
        WriterSettings loaded = Defaults();
        // In the "no file" row too, these must return to 1 and "KZB7 Updater".
        loaded.PORT = 99, loaded.OEM = "stale"; // every field must be set by the load
        (void)LoadSettingsFrom(loaded, path);
        EXPECT_EQ(loaded, expected);
    }
}

TEST(LoadSettingsFrom, FillsPortMapFromPortsSection) {
    TempDir dir;
    // Two lines should survive. Key case and quotes do not matter for com12; COM0 is below the
    // first port, LPT1 is no COM name, COM4 has no device, and the second COM3 loses to the first.
    WriteFile(dir / "a.ini", "[PORTS]\r\nCOM3=/dev/ttyUSB0\r\ncom12 = '/dev/pts/4'\r\nCOM0=/dev/zero\r\n"
                             "LPT1=/dev/lp0\r\nCOM4=\r\nCOM3=/dev/second\r\n");
    WriterSettings s;
    ASSERT_TRUE(LoadSettingsFrom(s, dir / "a.ini"));
    using Map = std::map<int, std::string>;
    EXPECT_EQ(s.ports.Overrides(), (Map{{3, "/dev/ttyUSB0"}, {12, "/dev/pts/4"}}));
    // With its empty entry ignored, COM4 falls back to the built-in name, whose number is one
    // lower.
    EXPECT_EQ(s.ports.DevicePath("COM4"), "/dev/ttyS3");

    WriteFile(dir / "n.ini", "[PORTS]\nCOM1=/dev/ttyUSB1\0/dev/ttyS0\n"s);
    ASSERT_TRUE(LoadSettingsFrom(s, dir / "n.ini"));
    EXPECT_EQ(s.ports.Overrides(), (Map{{1, "/dev/ttyUSB1"}})) << "a device path ends at NUL";

    // This file has no [PORTS] section at all, and the load must still empty the map.
    WriteFile(dir / "b.ini", "[SYSTEM]\nPORT=3\n");
    ASSERT_TRUE(LoadSettingsFrom(s, dir / "b.ini"));
    EXPECT_TRUE(s.ports.Overrides().empty()) << "old entries must not survive a reload";
}

// Changes the current directory for one test and goes back at the end.
class CwdGuard {
public:
    // Keeps a descriptor instead of a path, so the way back does not depend on the length of any
    // name.
    CwdGuard() : saved_(open(".", O_RDONLY | O_DIRECTORY)) {}
    ~CwdGuard() {
        // EXPECT, because googletest's ASSERT macros return from the function and cannot be used
        // in a destructor.
        EXPECT_EQ(fchdir(saved_), 0);
        close(saved_);
    }

private:
    int saved_;
};

TEST(LoadSettings, UsesFileInCurrentDirectory) {
    TempDir dir;
    WriteFile(dir / "KZBWriter.ini", "[SYSTEM]\nPORT=4\n");
    // Declared after dir, so it is destroyed first and the process has left the directory before
    // dir's own destructor runs.
    CwdGuard guard;
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    WriterSettings s;
    LoadSettings(s);
    // Canonical, because the temporary directory may be reached through a symbolic link, while the
    // current directory is reported with links resolved.
    EXPECT_EQ(s.SettingsPath, std::filesystem::canonical(dir.Path()).string() + "/KZBWriter.ini");
    EXPECT_EQ(s.PORT, 4);
}

TEST(LoadSettings, DirectoryLongerThanBufferGivesRelativePath) {
    TempDir dir;
    CwdGuard guard;
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    // One name may have at most 255 bytes on common Linux file systems, so the length has to come
    // from nesting.
    const std::string part(200, 'd');
    for (int i = 0; i < 11; ++i) // about 2200 characters, beyond the 2000 of the buffer
        ASSERT_TRUE(mkdir(part.c_str(), 0700) == 0 && chdir(part.c_str()) == 0);
    WriteFile("KZBWriter.ini", "[SYSTEM]\nPORT=6\n");
    WriterSettings s;
    LoadSettings(s);
    EXPECT_EQ(s.SettingsPath, "KZBWriter.ini");
    EXPECT_EQ(s.PORT, 6) << "the relative name still finds the file";
}

TEST(LoadSettings, RemovedDirectoryGivesRelativePathAndDefaults) {
    // Must exist before the inner block changes directory, and outlive it, to remember where to
    // return.
    CwdGuard guard;
    {
        // Destroyed at the end of this block while it is still the current directory, which leaves
        // the process in a directory without a path.
        TempDir dir;
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    }
    WriterSettings s;
    // Differs from the default 1, so the comparison shows that a failed lookup still resets the
    // record.
    s.PORT = 9;
    LoadSettings(s);
    WriterSettings expected = Defaults();
    expected.SettingsPath = "KZBWriter.ini";
    EXPECT_EQ(s, expected);
}
} // namespace
