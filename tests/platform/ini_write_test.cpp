// Writing one key: only its line changes, every other byte stays; the file is
// replaced whole or not at all.
#include "ini.h"
#include "temp_dir.h"
#include "utf16.h"

#include <gtest/gtest.h>

#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
struct EditCase {
    const char* name;
    std::optional<std::string> before; // nullopt: no file yet
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

// "ＣＯＭポート" and "表示" in Shift-JIS; "①" exists only in CP932.
const std::string kSjisComment = ";\x82\x62\x82\x6e\x82\x6c\x83\x7c\x81\x5b\x83\x67";
const std::string kSjisValue = "\x95\x5c\x8e\xa6";

const EditCase kEdits[] = {
    {"creates a missing file", std::nullopt, "SYSTEM", "PORT", "3", "[SYSTEM]\nPORT=3\n"},
    {"fills an empty file", "", "SYSTEM", "PORT", "3", "[SYSTEM]\nPORT=3\n"},
    {"changes only the value", "; c\n[SYSTEM]\nFLASH_OP=-x\nPORT=1\nEEPROM_OP=-y\n[FILE]\nA=b\n", "SYSTEM",
     "PORT", "12", "; c\n[SYSTEM]\nFLASH_OP=-x\nPORT=12\nEEPROM_OP=-y\n[FILE]\nA=b\n"},
    {"keeps CRLF", "[SYSTEM]\r\nPORT=1\r\nX=2\r\n", "SYSTEM", "PORT", "4", "[SYSTEM]\r\nPORT=4\r\nX=2\r\n"},
    {"keeps each line's own end", "[SYSTEM]\nPORT=1\r\nX=2\n", "SYSTEM", "PORT", "4",
     "[SYSTEM]\nPORT=4\r\nX=2\n"},
    {"keeps the key as written", "[system]\n  port =  1\n", "SYSTEM", "PORT", "4", "[system]\n  port =  4\n"},
    {"drops the old quotes", "[SYSTEM]\nPORT=\"1\"\n", "SYSTEM", "PORT", "4", "[SYSTEM]\nPORT=4\n"},
    {"empty value", "[SYSTEM]\nPORT=\nX=1\n", "SYSTEM", "PORT", "4", "[SYSTEM]\nPORT=4\nX=1\n"},
    {"no final line end", "[SYSTEM]\nPORT=1", "SYSTEM", "PORT", "4", "[SYSTEM]\nPORT=4"},
    {"first of two keys", "[SYSTEM]\nPORT=1\nPORT=2\n", "SYSTEM", "PORT", "4", "[SYSTEM]\nPORT=4\nPORT=2\n"},
    {"comment is not the key", "[SYSTEM]\n;PORT=1\nX=1\n", "SYSTEM", "PORT", "4",
     "[SYSTEM]\n;PORT=1\nX=1\nPORT=4\n"},
    {"same key in another section", "[DISPLAY]\nPORT=1\n[SYSTEM]\nX=1\n", "SYSTEM", "PORT", "4",
     "[DISPLAY]\nPORT=1\n[SYSTEM]\nX=1\nPORT=4\n"},
    {"adds after the section's last key", "[SYSTEM]\nX=1\n\n; display\n[DISPLAY]\nY=2\n", "SYSTEM", "PORT",
     "4", "[SYSTEM]\nX=1\nPORT=4\n\n; display\n[DISPLAY]\nY=2\n"},
    {"adds under a bare header", "[SYSTEM]\r\n[FILE]\r\n", "SYSTEM", "PORT", "4",
     "[SYSTEM]\r\nPORT=4\r\n[FILE]\r\n"},
    {"adds at the end without final line end", "[SYSTEM]\nX=1", "SYSTEM", "PORT", "4",
     "[SYSTEM]\nX=1\nPORT=4\n"},
    {"adds to the first of two sections", "[SYSTEM]\nX=1\n[SYSTEM]\nPORT=2\n", "SYSTEM", "PORT", "4",
     "[SYSTEM]\nX=1\nPORT=4\n[SYSTEM]\nPORT=2\n"},
    {"adds the section in the file's CRLF", "[FILE]\r\nA=b\r\n", "SYSTEM", "PORT", "4",
     "[FILE]\r\nA=b\r\n\r\n[SYSTEM]\r\nPORT=4\r\n"},
    {"adds the section after a blank line", "[FILE]\nA=b\n\n", "SYSTEM", "PORT", "4",
     "[FILE]\nA=b\n\n[SYSTEM]\nPORT=4\n"},
    {"adds the section without final line end", "[FILE]\nA=b", "SYSTEM", "PORT", "4",
     "[FILE]\nA=b\n\n[SYSTEM]\nPORT=4\n"},
    {"keeps the byte-order mark", "\xEF\xBB\xBF[SYSTEM]\nPORT=1\nOEM=日本\n", "SYSTEM", "PORT", "4",
     "\xEF\xBB\xBF[SYSTEM]\nPORT=4\nOEM=日本\n"},
    {"keeps Shift-JIS bytes",
     kSjisComment + "\r\n[SYSTEM]\r\nPORT=1\r\n[DISPLAY]\r\nOEM=" + kSjisValue + "\r\n", "SYSTEM", "PORT",
     "10", kSjisComment + "\r\n[SYSTEM]\r\nPORT=10\r\n[DISPLAY]\r\nOEM=" + kSjisValue + "\r\n"},
    {"writes Shift-JIS into a Shift-JIS file", "[DISPLAY]\r\nOEM=" + kSjisValue + "\r\n", "DISPLAY", "VER",
     "①表示", "[DISPLAY]\r\nOEM=" + kSjisValue + "\r\nVER=\x87\x40" + kSjisValue + "\r\n"},
    {"UTF-16 little-endian file", Utf16(u"; 設定\r\n[SYSTEM]\r\nPORT=1\r\n", false), "SYSTEM", "PORT", "12",
     Utf16(u"; 設定\r\n[SYSTEM]\r\nPORT=12\r\n", false)},
    {"UTF-16 big-endian file", Utf16(u"[DISPLAY]\nOEM=表示\n", true), "SYSTEM", "PORT", "3",
     Utf16(u"[DISPLAY]\nOEM=表示\n\n[SYSTEM]\nPORT=3\n", true)},
    {"UTF-16 file gets a new key in UTF-16", Utf16(u"[SYSTEM]\r\nX=\U0001F600\r\n", false), "SYSTEM", "PORT",
     "4", Utf16(u"[SYSTEM]\r\nX=\U0001F600\r\nPORT=4\r\n", false)},
};

TEST(IniWriteString, ChangesOnlyTheKeyLine) {
    for (const auto& c : kEdits) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "KZBWriter.ini";
        if (c.before)
            WriteFile(path, *c.before);
        EXPECT_TRUE(IniWriteString(path, c.section, c.key, c.value));
        EXPECT_EQ(ReadFile(path), c.after);
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"KZBWriter.ini"}) << "temporary file left behind";
    }
}

