// Batch runs that fail: the exit status, the printed message, and a working folder
// (settings file included) that is byte for byte as it was.
#include "batch_fixture.h"

namespace {

using namespace batchtest;

// Placeholders in the texts: {work} the working folder, {board} the simulated
// board's link in it.
struct FailureCase {
    const char* name;
    const char* simMode;  // nullptr: no board
    const char* iniFirst; // put before kIniWithImages (a key's first value wins); nullptr: no settings file
    std::vector<std::string> args; // after --batch
    int exitStatus;
    const char* expected;   // a piece of standard output
    bool emptyPath = false; // PATH leads to an empty folder: no avrdude
    bool holdPort = false;  // the test holds the board's port while the program runs
};

// The first [FILE] section is the one read, so a case's own comes before the images'.
// clang-format off
const FailureCase kFailures[] = {
    {"DeadBoard", "dead", "[PORTS]\r\nCOM1={board}\r\n", {}, 5, "\nError!!: Connect Error!!\n"},
    {"BoardWithoutLoader", "no-loader", "[PORTS]\r\nCOM1={board}\r\n", {}, 5, "\nError!!: Connect Error!!\n"},
    {"GarbageOnTheLine", "garbage", "", {"--device", "{board}"}, 5, "\nError!!: Connect Error!!\n"},
    {"AvrdudeMissing", "normal", "[PORTS]\r\nCOM1={board}\r\n", {}, 6, "\nERROR!!: Write Error!!\n", true},
    {"FlashImageMissing", "normal", "[FILE]\r\nFLUSH_FILE=absent.hex\r\n", {"--device", "{board}"}, 3,
     "Error!!: File Error:[absent.hex]\n"},
    {"EepromImageMissing", "normal", "[FILE]\r\nFLUSH_FILE=new-flash.hex\r\nEEPROM_FILE=absent.eep\r\n",
     {"--device", "{board}"}, 3, "Error!!: File Error:[absent.eep]\n"},
    // No KZBWriter.ini: the defaults hold, and the default image names are not here.
    {"NoSettingsFile", nullptr, nullptr, {}, 3, "Error!!: File Error:[kzb7_flush_20070412_1.hex]\n"},
    // A folder given as the settings file reads as an empty file.
    {"SettingsFileIsAFolder", nullptr, "", {"--ini", "{work}/folder.ini"}, 3,
     "Error!!: File Error:[kzb7_flush_20070412_1.hex]\n"},
    {"MappedDeviceMissing", nullptr, "[PORTS]\r\nCOM1={work}/no-board\r\n", {}, 4,
     "Error!!: COM Port Open error!!\nCOM1 ({work}/no-board): no such device: is the board's cable plugged in?\n"},
    {"GivenDeviceMissing", nullptr, "", {"--port", "3", "--device", "{work}/no-board"}, 4,
     "Error!!: COM Port Open error!!\nCOM3 ({work}/no-board): no such device: is the board's cable plugged in?\n"},
    {"ComNumberWithoutDevice", nullptr, "", {"--port", "42"}, 4,
     "Error!!: COM Port Open error!!\nCOM42: no device is assigned to this COM number: add it to the [PORTS] section of "
     "KZBWriter.ini\n"},
    {"PortInUse", "normal", "", {"--device", "{board}"}, 4,
     "Error!!: COM Port Open error!!\nCOM1 ({board}): the port is in use by another program: close it and try again\n",
     false, true},
};
// clang-format on

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(BatchFailure, ExitStatusMessageAndUntouchedFolder) {
    const FailureCase& c = GetParam();
    if (c.simMode != nullptr && !HaveAvrdude())
        GTEST_SKIP() << "avrdude is not installed";
    Bench bench;
    ASSERT_TRUE(bench.MakeNewImages());
    std::filesystem::create_directory(bench.InWork("folder.ini"));
    const std::map<std::string, std::string> values{{"work", bench.Work()}, {"board", bench.InWork("board")}};

    SimProcess sim;
    if (c.simMode != nullptr) {
        ASSERT_TRUE(sim.Start({"--mode", c.simMode, "--link", bench.InWork("board")}, bench / "sim.err"));
    }
    if (c.iniFirst != nullptr)
        bench.WriteIni(Fill(c.iniFirst, values) + kIniWithImages);
    PortHandle held = c.holdPort ? OpenComPort(bench.InWork("board").c_str(), 115200, 8, NOPARITY) : nullptr;
    ASSERT_EQ(held != nullptr, c.holdPort);
    const auto before = Snapshot(bench.Work());

    Launch launch = Args({"--batch"});
    for (const std::string& arg : c.args)
        launch.args.push_back(Fill(arg, values));
    if (c.emptyPath) {
        // kzbwriter starts avrdude without a shell, so an empty folder is all PATH needs.
        std::filesystem::create_directory(bench / "empty-bin");
        launch.path = bench / "empty-bin";
    }
    const Outcome run = bench.Run(launch);
    CloseComPort(held);

    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(run.status, c.exitStatus) << run.out << run.err;
    EXPECT_NE(run.out.find(Fill(c.expected, values)), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("SUCCESS"), std::string::npos) << run.out;
    EXPECT_EQ(Snapshot(bench.Work()), before) << "the working folder changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A settings file that cannot be read counts as missing: the defaults hold. As root
// every file is readable, so there the program runs as "nobody" (uid 65534); the
// folders are opened up for that user, the settings file stays mode 000.
TEST(BatchUnreadableSettings, ModeZeroFileGivesDefaults) {
    Bench bench;
    ASSERT_TRUE(bench.MakeNewImages());
    // With its settings read, this file would make the program complain about
    // "other.eep" instead of the default flash image.
    const std::string ini = bench.WriteIni("[FILE]\r\nFLUSH_FILE=new-flash.hex\r\nEEPROM_FILE=other.eep\r\n");
    ASSERT_EQ(chmod(ini.c_str(), 0), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chmod(bench.Root().c_str(), 0755), 0);
        ASSERT_EQ(chmod(bench.Work().c_str(), 0755), 0);
    }
    const auto before = Snapshot(bench.Work());

    Launch launch = Args({"--batch"});
    launch.asNobody = root;
    const Outcome run = bench.Run(launch);

    ASSERT_TRUE(run.exited);
    ASSERT_NE(run.status, 126) << "could not start as nobody";
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_NE(run.out.find("Error!!: File Error:[kzb7_flush_20070412_1.hex]\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(Snapshot(bench.Work()), before) << "the working folder changed";
    struct stat st {};
    ASSERT_EQ(stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0u) << "the file's mode changed";
    chmod(ini.c_str(), 0644);
    EXPECT_EQ(ReadText(ini), "[FILE]\r\nFLUSH_FILE=new-flash.hex\r\nEEPROM_FILE=other.eep\r\n");
}

// Options the batch mode refuses: status 2 before anything touches the board.
TEST(BatchOptions, BadOptionsExitWithTwo) {
    struct Case {
        std::vector<std::string> args;
        const char* expected; // a piece of standard error
    };
    const Case cases[] = {
        {{"--port", "0"}, "--port takes a number from 1 to 127"},
        {{"--port", "128"}, "--port takes a number from 1 to 127"},
        {{"--port", "3x"}, "--port takes a number from 1 to 127"},
        {{"--port", ""}, "--port takes a number from 1 to 127"},
        {{"--port"}, "Try 'kzbwriter --help'"},
        {{"--flash-only", "--eeprom-only"}, "exclude each other"},
        {{"--eeprom-only", "--flash-only"}, "exclude each other"},
        {{"--bogus"}, "Try 'kzbwriter --help'"},
        {{"stray"}, "stray: No such file or directory"},
        {{"one", "two"}, "one PATH only: 'two' is one too many"},
    };
    Bench bench;
    ASSERT_TRUE(bench.MakeNewImages());
    bench.WriteIni(std::string(kIniWithImages) + "[PORTS]\r\nCOM1=" + bench.InWork("no-board") + "\r\n");
    const auto before = Snapshot(bench.Work());
    for (const Case& c : cases) {
        Launch launch = Args({"--batch"});
        launch.args.insert(launch.args.end(), c.args.begin(), c.args.end());
        const Outcome run = bench.Run(launch, 20000);
        const std::string shown = ::testing::PrintToString(c.args);
        ASSERT_TRUE(run.exited) << shown;
        EXPECT_EQ(run.status, 2) << shown << "\n" << run.out << run.err;
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << shown << "\n" << run.err;
        EXPECT_EQ(run.out, "") << shown << ": nothing starts before the options are good";
    }
    EXPECT_EQ(Snapshot(bench.Work()), before);
}

} // namespace
