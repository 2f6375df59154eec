// The stored port: the rule that picks the start entry, and writing it back at exit.
#include "controls.h"
#include "settings.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace {
// Checks how a stored port number becomes a list selection and how it returns to the INI file.
// TinyCombo replaces the real control and keeps just an entry count and a selection, which is what
// the rule's test needs. The saving tests compare files byte for byte, so comments, line ends and
// encodings of untouched lines count as well. Saving goes to SettingsPath, which must be set
// beforehand, either by hand or by a load.
class TinyCombo : public ComboBox {
public:
    void Enable(bool) override {}
    bool IsEnabled() const override { return true; }
    void SetFocus() override {}
    void AddString(std::string_view) override { ++count_; }
    int Count() const override { return count_; }
    int CurSel() const override { return sel_; }
    void SetCurSel(int index) override { sel_ = index; }

private:
    // -1 means nothing is selected, so a rule that never selects cannot pass as index 0.
    int count_ = 0, sel_ = -1;
};

// Ports 1 to 10 select index port - 1: 4 gives 3. Anything else selects index 0 and also rewrites
// PORT to 1.
TEST(ApplyPortRule, OnlyOneToTenSurvive) {
    struct Case {
        int stored, index, portAfter;
    } const cases[] = {
        {1, 0, 1}, {4, 3, 4}, {10, 9, 10}, {11, 0, 1}, {12, 0, 1}, {127, 0, 1}, {0, 0, 1}, {-3, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        TinyCombo list;
        // All 127 entries exist, so 11, 12 and 127 are refused by the rule and not for lack of an
        // entry.
        for (int i = 1; i <= 127; ++i)
            list.AddString("COM" + std::to_string(i));
        WriterSettings s;
        s.PORT = c.stored;
        EXPECT_EQ(ApplyPortRule(s, list), c.index);
        EXPECT_EQ(list.CurSel(), c.index);
        EXPECT_EQ(s.PORT, c.portAfter);
    }
}

struct SaveCase {
    const char* name;
    std::optional<std::string> before; // nullopt: no file yet
    int port;
    std::string after;
};

// ";ＣＯＭポート" and "表示" in Shift-JIS.
const std::string kSjisComment = ";\x82\x62\x82\x6e\x82\x6c\x83\x7c\x81\x5b\x83\x67";
// The second byte, 0x5C, is an ASCII backslash and must pass through unchanged.
const std::string kSjisText = "\x95\x5c\x8e\xa6";

// Added lines follow the file's own line ends. A new PORT goes after the section's last key,
// before the blank line; a new section is set off by a blank line.
const SaveCase kSaves[] = {
    {"creates the file", std::nullopt, 3, "[SYSTEM]\nPORT=3\n"},
    {"twelve is written though it will not come back", std::nullopt, 12, "[SYSTEM]\nPORT=12\n"},
    {"changes only the PORT line",
     kSjisComment + "\r\n[DISPLAY]\r\nOEM=" + kSjisText + "\r\nBACK_COLOR=0xFF0000\r\n\r\n[SYSTEM]\r\n" +
         "FLASH_OP=-p m128 -c stk500v1 -V -U\r\nPORT=1\r\nEEPROM_OP=\"-D\"\r\n[FILE]\r\nFLUSH_FILE=a.hex\r\n",
     7,
     kSjisComment + "\r\n[DISPLAY]\r\nOEM=" + kSjisText + "\r\nBACK_COLOR=0xFF0000\r\n\r\n[SYSTEM]\r\n" +
         "FLASH_OP=-p m128 -c stk500v1 -V "
         "-U\r\nPORT=7\r\nEEPROM_OP=\"-D\"\r\n[FILE]\r\nFLUSH_FILE=a.hex\r\n"},
    {"adds PORT to a SYSTEM section without one",
     "[SYSTEM]\r\nFLASH_OP=-x\r\n\r\n[FILE]\r\nFLUSH_FILE=a.hex\r\n", 2,
     "[SYSTEM]\r\nFLASH_OP=-x\r\nPORT=2\r\n\r\n[FILE]\r\nFLUSH_FILE=a.hex\r\n"},
    {"adds the SYSTEM section", "[FILE]\r\nFLUSH_FILE=a.hex\r\n", 2,
     "[FILE]\r\nFLUSH_FILE=a.hex\r\n\r\n[SYSTEM]\r\nPORT=2\r\n"},
    {"negative number", "[SYSTEM]\nPORT=1\n", -3, "[SYSTEM]\nPORT=-3\n"},
};

TEST(SavePort, WritesOnlyThePort) {
    for (const auto& c : kSaves) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriterSettings s;
        s.SettingsPath = dir / "KZBWriter.ini";
        if (c.before)
            WriteFile(s.SettingsPath, *c.before);
        s.PORT = c.port;
        SavePort(s);
        EXPECT_EQ(ReadFile(s.SettingsPath), c.after);
    }
}

TEST(SavePort, RoundTripThroughLoad) {
    TempDir dir;
    WriterSettings s;
    (void)LoadSettingsFrom(s, dir / "KZBWriter.ini"); // none yet: the defaults
    s.PORT = 9;
    SavePort(s);
    WriterSettings again;
    ASSERT_TRUE(LoadSettingsFrom(again, s.SettingsPath));
    // The saved file holds PORT alone, so the other fields match because both loads fill in the
    // same defaults.
    EXPECT_EQ(again, s);
}

// Failures are silent: nothing is thrown, nothing printed, nothing created. These
// paths cannot be written even by root; permission bits are covered by the INI tests.
TEST(SavePort, UnwritablePathIsLeftAlone) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    // In turn: the parent directory is missing, the parent is a regular file, and the path itself
    // is a directory.
    for (const std::string& path : {dir / "gone/KZBWriter.ini", dir / "file/KZBWriter.ini", dir.Path()}) {
        SCOPED_TRACE(path);
        WriterSettings s;
        s.SettingsPath = path;
        // Each capture must be ended by GetCapturedStderr before the next round starts another.
        testing::internal::CaptureStderr();
        SavePort(s);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    // Neither the missing "gone" directory nor a leftover temporary file may appear.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"file"});
    EXPECT_EQ(ReadFile(dir / "file"), "x");
}
} // namespace
