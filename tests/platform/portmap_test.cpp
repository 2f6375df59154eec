// "COMn" names to serial devices: the default table, [PORTS] overrides, odd names.
#include "portmap.h"

#include <gtest/gtest.h>

namespace {
// Checks the mapping from port names to device paths with tables of name and expected device,
// where an empty device means that the name leads nowhere. The first test asks an untouched map,
// the second sets overrides, reads them back by name and by number and then clears them, and the
// third checks the number parsing alone.
struct NameCase {
    const char* name;
    const char* device;
};

// Numbering restarts with each device family: COM5 is ttyUSB0 and COM9 is ttyACM0. A leading zero
// is accepted, a blank on either side is not, and a text that starts with a slash comes back
// unchanged.
const NameCase kDefaults[] = {
    {"COM1", "/dev/ttyS0"},
    {"COM4", "/dev/ttyS3"},
    {"COM5", "/dev/ttyUSB0"},
    {"COM8", "/dev/ttyUSB3"},
    {"COM9", "/dev/ttyACM0"},
    {"COM10", "/dev/ttyACM1"},
    {"COM11", ""},
    {"COM127", ""},
    {"COM128", ""},
    {"COM0", ""},
    {"com3", "/dev/ttyS2"},
    {"Com5", "/dev/ttyUSB0"},
    {"COM03", "/dev/ttyS2"},
    {"/dev/pts/7", "/dev/pts/7"},
    {"/x", "/x"},
    {"COM", ""},
    {"COM-1", ""},
    {"COM1 ", ""},
    {" COM1", ""},
    {"COMX", ""},
    {"LPT1", ""},
    {"", ""},
    {"COM1000", ""},
    {"dev/ttyS0", ""},
};

TEST(PortMap, DefaultTableAndNameForms) {
    const PortMap map;
    for (const auto& c : kDefaults) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(map.DevicePath(std::string_view(c.name)), c.device);
    }
}

TEST(PortMap, OverridesWinAndReachBeyondTen) {
    PortMap map;
    map.Set(3, "/dev/ttyUSB0");
    map.Set(12, "/dev/pts/4");
    const NameCase cases[] = {
        {"COM3", "/dev/ttyUSB0"},
        {"com3", "/dev/ttyUSB0"},
        {"COM12", "/dev/pts/4"},
        {"COM2", "/dev/ttyS1"},
        {"COM13", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(map.DevicePath(std::string_view(c.name)), c.device);
    }
    EXPECT_EQ(map.DevicePath(3), "/dev/ttyUSB0");
    map.Clear();
    // Port 3 falls back to the default table, while 12 has no default and becomes empty.
    EXPECT_EQ(map.DevicePath(3), "/dev/ttyS2");
    EXPECT_EQ(map.DevicePath(12), "");
}

TEST(PortMap, ComNumber) {
    // 128 parses although it has no default device. A result of 0 stands for a bad name and for
    // COM0 alike.
    const std::pair<const char*, int> cases[] = {
        {"COM1", 1}, {"com127", 127}, {"COM128", 128}, {"COM0", 0}, {"COM", 0}, {"COM1a", 0}, {"XCOM1", 0},
    };
    for (const auto& [name, number] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(PortMap::ComNumber(name), number);
    }
}
} // namespace
