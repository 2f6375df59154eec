// Batch runs that fail: the exit status, the printed message, and a working folder
// (settings file included) that is byte for byte as it was.
#include "batch_fixture.h"

#include <sys/socket.h>
#include <sys/un.h>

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
    const char* expected;   // a piece of standard error
    bool emptyPath = false; // PATH leads to an empty folder: no avrdude
    bool holdPort = false;  // the test holds the board's port while the program runs
    bool socket = false;    // a socket is made at {work}/socket
    const char* expectedOut = ""; // a piece of standard output
};

// The first [FILE] section is the one read, so a case's own comes before the images'.
// clang-format off
const FailureCase kFailures[] = {
    {"DeadBoard", "dead", "[PORTS]\r\nCOM1={board}\r\n", {}, 5, "kzbwriter: Error!!: Connect Error!!\n"},
    {"BoardWithoutLoader", "no-loader", "[PORTS]\r\nCOM1={board}\r\n", {}, 5, "kzbwriter: Error!!: Connect Error!!\n"},
    {"GarbageOnTheLine", "garbage", "", {"--device", "{board}"}, 5, "kzbwriter: Error!!: Connect Error!!\n"},
    {"AvrdudeMissing", "normal", "[PORTS]\r\nCOM1={board}\r\n", {}, 6, "kzbwriter: ERROR!!: Write Error!!\n", true, false,
     false, "  | kzbwriter: avrdude was not found (looked for in this program's folder and on PATH, never in the current "
     "folder). Install it with: sudo apt-get install avrdude\n"},
    {"FlashImageMissing", "normal", "[FILE]\r\nFLUSH_FILE=absent.hex\r\n", {"--device", "{board}"}, 3,
     "kzbwriter: Error!!: File Error:[absent.hex]\n"},
    {"EepromImageMissing", "normal", "[FILE]\r\nFLUSH_FILE=new-flash.hex\r\nEEPROM_FILE=absent.eep\r\n",
     {"--device", "{board}"}, 3, "kzbwriter: Error!!: File Error:[absent.eep]\n"},
    // No KZBWriter.ini: the defaults hold, and the default image names are not here.
    {"NoSettingsFile", nullptr, nullptr, {}, 3, "kzbwriter: Error!!: File Error:[kzb7_flush_20070412_1.hex]\n"},
    {"MappedDeviceMissing", nullptr, "[PORTS]\r\nCOM1={work}/no-board\r\n", {}, 4,
     "kzbwriter: Error!!: COM Port Open error!!\nCOM1 ({work}/no-board): no such device: is the board's cable plugged in?\n"},
    {"GivenDeviceMissing", nullptr, "", {"--port", "3", "--device", "{work}/no-board"}, 4,
     "kzbwriter: Error!!: COM Port Open error!!\nCOM3 ({work}/no-board): no such device: is the board's cable plugged in?\n"},
    {"ComNumberWithoutDevice", nullptr, "", {"--port", "42"}, 4,
     "kzbwriter: Error!!: COM Port Open error!!\nCOM42: no device is assigned to this COM number: add it to the [PORTS] section of "
     "KZBWriter.ini\n"},
    // A given device that is no serial line: no ioctl error text, no [PORTS] hint.
    {"DeviceIsAFile", nullptr, "", {"--device", "{work}/KZBWriter.ini"}, 4,
     "Error!!: COM Port Open error!!\nCOM1 ({work}/KZBWriter.ini): not a serial device\n"},
    {"DeviceIsDevNull", nullptr, "", {"--device", "/dev/null"}, 4,
     "Error!!: COM Port Open error!!\nCOM1 (/dev/null): not a serial device\n"},
    {"DeviceIsTheTerminal", nullptr, "", {"--port", "2", "--device", "/dev/tty"}, 4,
     "Error!!: COM Port Open error!!\nCOM2 (/dev/tty): not a serial device\n"},
    {"DeviceIsASocket", nullptr, "", {"--device", "{work}/socket"}, 4,
     "Error!!: COM Port Open error!!\nCOM1 ({work}/socket): not a serial device\n", false, false, true},
    {"PortInUse", "normal", "", {"--device", "{board}"}, 4,
     "kzbwriter: Error!!: COM Port Open error!!\nCOM1 ({board}): the port is in use by another program: close it and try again\n",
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
    const int sock = c.socket ? socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    if (c.socket) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", bench.InWork("socket").c_str());
        ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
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
    if (sock >= 0)
        close(sock);

    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(run.status, c.exitStatus) << run.out << run.err;
    EXPECT_NE(run.err.find(Fill(c.expected, values)), std::string::npos) << run.err;
    EXPECT_NE(run.out.find(c.expectedOut), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Error"), std::string::npos) << "messages go to standard error:\n" << run.out;
    EXPECT_EQ(run.err.find("SUCCESS"), std::string::npos) << run.err;
    EXPECT_EQ(Snapshot(bench.Work()), before) << "the working folder changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether line is want, where each "{sha}" in want stands for a SHA-256 in hex.
bool SameWithSha(const std::string& line, const std::string& want) {
    const size_t at = want.find("{sha}");
    if (at == std::string::npos)
        return line == want;
    const size_t rest = want.size() - at - 5;
    return line.size() == at + 64 + rest && line.compare(0, at, want, 0, at) == 0 &&
           line.find_first_not_of("0123456789abcdef", at) >= at + 64 &&
           SameWithSha(line.substr(at + 64), want.substr(at + 5));
}

// A run that read its settings and stopped before the board was touched still ends
// as every run does: the images it was to write, with their full paths (and
// SHA-256 where they could be read), then its summary.
TEST(BatchEndsWithItsSummary, AlsoWhenItStopsBeforeTheBoard) {
    struct Case {
        const char* name;
        std::string ini; // before kIniWithImages: its first section of a name wins
        std::vector<std::string> args;
        int status;
        std::vector<std::string> tail; // the last lines of standard output; {work} the folder, {sha} a SHA-256
    };
    const std::string images = "flash image: {work}/new-flash.hex (sha256 {sha})";
    const std::string eeprom = "eeprom image: {work}/new-eeprom.hex (sha256 {sha})";
    const std::string nothing = "summary: failed; verification: off (nothing was written)";
    const Case cases[] = {
        {"flash image missing", "[FILE]\r\nFLUSH_FILE=absent.hex\r\nEEPROM_FILE=new-eeprom.hex\r\n", {}, 3,
         {"flash image: {work}/absent.hex", eeprom, nothing}},
        {"eeprom image no image", "[FILE]\r\nFLUSH_FILE=new-flash.hex\r\nEEPROM_FILE=KZBWriter.ini\r\n", {}, 3,
         {images, "eeprom image: {work}/KZBWriter.ini (sha256 {sha})", nothing}},
        {"options refused", "[SYSTEM]\r\nFLASH_OP=-p m128 -c stk500v1 -n -U\r\n", {}, 2, {images, eeprom, nothing}},
        {"flash only", "[FILE]\r\nFLUSH_FILE=absent.hex\r\nEEPROM_FILE=new-eeprom.hex\r\n", {"--flash-only"}, 3,
         {"flash image: {work}/absent.hex", nothing}},
        {"no room for the serial number", "", {"--serial-at", "0x100", "--serial-first", "1"}, 2,
         {images, eeprom, nothing}},
        {"a read would replace an image", "", {"--read-flash", "new-flash.hex", "--write"}, 2,
         {images, eeprom, nothing}},
        {"verify-only, image missing", "[FILE]\r\nFLUSH_FILE=new-flash.hex\r\nEEPROM_FILE=absent.eep\r\n",
         {"--verify-only"}, 3,
         {images, "eeprom image: {work}/absent.eep", "summary: failed; nothing was written"}},
    };
    for (const Case& c : cases) {
        Bench bench;
        ASSERT_TRUE(bench.MakeNewImages());
        bench.WriteIni(c.ini + kIniWithImages);
        Launch launch = Args({"--batch", "--device", bench.InWork("no-board")});
        launch.args.insert(launch.args.end(), c.args.begin(), c.args.end());
        const Outcome run = bench.Run(launch);
        ASSERT_TRUE(run.exited) << c.name;
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
        std::vector<std::string> lines;
        std::istringstream out(run.out);
        for (std::string line; std::getline(out, line);)
            lines.push_back(line);
        if (lines.size() < c.tail.size()) {
            ADD_FAILURE() << c.name << ": " << lines.size() << " lines\n" << run.out;
            continue;
        }
        const std::vector<std::string> tail(lines.end() - static_cast<ptrdiff_t>(c.tail.size()), lines.end());
        for (size_t i = 0; i < c.tail.size(); ++i)
            EXPECT_TRUE(SameWithSha(tail[i], Fill(c.tail[i], {{"work", bench.Work()}})))
                << c.name << ": " << tail[i] << "\nwanted: " << c.tail[i] << "\n" << run.out;
    }
}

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

    if (root && !NobodyCanRun())
        GTEST_SKIP() << "user nobody cannot reach " << KZBWRITER_PATH << " (a build tree in a private folder)";

    Launch launch = Args({"--batch"});
    launch.asNobody = root;
    const Outcome run = bench.Run(launch);

    ASSERT_TRUE(run.exited);
    ASSERT_NE(run.status, 126) << "could not start as nobody";
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_EQ(run.err, "kzbwriter: Error!!: File Error:[kzb7_flush_20070412_1.hex]\n");
    EXPECT_EQ(Snapshot(bench.Work()), before) << "the working folder changed";
    struct stat st {};
    ASSERT_EQ(stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0u) << "the file's mode changed";
    chmod(ini.c_str(), 0644);
    EXPECT_EQ(ReadText(ini), "[FILE]\r\nFLUSH_FILE=new-flash.hex\r\nEEPROM_FILE=other.eep\r\n");
}

// A settings file named with --ini must be read: one that is missing, a folder, a
// FIFO, a device or unreadable stops the program with status 2 before it opens or
// writes anything, with the name and the reason on standard error.
TEST(BatchOptions, NamedSettingsFileThatCannotBeReadExitsWithTwo) {
    Bench bench;
    ASSERT_TRUE(bench.MakeNewImages());
    bench.WriteIni(kIniWithImages);
    std::filesystem::create_directory(bench.InWork("folder.ini"));
    ASSERT_EQ(mkfifo((bench / "fifo.ini").c_str(), 0644), 0); // outside the snapshot: reading it would block
    const std::string locked = bench.WriteIni(kIniWithImages, "locked.ini");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chmod(bench.Root().c_str(), 0755), 0);
        ASSERT_EQ(chmod(bench.Work().c_str(), 0755), 0);
    }
    struct Case {
        std::vector<std::string> args;
        std::string expected; // a line of standard error
        bool asNobody = false;
    };
    const std::string missing = bench.InWork("missing.ini"), folder = bench.InWork("folder.ini");
    const std::string fifo = bench / "fifo.ini";
    const Case cases[] = {
        {{"--batch", "--ini", missing}, "kzbwriter: " + missing + ": No such file or directory\n"},
        {{"--batch", "--ini=" + folder}, "kzbwriter: " + folder + ": Is a directory\n"},
        {{"--batch", "--ini", fifo}, "kzbwriter: " + fifo + ": not a regular file\n"},
        {{"--batch", "--ini", "/dev/null"}, "kzbwriter: /dev/null: not a regular file\n"},
        {{"--batch", "--ini", locked}, "kzbwriter: " + locked + ": Permission denied\n", root},
        {{"--list-ports", "--ini", missing}, "kzbwriter: " + missing + ": No such file or directory\n"},
        {{"--list-ports", "--ini=" + fifo}, "kzbwriter: " + fifo + ": not a regular file\n"},
    };
    const auto before = Snapshot(bench.Work());
    for (const Case& c : cases) {
        const std::string shown = ::testing::PrintToString(c.args);
        if (c.asNobody && !NobodyCanRun()) {
            std::printf("skipped %s: user nobody cannot reach %s\n", shown.c_str(), KZBWRITER_PATH);
            continue;
        }
        Launch launch = Args(c.args);
        launch.asNobody = c.asNobody;
        const Outcome run = bench.Run(launch, 20000);
        ASSERT_TRUE(run.exited) << shown << ": blocked";
        EXPECT_EQ(run.status, 2) << shown << "\n" << run.out << run.err;
        EXPECT_EQ(run.err, c.expected) << shown;
        EXPECT_EQ(run.out, "") << shown << ": nothing starts without the settings";
    }
    EXPECT_EQ(Snapshot(bench.Work()), before);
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
        {{"--port", ""}, "--port needs a value"},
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
