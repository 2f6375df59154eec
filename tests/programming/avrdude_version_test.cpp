// The avrdude version for the records, read from what avrdude prints.
#include <gtest/gtest.h>

#include "avrdude_version.h"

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
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VersionInAvrdudeText(c.text), c.version) << c.text;
}

} // namespace
