// The avrdude version for the records, read from what avrdude prints.
#include <gtest/gtest.h>

#include <cstdio>

#include "avrdude_version.h"
#include "script_dir.h"

namespace {

TEST(AvrdudeVersion, ReadFromItsUsageOrItsVerboseHeader) {
    const struct {
        const char* text;
        const char* version;
    } cases[] = {
        {"  -?                         Display this usage\n\navrdude version 7.1, URL: <https://github.com/avrdudes/avrdude>\n",
         "7.1"},
        {"\navrdude: Version 6.3-20171130\n         Copyright ...\n", "6.3-20171130"},
        {"avrdude version 7.2-20230720 (d7fa7b3e), URL: <https://github.com/avrdudes/avrdude>\n", "7.2-20230720"},
        {"Usage: avrdude [options]\n", ""},
        {"Version 6.4-x.\navrdude version 7.1\n", "6.4-x"},
        {"avrdude version 8, URL", "8"},
        {"avrdude version x.1\n", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VersionInAvrdudeText(c.text), c.version) << c.text;
}

// An avrdude stand-in that tells the version given.
void InstallAvrdude(const ScriptDir& dir, const std::string& version) {
    const std::string next = dir.WriteScript("next-avrdude", "echo 'Usage: avrdude [options]'\n"
                                                           "echo 'avrdude version " + version + ", URL: <x>'");
    std::rename(next.c_str(), (dir / "avrdude").c_str());
}

// avrdude replaced between two writes of one process (a window open while the
// package is upgraded): each write's record names the avrdude it ran with, whether
// the question was put as the write started or only when its record is made.
TEST(AvrdudeVersion, AskedAgainForEachWrite) {
    ScriptDir dir;
    PathGuard path(dir.Path());
    InstallAvrdude(dir, "7.1");
    StartAvrdudeVersion();
    EXPECT_EQ(AvrdudeVersion(), "7.1");
    InstallAvrdude(dir, "7.2");
    StartAvrdudeVersion();
    EXPECT_EQ(AvrdudeVersion(), "7.2") << "the second write ran the new avrdude";
    InstallAvrdude(dir, "8.0");
    EXPECT_EQ(AvrdudeVersion(), "8.0") << "asked at the end when it was not asked at the start";
}

} // namespace
