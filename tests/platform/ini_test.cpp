// Reading INI text: names, blanks, quotes, comments, encodings, integers and cuts.
#include "ini.h"
#include "temp_dir.h"
#include "utf16.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using namespace std::string_literals;

// The tests here are driven by tables: a row holds INI text and the result expected from it, and a
// loop parses the text afresh for each row, so no row depends on another. The tables cover lookup,
// integers and cuts from strings in memory. The last two tests go through the file system, where a
// path that yields no text must look like an empty file.
struct LookupCase {
    const char* name;
    // A std::string rather than a pointer, because some rows hold NUL bytes. With the s suffix the
    // literal keeps what follows the NUL, so the parser really sees it.
    std::string text;
    const char* section;
    const char* key;
    // nullopt means the key was not found, while an empty string means it was found with no value:
    // "K=" gives "", but ";K=1" gives nullopt.
    std::optional<std::string> expected;
};

// Shift-JIS bytes: "表示" and "ソ" end in 0x5C, "ゾ" in 0x5D (']'), "①" exists only in CP932.
const LookupCase kLookups[] = {
    {"plain", "[SYSTEM]\nPORT=3\n", "SYSTEM", "PORT", "3"},
    {"section and key any case", "[System]\nport=3\n", "SYSTEM", "PORT", "3"},
    {"lookup in lower case", "[SYSTEM]\nPORT=3\n", "system", "Port", "3"},
    {"blanks around equals", "[S]\n  KEY \t=\t value with  inner blanks  \n", "S", "KEY",
     "value with  inner blanks"},
    {"blanks inside brackets", "[ S ]\nK=1\n", "S", "K", "1"},
    {"double quotes removed", "[S]\nK=\"  spaced  \"\n", "S", "K", "  spaced  "},
    {"single quotes removed", "[S]\nK='x'\n", "S", "K", "x"},
    {"only one pair removed", "[S]\nK=\"\"x\"\"\n", "S", "K", "\"x\""},
    {"empty quotes", "[S]\nK=\"\"\n", "S", "K", ""},
    {"unmatched quote kept", "[S]\nK=\"abc\n", "S", "K", "\"abc"},
    {"mixed quotes kept", "[S]\nK=\"abc'\n", "S", "K", "\"abc'"},
    {"lone quote kept", "[S]\nK=\"\n", "S", "K", "\""},
    {"present but empty", "[S]\nK=\nL=1\n", "S", "K", ""},
    {"equals inside value", "[S]\nK=a=b\n", "S", "K", "a=b"},
    {"no inline comments", "[S]\nK=1 ; two\n", "S", "K", "1 ; two"},
    {"comment line", "[S]\n;K=1\n", "S", "K", std::nullopt},
    {"indented comment", "[S]\n   ; K=1\nK=2\n", "S", "K", "2"},
    {"commented section", ";[S]\nK=1\n", "S", "K", std::nullopt},
    {"first key wins", "[S]\nK=1\nk=2\n", "S", "K", "1"},
    {"first section wins", "[S]\nA=1\n[T]\n[s]\nK=2\n", "S", "K", std::nullopt},
    {"other section", "[T]\nK=1\n", "S", "K", std::nullopt},
    {"key before any section", "K=1\n[S]\n", "S", "K", std::nullopt},
    {"line without equals", "[S]\nK\nK=2\n", "S", "K", "2"},
    {"CRLF", "[S]\r\nK=abc\r\nL=2\r\n", "S", "K", "abc"},
    {"no final line end", "[S]\nK=abc", "S", "K", "abc"},
    {"UTF-8 byte-order mark", "\xEF\xBB\xBF[S]\nK=日本語\n", "S", "K", "日本語"},
    {"UTF-8 without mark", "[S]\nK=日本語\n", "S", "K", "日本語"},
    {"Shift-JIS value", "[S]\r\nK=\x93\xfa\x96\x7b\x8c\xea\xb6\xc5\r\n", "S", "K", "日本語ｶﾅ"},
    {"Shift-JIS 0x5C trail bytes", "[S]\nK=\x95\x5c\x8e\xa6\x83\x5c\n", "S", "K", "表示ソ"},
    {"Shift-JIS ']' trail byte", "[\x83\x5d\x81\x5b\x83\x93]\nK=1\n", "ゾーン", "K", "1"},
    {"CP932-only character", "[S]\nK=\x87\x40\n", "S", "K", "①"},
    {"Shift-JIS key name", "[S]\n\x8f\x91\x8d\x9e\x82\xdd=1\n", "S", "書込み", "1"},
    {"NUL ends the value", "[S]\nK=flash.hex\0junk\nL=2\n"s, "S", "K", "flash.hex"},
    {"NUL ends a quoted value", "[S]\nK=\"a b\0c\"\n"s, "S", "K", "\"a b"},
    {"NUL at the value's start", "[S]\nK=\0/dev/ttyS0\n"s, "S", "K", ""},
    {"NUL in a Shift-JIS value", "[S]\nK=\x95\x5c\0\x8e\xa6\n"s, "S", "K", "表"},
    {"UTF-16 little-endian", Utf16(u"[S]\r\nK=日本語\r\n", false), "S", "K", "日本語"},
    {"UTF-16 big-endian", Utf16(u"[S]\nK=ｶﾅ①\n", true), "S", "K", "ｶﾅ①"},
    {"UTF-16 section and key names", Utf16(u"[表示]\r\n書込み = 1\r\n", false), "表示", "書込み", "1"},
    {"UTF-16 beyond the basic plane", Utf16(u"[S]\nK=a\U0001F600b\n", false), "S", "K", "a\U0001F600b"},
    {"UTF-16 NUL ends the value", Utf16(u"[S]\nK=ab\0cd\n"s, false), "S", "K", "ab"},
};