// UTF-16 that would not come back byte for byte (a lone surrogate, an odd length)
// is never rewritten: the file keeps one encoding.
TEST(IniWriteString, FileItCannotWriteBackFaithfullyIsLeftAlone) {
    const std::string files[] = {
        Utf16(u"[SYSTEM]\r\nPORT=1\r\nX=", false) + std::string("\x00\xD8", 2) + Utf16(u"\r\n", false).substr(2),
        Utf16(u"[SYSTEM]\r\nPORT=1\r\n", true) + "\x0A",
    };
    for (const std::string& before : files) {
        TempDir dir;
        const std::string path = dir / "KZBWriter.ini";
        WriteFile(path, before);
        EXPECT_FALSE(IniWriteString(path, "SYSTEM", "PORT", "5"));
        EXPECT_EQ(ReadFile(path), before);
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"KZBWriter.ini"});
    }
}

TEST(IniWriteString, WrittenValueReadsBack) {
    TempDir dir;
    const std::string path = dir / "a.ini";
    WriteFile(path, "[SYSTEM]\r\nPORT=1\r\n[DISPLAY]\r\nOEM=" + kSjisValue + "\r\n");
    ASSERT_TRUE(IniWriteString(path, "system", "port", "7"));
    ASSERT_TRUE(IniWriteString(path, "PORTS", "COM3", "/dev/ttyUSB0"));
    const IniFile ini = IniFile::Load(path);
    EXPECT_EQ(ini.GetInt("SYSTEM", "PORT", 0), 7);
    EXPECT_EQ(ini.Get("PORTS", "COM3"), "/dev/ttyUSB0");
    EXPECT_EQ(ini.Get("DISPLAY", "OEM"), "表示");
}

