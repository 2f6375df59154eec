// One walk decides whether another user could replace what the program keeps in a
// folder: for the records folder (nobody else may write the last folder at all) and
// for the folder of temporary files (a sticky last folder, as /tmp, is fine), each
// caller with its own words.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "directories.h"
#include "safe_path.h"
#include "temp_dir.h"

namespace {

struct TrustCase {
    const char* name;
    mode_t way, last; // the modes of a folder on the way and of the last folder
    bool otherOwner;  // the folder on the way belongs to another user (as root only)
    bool lastMissing; // the last folder is not there yet
    // The folder at fault ("" none, "way" or "last") for the records' rule and for
    // the temporary files' rule.
    const char* records;
    const char* temporary;
};

// clang-format off
const TrustCase kTrust[] = {
    {"both private",               0700,  0700,  false, false, "",    ""},
    {"the last writable by all",   0700,  0777,  false, false, "last", "last"},
    {"the last sticky",            0700,  01777, false, false, "last", ""},
    {"the last writable by group", 0700,  0770,  false, false, "last", "last"},
    {"one on the way writable",    0777,  0700,  false, false, "way",  "way"},
    {"one on the way sticky",      01777, 0700,  false, false, "",     ""},
    {"one on the way another's",   0755,  0700,  true,  false, "way",  "way"},
    {"the last not there yet",     0700,  0700,  false, true,  "",     "missing"},
};
// clang-format on

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

TEST(FolderTrust, OneWalkWithTheLastFolderAsEachCallerAllows) {
    for (const TrustCase& c : kTrust) {
        SCOPED_TRACE(c.name);
        if (c.otherOwner && geteuid() != 0) {
            std::printf("skipped '%s': only root can give a folder to another user\n", c.name);
            continue;
        }
        TempDir dir;
        ASSERT_EQ(chmod(dir.Path().c_str(), 0700), 0);
        const std::string way = dir / "way", last = dir / "way/last";
        ASSERT_EQ(mkdir(way.c_str(), 0700), 0);
        if (!c.lastMissing) {
            ASSERT_EQ(mkdir(last.c_str(), 0700), 0);
            ASSERT_EQ(chmod(last.c_str(), c.last), 0);
        }
        ASSERT_EQ(chmod(way.c_str(), c.way), 0);
        if (c.otherOwner) {
            ASSERT_EQ(chown(way.c_str(), 65534, 65534), 0);
        }
        const std::string records = *c.records == '\0' ? "" : std::string(c.records) == "way" ? way : last;
        const mode_t recordsMode = records == way ? c.way : c.last;

        std::string real;
        const PlaceProblem p = FolderPlaceProblem(last, LastFolder::Private, &real);
        EXPECT_EQ(p.path, records) << p.reason;
        if (!records.empty()) {
            EXPECT_EQ(p.last, records == last);
            EXPECT_EQ(p.reason, c.otherOwner ? "is owned by another user (uid 65534)"
                                             : "may be written by other users (mode " + ModeText(recordsMode) + ")");
        } else {
            EXPECT_EQ(real, last);
        }

        std::string expected;
        const std::string temporary = c.temporary;
        if (temporary == "missing")
            expected = last + ": No such file or directory";
        else if (!temporary.empty())
            expected = (temporary == "way" ? way : last) +
                       (c.otherOwner ? " belongs to another user (uid 65534)"
                                     : " may be written by other users (mode " +
                                           ModeText(temporary == "way" ? c.way : c.last) + ")");
        const Result<std::string> trusted = TrustedFolder(last);
        EXPECT_EQ(trusted.Reason(), expected);
        EXPECT_EQ(trusted ? *trusted : std::string(), expected.empty() ? last : "");
    }
}

} // namespace