TEST(IniLookup, Cases) {
    for (const auto& c : kLookups) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IniFile::Parse(c.text).Get(c.section, c.key), c.expected);
    }
}

// Three outcomes must stay apart: a missing or blank value gives def, text without leading digits
// gives 0, and digits give their number up to the first character that does not fit.
struct IntCase {
    const char* name;
    const char* line; // the key line under [S], or nullptr for no key at all
    int def;
    int expected;
};

// The default is 7 in every row and no parsed number equals it, so a 7 can only come from the
// default. Values are reduced to 32 bits and read as signed: 4294967297 is 2^32 + 1 and gives 1,
// and 0xFFFFFFFF gives -1.
const IntCase kInts[] = {
    {"missing", nullptr, 7, 7},
    {"empty", "K=", 7, 7},
    {"blank", "K=   ", 7, 7},
    {"decimal", "K=12", 7, 12},
    {"plus sign", "K=+4", 7, 4},
    {"minus", "K=-3", 7, -3},
    {"hex colour", "K=0xFF0000", 7, 0xFF0000},
    {"hex upper X lower digits", "K=0Xff", 7, 255},
    {"negative hex", "K=-0x10", 7, -16},
    {"stops at first other", "K=12abc", 7, 12},
    {"hex stops at first other", "K=0x1G", 7, 1},
    {"not a number", "K=abc", 7, 0},
    {"bare 0x", "K=0x", 7, 0},
    {"sign only", "K=-", 7, 0},
    {"quoted", "K=\"0x10\"", 7, 16},
    {"wraps at 32 bits", "K=0xFFFFFFFF", 7, -1},
    {"decimal wraps", "K=4294967297", 7, 1},
    {"blank after quote", "K=\" 5\"", 7, 5},
};

TEST(IniGetInt, Cases) {
    for (const auto& c : kInts) {
        SCOPED_TRACE(c.name);
        // A null line must not be added to a std::string, so it becomes a blank line under [S]:
        // the section exists and only the key is missing.
        const std::string text = std::string("[S]\n") + (c.line ? c.line : "") + "\n";
        EXPECT_EQ(IniFile::Parse(text).GetInt("S", "K", c.def), c.expected);
    }
}

struct CutCase {
    const char* name;
    const char* value; // nullptr: key missing, the default is cut
    // Counts a terminating NUL, so at most bufferSize - 1 bytes of text remain. Size 0 must give
    // an empty string too, not wrap around to a huge limit.
    size_t bufferSize;
    std::string expected;
};

// For "ab日本" and size 7, six bytes are available: "ab日" takes 2 + 3 = 5 and the next character
// would need 8, so it goes entirely. Shift-JIS is measured before conversion: size 5 leaves four
// bytes, which is two kanji, although the expected UTF-8 text is six bytes long.
const CutCase kCuts[] = {
    {"fits exactly", "abcd", 5, "abcd"},
    {"one byte over", "abcde", 5, "abcd"},
    {"buffer of one", "abc", 1, ""},
    {"buffer of none", "abc", 0, ""},
    {"cut lands on a boundary", "ab日本", 6, "ab日"},
    {"cut inside a character drops it", "ab日本", 7, "ab日"},
    {"cut after a character's first byte", "ab日本", 4, "ab"},
    {"four-byte character dropped whole", "a😀", 4, "a"},
    {"default is cut too", nullptr, 4, "def"},
    // Shift-JIS files are cut by their own bytes (two per kanji, one per half-width kana).
    {"Shift-JIS cut by its own bytes", "\x93\xfa\x96\x7b\x8c\xea", 5, "日本"},
    {"Shift-JIS fits exactly", "\x93\xfa\x96\x7b\x8c\xea", 7, "日本語"},
    {"Shift-JIS cut inside a character drops it", "a\x93\xfa\x96\x7b", 5, "a日"},
    {"Shift-JIS half-width kana", "\xb6\xc5\xb6\xc5", 4, "ｶﾅｶ"},
    {"Shift-JIS 0x5C trail byte is no character", "\x95\x5c\x8e\xa6", 2, ""},
};