TEST(IniWriteString, KeepsPermissionBitsAndFollowsSymlinks) {
    TempDir dir;
    const std::string path = dir / "real.ini";
    WriteFile(path, "[SYSTEM]\nPORT=1\n");
    chmod(path.c_str(), 0640);
    ASSERT_EQ(symlink("real.ini", (dir / "link.ini").c_str()), 0);
    ASSERT_TRUE(IniWriteString(dir / "link.ini", "SYSTEM", "PORT", "2"));
    struct stat st;
    ASSERT_EQ(lstat((dir / "link.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(path), "[SYSTEM]\nPORT=2\n");
}

// A link whose target is not there yet stays a link; the target is made through it.
TEST(IniWriteString, LinkToAMissingFileGetsItsTarget) {
    TempDir dir;
    ASSERT_EQ(symlink("real.ini", (dir / "link.ini").c_str()), 0);
    ASSERT_TRUE(IniWriteString(dir / "link.ini", "SYSTEM", "PORT", "2"));
    struct stat st;
    ASSERT_EQ(lstat((dir / "link.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(dir / "real.ini"), "[SYSTEM]\nPORT=2\n");
}

TEST(IniWriteString, NewFileGetsModeFromUmask) {
    TempDir dir;
    const mode_t old = umask(027);
    const bool written = IniWriteString(dir / "new.ini", "SYSTEM", "PORT", "2");
    umask(old);
    ASSERT_TRUE(written);
    struct stat st;
    ASSERT_EQ(stat((dir / "new.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u); // not mkstemp's 0600
}

// Paths that cannot be written, whoever runs the test (root included).
TEST(IniWriteString, UnwritablePathsFailAndLeaveNothing) {
    TempDir dir;
    WriteFile(dir / "plain", "not a directory");
    ASSERT_EQ(mkdir((dir / "subdir").c_str(), 0755), 0);
    const std::string paths[] = {
        dir / "missing-dir/KZBWriter.ini", // directory does not exist
        dir / "plain/KZBWriter.ini",       // a file stands where the directory should be
        dir / "subdir",                    // the settings path is a directory
        "/proc/KZBWriter.ini",             // no new files in /proc, even for root
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(IniWriteString(path, "SYSTEM", "PORT", "3"));
    }
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"plain", "subdir"}));
    EXPECT_EQ(ReadFile(dir / "plain"), "not a directory");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "subdir"));
}

// Runs fn as an unprivileged user (nobody) when the test runs as root, where
// permission bits would not stop a write. 77 means the switch was impossible.
template <typename Fn> int RunUnprivileged(Fn fn) {
    return RunInChild([&] {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            return 77;
        return fn();
    });
}

struct stat StatOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
}

// Where a temporary file cannot be made beside the settings file, or a rename would
// split hard links or give the file a new owner, the file is rewritten in place:
// same inode, same mode, owner and group. A read-only file is left alone.
TEST(IniWriteString, RewritesInPlaceWhereARenameWouldNotDo) {
    const std::string before = "; keep\r\n[SYSTEM]\r\nPORT=1\r\n";
    const std::string after = "; keep\r\n[SYSTEM]\r\nPORT=15\r\n";
    struct Case {
        const char* name;
        mode_t dirMode, fileMode;
        bool hardLink;   // a second name for the file beside it
        bool rootOwned;  // the file belongs to root while nobody writes it
        bool written;
    } const cases[] = {
        {"read-only file in a writable directory", 0777, 0444, false, false, false},
        {"writable file in a read-only directory", 0555, 0666, false, false, true},
        {"file with a second hard link", 0777, 0640, true, false, true},
        {"other user's file in a writable directory", 0777, 0666, false, true, true},
        {"other user's file in a read-only directory", 0555, 0666, false, true, true},
    };
    const bool root = geteuid() == 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rootOwned && !root)
            continue; // only root can hand a file to another user
        TempDir dir;
        const std::string path = dir / "KZBWriter.ini";
        WriteFile(path, before);
        if (c.hardLink) {
            ASSERT_EQ(link(path.c_str(), (dir / "other-name.ini").c_str()), 0);
        }
        if (root && !c.rootOwned) {
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        }
        chmod(path.c_str(), c.fileMode);
        chmod(dir.Path().c_str(), c.dirMode);
        const struct stat old = StatOf(path);
        const int status =
            RunUnprivileged([&] { return IniWriteString(path, "SYSTEM", "PORT", "15") ? 1 : 0; });
        chmod(dir.Path().c_str(), 0755);
        if (status == 77)
            GTEST_SKIP() << "cannot drop root privileges here";
        EXPECT_EQ(status, c.written ? 1 : 0);
        EXPECT_EQ(ReadFile(path), c.written ? after : before);
        const struct stat now = StatOf(path);
        EXPECT_EQ(now.st_ino, old.st_ino) << "the file was replaced";
        EXPECT_EQ(now.st_mode, old.st_mode);
        EXPECT_EQ(now.st_uid, old.st_uid);
        EXPECT_EQ(now.st_gid, old.st_gid);
        if (c.hardLink) {
            EXPECT_EQ(ReadFile(dir / "other-name.ini"), after) << "the links were split";
        }
        EXPECT_EQ(dir.Entries().size(), c.hardLink ? 2u : 1u) << "temporary file left behind";
    }
}

// A shorter text in place leaves no tail of the old one; a longer one extends it.
TEST(IniWriteString, InPlaceRewriteFitsTheNewLength) {
    for (const char* value : {"3", "123456789"}) {
        SCOPED_TRACE(value);
        TempDir dir;
        const std::string path = dir / "a.ini";
        WriteFile(path, "[SYSTEM]\nPORT=1234\n[X]\nY=1\n");
        ASSERT_EQ(link(path.c_str(), (dir / "b.ini").c_str()), 0);
        ASSERT_TRUE(IniWriteString(path, "SYSTEM", "PORT", value));
        EXPECT_EQ(ReadFile(dir / "b.ini"), "[SYSTEM]\nPORT=" + std::string(value) + "\n[X]\nY=1\n");
    }
}

// A FIFO or a device is no settings file: nothing is written and nothing blocks.
TEST(IniWriteString, NonRegularFileIsLeftAloneWithoutBlocking) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo.ini").c_str(), 0644), 0);
    ASSERT_EQ(symlink("fifo.ini", (dir / "link.ini").c_str()), 0);
    for (const std::string& path : {dir / "fifo.ini", dir / "link.ini", std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        const int status = RunInChild([&] {
            alarm(10); // a blocked open ends the child with SIGALRM
            return IniWriteString(path, "SYSTEM", "PORT", "3") ? 1 : 0;
        });
        EXPECT_EQ(status, 0) << (status == 128 + SIGALRM ? "blocked in open" : "");
    }
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"fifo.ini", "link.ini"}));
}

// A write that fails after the temporary file exists (file size limit reached) must
// remove it and keep the old file.
TEST(IniWriteString, FailedWriteRemovesTemporaryFile) {
    TempDir dir;
    const std::string path = dir / "KZBWriter.ini";
    const std::string before = "[SYSTEM]\nPORT=1\n" + std::string(100, ';') + "\n";
    WriteFile(path, before);
    const int status = RunInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16, 16}; // bytes
        setrlimit(RLIMIT_FSIZE, &limit);
        return IniWriteString(path, "SYSTEM", "PORT", "5") ? 1 : 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"KZBWriter.ini"});
}
} // namespace