TEST(IniGetString, CutsToBufferOnCharacterBoundary) {
    for (const auto& c : kCuts) {
        SCOPED_TRACE(c.name);
        // The value's raw bytes go into the text unchanged, so a Shift-JIS row makes the whole
        // text Shift-JIS. Parse is told no encoding and has to find it from the bytes.
        const std::string text = c.value ? std::string("[S]\nK=") + c.value + "\n" : "[S]\n";
        EXPECT_EQ(IniFile::Parse(text).GetString("S", "K", "default", c.bufferSize), c.expected);
    }
}

TEST(IniGetString, PresentEmptyValueIsNotTheDefault) {
    // The size of 64 is far more than either result needs, so cutting plays no part here.
    EXPECT_EQ(IniFile::Parse("[S]\nK=\n").GetString("S", "K", "default", 64), "");
    EXPECT_EQ(IniFile::Parse("[S]\n").GetString("S", "K", "default", 64), "default");
}

TEST(IniSection, KeysInFileOrderFirstOfEachKept) {
    // "Com3" repeats "COM3" in another case, so its value is dropped and the first spelling stays.
    // Quotes are removed as in a single lookup, and the list ends at [X].
    const auto keys =
        IniFile::Parse("[PORTS]\nCOM3=/dev/a\ncom1 = '/dev/b'\nCom3=/dev/c\n;COM4=x\n[X]\nCOM5=y\n")
            .Section("ports");
    using KV = std::pair<std::string, std::string>;
    // Comparing whole vectors checks the order as well; sorting without regard to case would put
    // com1 first.
    EXPECT_EQ(keys, (std::vector<KV>{{"COM3", "/dev/a"}, {"com1", "/dev/b"}}));
    EXPECT_TRUE(IniFile::Parse("[X]\nA=1\n").Section("PORTS").empty());
}

// A FIFO, even one nobody writes to, or a device reads as a missing file, at once.
TEST(IniLoad, NonRegularFilesReadAsEmptyWithoutBlocking) {
    TempDir dir;
    // Without the FIFO the path would merely be missing, and the test would pass without having
    // tried a blocking open.
    ASSERT_EQ(mkfifo((dir / "fifo.ini").c_str(), 0644), 0);
    // The three fail differently if read like plain files: opening a FIFO for reading waits for a
    // writer, /dev/zero never ends, and /dev/null ends at once.
    for (const std::string& path : {dir / "fifo.ini", "/dev/zero"s, "/dev/null"s}) {
        SCOPED_TRACE(path);
        // The load runs in a child process so that the alarm ends only the child, not the whole
        // test program. The result comes back as the exit status, since a failed EXPECT in the
        // child would not be counted in the parent.
        const int status = RunInChild([&] {
            alarm(10); // a blocked open ends the child with SIGALRM
            return IniFile::Load(path).Section("S").empty() ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << (status == 128 + SIGALRM ? "blocked in open" : "");
    }
}

TEST(IniLoad, ReadsFileAndTreatsMissingOrDirectoryAsEmpty) {
    TempDir dir;
    // The second byte of the first character is 0x5C, a backslash in ASCII, so this also checks
    // that bytes from disk are decoded as the in-memory ones are.
    WriteFile(dir / "a.ini", "[S]\r\nK=\x95\x5c\x8e\xa6\r\n");
    EXPECT_EQ(IniFile::Load(dir / "a.ini").Get("S", "K"), "表示");
    EXPECT_EQ(IniFile::Load(dir / "missing.ini").Get("S", "K"), std::nullopt);
    // On Linux a directory can be opened for reading and only the read fails, so a successful open
    // alone does not prove there is text.
    EXPECT_EQ(IniFile::Load(dir.Path()).Get("S", "K"), std::nullopt);
}
} // namespace
