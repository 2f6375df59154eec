// What is checked is what is written. avrdude gets the program's own copy of the
// bytes read once and checked, and a command composed from the options the program
// checked. Every case runs the real avrdude against the simulated board and is
// judged by the board's memory dumps, under one rule: exit 0 means the board's
// memories hold the bytes whose SHA-256 the summary names.
#include "batch_fixture.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "ihex.h"
#include "image_file.h"

namespace {

using namespace batchtest;

class BatchChecked : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveAvrdude())
            GTEST_SKIP() << "avrdude is not installed";
        ASSERT_TRUE(bench.MakeNewImages());
        // Another release ("other-..."), for settings that would sneak it in.
        ASSERT_TRUE(MakeImages(bench.Work(), "other", 3, other));
        // The board holds an older firmware and EEPROM (seed 7) that a refused
        // write must leave as they are.
        state = MakeOldBoardState(bench);
        ASSERT_FALSE(state.empty());
    }

    bool StartBoard() { return bench.StartBoard(sim, "board", {"--state", state, "--stats"}); }

    // What the simulated board took, from its --stats line at its end; -1: missing.
    long long BytesReceived() {
        const std::smatch m = Search(ReadText(bench / "board.err"), "(\\d+) bytes received");
        return m.empty() ? -1 : std::stoll(m[1]);
    }

    static std::smatch Search(const std::string& text, const char* pattern) {
        static std::string kept; // the match refers into it
        kept = text;
        std::smatch m;
        std::regex_search(kept, m, std::regex(pattern));
        return m;
    }

    Bench bench;
    Images other;
    std::string state;
    SimProcess sim;
};

// The summary's "flash image: PATH (sha256 HEX)" line of a memory.
struct Named {
    std::string path, sha256;
};
Named NamedIn(const std::string& out, const std::string& memory) {
    for (const std::string& line : LinesWith(out, memory + " image: ")) {
        std::smatch m;
        if (std::regex_match(line, m, std::regex("(.*) \\(sha256 ([0-9a-f]{64})\\)")))
            return {m[1], m[2]};
    }
    return {};
}

// Whether the dump holds the bytes of the image file wherever the file gives one.
::testing::AssertionResult DumpHoldsImage(const std::string& dumpPath, const std::string& imagePath, Memory memory) {
    const Result<FirmwareImage> image = ReadFirmwareImage(imagePath, memory);
    if (!image)
        return ::testing::AssertionFailure() << imagePath << ": " << image.Reason();
    const std::string dump = ReadText(dumpPath);
    for (size_t i = 0; i < image->bytes.size(); ++i)
        if (image->given[i] && (i >= dump.size() || static_cast<uint8_t>(dump[i]) != image->bytes[i]))
            return ::testing::AssertionFailure() << dumpPath << " differs from " << imagePath << " at " << i;
    return ::testing::AssertionSuccess();
}

// Settings that would let avrdude do what the pass must not: refused with a
// "Settings Error" that names the key and the option, status 2, before anything is
// opened: the board gets not a single byte.
struct RefusedCase {
    const char* name;
    const char* flashOp;  // nullptr: the default
    const char* eepromOp; // nullptr: the default
    const char* message;  // a piece of standard error after "kzbwriter: Settings Error: "
    const char* option = nullptr; // one more option of the command line
};

// clang-format off
const RefusedCase kRefused[] = {
    // avrdude's "write nothing" mode, which still prints "N bytes of flash written".
    {"NoWriteMode", "-p m128 -c stk500v1 -n -q -V -U", nullptr, "FLASH_OP: -n makes avrdude write nothing"},
    // "Erase the EEPROM", as one might think: it erases the flash too.
    {"EraseInTheEepromPass", nullptr, "-p m128 -c stk500v1 -e -U", "EEPROM_OP: -e erases the whole chip, the flash included"},
    {"FlashOperationInTheEepromPass", nullptr, "-p m128 -c stk500v1 -U flash:w:other-flash.hex:i -D -U",
     "EEPROM_OP: -U flash:w:other-flash.hex:i names a memory operation of its own"},
    // Options that take a value, at the end, swallowed the program's operation.
    {"EndsInE", "-p m128 -c stk500v1 -U flash:w:other-flash.hex:i -E", nullptr,
     "FLASH_OP: -U flash:w:other-flash.hex:i names a memory operation of its own"},
    {"EndsInY", "-p m128 -c stk500v1 -Y", nullptr, "FLASH_OP: -Y needs a value"},
    {"ValueOptionBeforeU", "-p m128 -c stk500v1 -E -U", nullptr, "FLASH_OP: -E -U sets the programmer's lines"},
    // Without -U avrdude reads the signature and exits with 0.
    {"NoFinalU", "-p m128 -c stk500v1", nullptr, "FLASH_OP: does not end with -U"},
    // A verbosity that hides the lines that prove the write.
    {"QuietTwice", "-p m128 -c stk500v1 -qq -U", nullptr, "FLASH_OP: -q -q hides the byte counts"},
    {"TerminalMode", nullptr, "-p m128 -c stk500v1 -t -D -U", "EEPROM_OP: -t starts avrdude's interactive terminal"},
    {"LogFile", "-p m128 -c stk500v1 -l avrdude.log -U", nullptr, "FLASH_OP: -l avrdude.log sends avrdude's messages into a file"},
    {"UnknownOption", "-p m128 -c stk500v1 -k -U", nullptr, "FLASH_OP: -k (in \"-k\") is no option of avrdude 7.1"},
    // Programmers other than STK500 version 1 over the port: urclock's -x options
    // patch the reset vector or write metadata outside the image; others do not use
    // the port at all.
    {"Urclock", "-p m128 -c urclock -xstrict -xbootsize=4096 -xvectornum=34 -xnometadata -xeepromrw -U", nullptr,
     "FLASH_OP: -c urclock"},
    {"ExtendedOption", "-p m128 -c stk500v1 -x attempts=3 -U", nullptr, "FLASH_OP: -x attempts=3"},
    {"OtherProgrammer", nullptr, "-p m128 -c arduino -D -U", "EEPROM_OP: -c arduino"},
    {"NoProgrammerNamed", "-p m128 -U", nullptr, "FLASH_OP: names no programmer"},
    // A chip erase would take the pages --changed-only leaves as they are.
    {"EraseWithChangedOnly", "-p m128 -c stk500v1 -e -U", nullptr,
     "FLASH_OP: -e erases the whole chip, and --changed-only writes only the pages that differ", "--changed-only"},
};
// clang-format on

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedSettings : public BatchChecked, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedSettings, NothingIsTouched) {
    const RefusedCase& c = GetParam();
    ASSERT_TRUE(StartBoard());
    std::string ini = "[SYSTEM]\r\n";
    if (c.flashOp != nullptr)
        ini += std::string("FLASH_OP=") + c.flashOp + "\r\n";
    if (c.eepromOp != nullptr)
        ini += std::string("EEPROM_OP=") + c.eepromOp + "\r\n";
    bench.WriteIni(ini + "[FILE]\r\nFLUSH_FILE=new-flash.hex\r\nEEPROM_FILE=new-eeprom.hex\r\n");
    std::vector<std::string> args{"--batch", "--device", bench.InWork("board")};
    if (c.option != nullptr)
        args.push_back(c.option);
    const Outcome run = bench.Run(Args(args));
    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find(std::string("kzbwriter: Settings Error: ") + c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("avrdude"), std::string::npos) << "avrdude never ran: " << run.out;
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_EQ(BytesReceived(), 0) << "the port is never opened";
    EXPECT_TRUE(DumpHolds(bench / "board-flash.bin", bench / "old-flash.bin"));
    EXPECT_TRUE(DumpHolds(bench / "board-eeprom.bin", bench / "old-eeprom.bin"));
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedSettings, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// Settings and images that write the board, each as its own case; the summary names
// the images it wrote with their SHA-256, and the board holds exactly those bytes.
struct WrittenCase {
    const char* name;
    const char* flashOp; // nullptr: the default
    const char* flashFile;
    // Makes the flash image flashFile in the working folder from the new release's
    // (new-flash.hex); nullptr: it is that file.
    void (*make)(const std::string& work);
    const char* verification;
};

// One Intel HEX record of type 00 or 04.
std::string Record(uint8_t type, uint16_t address, const uint8_t* data, size_t count) {
    char field[16];
    std::snprintf(field, sizeof field, ":%02X%04X%02X", static_cast<unsigned>(count), address, type);
    std::string text = field;
    uint8_t sum = static_cast<uint8_t>(count + (address >> 8) + (address & 0xFF) + type);
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(field, sizeof field, "%02X", data[i]);
        text += field;
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    std::snprintf(field, sizeof field, "%02X\n", static_cast<unsigned>(static_cast<uint8_t>(-sum)));
    return text + field;
}

// The new release's flash as Intel HEX records of 200 data bytes each: lines of 411
// characters, which avrdude 7.1 refuses (after erasing the chip) when it reads the
// user's file itself.
void LongRecords(const std::string& work) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(intelhex::ParseIntelHex(ReadText(work + "/new-flash.hex"), bytes, error)) << error;
    std::string text;
    for (size_t block = 0; block * 65536 < bytes.size(); ++block) {
        const uint8_t upper[2] = {0, static_cast<uint8_t>(block)};
        text += Record(4, 0, upper, 2);
        const size_t end = std::min(bytes.size(), (block + 1) * 65536);
        for (size_t at = block * 65536; at < end; at += 200)
            text += Record(0, static_cast<uint16_t>(at & 0xFFFF), &bytes[at], std::min<size_t>(200, end - at));
    }
    std::ofstream(work + "/long-records.hex", std::ios::binary) << text << ":00000001FF\n";
}

// A file whose name ends in ":i" holds the new release; "fw.hex" beside it another.
void NameWithFormat(const std::string& work) {
    std::filesystem::copy_file(work + "/new-flash.hex", work + "/fw.hex:i");
    std::filesystem::copy_file(work + "/other-flash.hex", work + "/fw.hex");
}

// clang-format off
const WrittenCase kWritten[] = {
    {"Defaults",            nullptr,                                "new-flash.hex", nullptr, "on"},
    {"OneV",                "-p m128 -c stk500v1 -v -U",           "new-flash.hex", nullptr, "on"},
    {"TwoV",                "-p m128 -c stk500v1 -v -v -U",        "new-flash.hex", nullptr, "on"},
    {"ThreeV",              "-p m128 -c stk500v1 -vvv -U",         "new-flash.hex", nullptr, "on"},
    {"OneQ",                "-p m128 -c stk500v1 -q -U",           "new-flash.hex", nullptr, "on"},
    {"NoReadBack",          "-p m128 -c stk500v1 -V -U",           "new-flash.hex", nullptr, "flash off (-V), EEPROM on"},
    {"OlderStk500",         "-p m128 -c stk500 -U",                "new-flash.hex", nullptr, "on"},
    {"WordsRunTogether",    "-pm128 -cstk500v1 -uU",               "new-flash.hex", nullptr, "on"},
    {"PortInTheSettings",   "-p m128 -c stk500v1 -P /dev/null -U", "new-flash.hex", nullptr, "on"},
    {"LongRecords",         nullptr,                                "long-records.hex", LongRecords, "on"},
    {"FileNameEndsInFormat", nullptr,                               "fw.hex:i", NameWithFormat, "on"},
};
// clang-format on

void PrintTo(const WrittenCase& c, std::ostream* os) { *os << c.name; }

class WrittenAsChecked : public BatchChecked, public ::testing::WithParamInterface<WrittenCase> {};

TEST_P(WrittenAsChecked, TheBoardHoldsWhatTheSummaryNames) {
    const WrittenCase& c = GetParam();
    if (c.make != nullptr)
        c.make(bench.Work());
    ASSERT_TRUE(StartBoard());
    std::string ini = "[SYSTEM]\r\n";
    if (c.flashOp != nullptr)
        ini += std::string("FLASH_OP=") + c.flashOp + "\r\n";
    bench.WriteIni(ini + "[FILE]\r\nFLUSH_FILE=" + c.flashFile + "\r\nEEPROM_FILE=new-eeprom.hex\r\n");
    const Outcome run = bench.Run(Args({"--batch", "--device", bench.InWork("board")}));
    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(run.out.ends_with(std::string("summary: written; verification: ") + c.verification + "\n")) << run.out;
    const Named flash = NamedIn(run.out, "flash"), eeprom = NamedIn(run.out, "eeprom");
    EXPECT_EQ(flash.path, bench.InWork(c.flashFile)) << run.out;
    EXPECT_EQ(flash.sha256, FileSha256(flash.path));
    EXPECT_EQ(eeprom.sha256, FileSha256(eeprom.path));
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_TRUE(DumpHoldsImage(bench / "board-flash.bin", flash.path, Memory::Flash));
    EXPECT_TRUE(DumpHoldsImage(bench / "board-eeprom.bin", eeprom.path, Memory::Eeprom));
}

INSTANTIATE_TEST_SUITE_P(Cases, WrittenAsChecked, ::testing::ValuesIn(kWritten),
                         [](const auto& info) { return std::string(info.param.name); });

// The new release's flash with a record of other bytes for an address it gives
// already, as an image joined from two files: which one avrdude takes is not
// known, so it is refused.
void ConflictingRecord(const std::string& work) {
    const uint8_t other[4] = {0, 0, 0, 0};
    std::ofstream(work + "/twice.hex", std::ios::binary) << Record(0, 0x0010, other, 4) << ReadText(work + "/new-flash.hex");
}

// The flash of a factory, application and boot loader in one file (128 KiB).
void FactoryImage(const std::string& work) {
    EXPECT_EQ(RunProgram({KZB_MAKE_IMAGES, "--seed", "1", "--flash-size", "131072", work + "/factory.hex",
                          work + "/factory-eeprom.hex"},
                         work + "/../make-factory.log", 10000)
                  .status,
              0);
}

// An application of 124 KiB: up to 0x1EFFF, inside the largest boot section.
void Application124k(const std::string& work) {
    EXPECT_EQ(RunProgram({KZB_MAKE_IMAGES, "--seed", "1", "--flash-size", "126976", work + "/app124k.hex",
                          work + "/app124k-eeprom.hex"},
                         work + "/../make-124k.log", 10000)
                  .status,
              0);
}

// Whatever the program can know before the board is touched is checked first: the
// images, avrdude, the folder of its private files. Each failure leaves the board
// without a byte, with its message and status.
struct BeforeBoardCase {
    const char* name;
    const char* flashFile;
    void (*make)(const std::string& work); // makes flashFile; nullptr: new-flash.hex is it
    const char* system;                    // more lines of [SYSTEM]
    enum { Defaults, TmpdirMissing, TmpdirIsAFile, TmpdirOthersMayWrite, NoAvrdude } setup;
    int status;
    const char* message; // a piece of standard error
};

// clang-format off
const BeforeBoardCase kBeforeBoard[] = {
    // The loader, asked to write its own section, erases what does the programming.
    {"FactoryImageHoldsTheLoader", "factory.hex", FactoryImage, "", BeforeBoardCase::Defaults, 3,
     "the image gives data from 0x1E000 on, in the board's boot section (0x1E000 to 0x1FFFF, BOOT_START)"},
    {"DataInTheLargestBootSection", "app124k.hex", Application124k, "", BeforeBoardCase::Defaults, 3,
     "from 0x1E000 on, in the board's boot section"},
    {"OwnersSmallerSectionStillHolds", "factory.hex", FactoryImage, "BOOT_START=0x1F000\r\n", BeforeBoardCase::Defaults, 3,
     "the image gives data from 0x1F000 on, in the board's boot section (0x1F000 to 0x1FFFF, BOOT_START)"},
    {"ConflictingRecords", "twice.hex", ConflictingRecord, "", BeforeBoardCase::Defaults, 3,
     "gives address 0x00010 a second time, with another byte"},
    {"TmpdirMissing", "new-flash.hex", nullptr, "", BeforeBoardCase::TmpdirMissing, 3,
     "/absent: No such file or directory"},
    {"TmpdirIsAFile", "new-flash.hex", nullptr, "", BeforeBoardCase::TmpdirIsAFile, 3, "/a-file: Not a directory"},
    {"TmpdirOthersMayWrite", "new-flash.hex", nullptr, "", BeforeBoardCase::TmpdirOthersMayWrite, 3,
     "/shared may be written by other users (mode 0777)"},
    {"NoAvrdude", "new-flash.hex", nullptr, "", BeforeBoardCase::NoAvrdude, 6, "avrdude was not found"},
};
// clang-format on

void PrintTo(const BeforeBoardCase& c, std::ostream* os) { *os << c.name; }

class BeforeTheBoard : public BatchChecked, public ::testing::WithParamInterface<BeforeBoardCase> {};

TEST_P(BeforeTheBoard, RefusedWithoutAByteToTheBoard) {
    const BeforeBoardCase& c = GetParam();
    if (c.make != nullptr)
        c.make(bench.Work());
    ASSERT_TRUE(StartBoard());
    bench.WriteIni(std::string("[SYSTEM]\r\n") + c.system + "[FILE]\r\nFLUSH_FILE=" + c.flashFile +
                   "\r\nEEPROM_FILE=new-eeprom.hex\r\n");
    Launch launch = Args({"--batch", "--device", bench.InWork("board")});
    switch (c.setup) {
    case BeforeBoardCase::TmpdirMissing:
        launch.env = {{"TMPDIR", bench / "absent"}};
        break;
    case BeforeBoardCase::TmpdirIsAFile:
        std::ofstream(bench / "a-file") << "x";
        launch.env = {{"TMPDIR", bench / "a-file"}};
        break;
    case BeforeBoardCase::TmpdirOthersMayWrite:
        std::filesystem::create_directory(bench / "shared");
        chmod((bench / "shared").c_str(), 0777);
        launch.env = {{"TMPDIR", bench / "shared"}};
        break;
    case BeforeBoardCase::NoAvrdude:
        launch.path = bench / "no-bin";
        break;
    case BeforeBoardCase::Defaults:
        break;
    }
    const Outcome run = bench.Run(launch);
    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE((run.err + run.out).find(c.message), std::string::npos) << run.err << run.out;
    EXPECT_EQ(run.out.find("  | avrdude"), std::string::npos) << "avrdude never ran: " << run.out;
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_EQ(BytesReceived(), 0) << "the board gets not a byte";
    EXPECT_TRUE(DumpHolds(bench / "board-flash.bin", bench / "old-flash.bin"));
    EXPECT_TRUE(DumpHolds(bench / "board-eeprom.bin", bench / "old-eeprom.bin"));
}

INSTANTIATE_TEST_SUITE_P(Cases, BeforeTheBoard, ::testing::ValuesIn(kBeforeBoard),
                         [](const auto& info) { return std::string(info.param.name); });

// The owner who knows the board's fuses set a 4 KiB boot section: an application
// of 124 KiB is written whole.
TEST_F(BatchChecked, ASmallerBootSectionOfTheOwnersIsTaken) {
    Application124k(bench.Work());
    ASSERT_TRUE(StartBoard());
    bench.WriteIni("[SYSTEM]\r\nBOOT_START=0x1F000\r\n[FILE]\r\nFLUSH_FILE=app124k.hex\r\nEEPROM_FILE=new-eeprom.hex\r\n");
    const Outcome run = bench.Run(Args({"--batch", "--device", bench.InWork("board")}));
    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_TRUE(DumpHoldsImage(bench / "board-flash.bin", bench.InWork("app124k.hex"), Memory::Flash));
}

// Another user of the machine who may write $TMPDIR swaps the program's private
// folder for one of their own, with their flash image in it, as soon as it appears.
// The board must never get their image: such a $TMPDIR is refused, with the folder
// named, before the board is touched.
TEST_F(BatchChecked, AnotherUserCannotSwapThePrivateCopies) {
    char shared[] = "/tmp/kzb-shared-XXXXXX";
    ASSERT_NE(mkdtemp(shared), nullptr);
    chmod(shared, 0777);
    const std::string theirs = std::string(shared) + "/theirs.hex";
    std::filesystem::copy_file(other.flashHex, theirs);
    ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
    const pid_t attacker = fork();
    if (attacker == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(2);
        const int watch = inotify_init1(0);
        inotify_add_watch(watch, shared, IN_CREATE);
        alignas(struct inotify_event) char buffer[4096];
        int inner = -1;
        std::string ours;
        for (;;) {
            const ssize_t n = read(watch, buffer, sizeof buffer);
            if (n <= 0)
                _exit(3);
            for (char* at = buffer; at < buffer + n;) {
                const auto* e = reinterpret_cast<const struct inotify_event*>(at);
                at += sizeof(struct inotify_event) + e->len;
                const std::string name = e->len > 0 ? e->name : "";
                if (e->wd != inner && name.rfind("kzbwriter-", 0) == 0 && (e->mask & IN_ISDIR) != 0 && ours.empty()) {
                    ours = std::string(shared) + "/" + name;
                    rename(ours.c_str(), (ours + ".taken").c_str());
                    mkdir(ours.c_str(), 0777);
                    chmod(ours.c_str(), 0777);
                    inner = inotify_add_watch(watch, ours.c_str(), IN_CLOSE_WRITE);
                    // Theirs in place at once; a copy the program writes later is replaced.
                    [[maybe_unused]] const int linked = link(theirs.c_str(), (ours + "/flash.hex").c_str());
                } else if (e->wd == inner && name == "flash.hex") {
                    const std::string again = ours + "/theirs-again.hex";
                    [[maybe_unused]] const int linked = link(theirs.c_str(), again.c_str());
                    rename(again.c_str(), (ours + "/flash.hex").c_str());
                }
            }
        }
    }
    ASSERT_GT(attacker, 0);
    ASSERT_TRUE(StartBoard());
    bench.WriteIni(kIniWithImages);
    Launch launch = Args({"--batch", "--device", bench.InWork("board")});
    launch.env = {{"TMPDIR", shared}};
    const Outcome run = bench.Run(launch);
    kill(attacker, SIGKILL);
    waitpid(attacker, nullptr, 0);
    std::filesystem::remove_all(shared);
    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_FALSE(DumpHolds(bench / "board-flash.bin", other.flashBin)) << "the board got the other user's image";
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_NE(run.err.find(std::string(shared) + " may be written by other users (mode 0777)"), std::string::npos)
        << run.err;
    EXPECT_EQ(BytesReceived(), 0);
}

// A run killed with SIGKILL leaves its private folder behind; the next run removes
// it, and leaves alone what is not such a folder of this user's.
TEST_F(BatchChecked, PrivateFoldersOfAKilledRunGoAtTheNextStart) {
    const std::string tmp = bench / "tmp";
    std::filesystem::create_directory(tmp);
    chmod(tmp.c_str(), 0700);
    const std::string left = tmp + "/kzbwriter-Ab12Cd", othersFolder = tmp + "/kzbwriter-Zz99Yy",
                      notOurs = tmp + "/kzbwriter-notes.txt";
    std::filesystem::create_directory(left);
    std::ofstream(left + "/flash.hex") << "copy of a killed run";
    // Killed two hours ago: a folder changed within the hour may be an older
    // version's, which takes no lock, at work.
    const struct timeval ago[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
    ASSERT_EQ(utimes((left + "/flash.hex").c_str(), ago), 0);
    ASSERT_EQ(utimes(left.c_str(), ago), 0);
    const std::string young = tmp + "/kzbwriter-Yo0ng1";
    std::filesystem::create_directory(young);
    std::filesystem::create_directory(othersFolder);
    ASSERT_EQ(chown(othersFolder.c_str(), kNobody, kNobody), 0);
    std::ofstream(notOurs) << "a file of that name";
    ASSERT_TRUE(StartBoard());
    bench.WriteIni(kIniWithImages);
    Launch launch = Args({"--batch", "--device", bench.InWork("board")});
    launch.env = {{"TMPDIR", tmp}};
    const Outcome run = bench.Run(launch);
    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_TRUE(std::filesystem::exists(othersFolder)) << "another user's folder stays";
    EXPECT_TRUE(std::filesystem::exists(notOurs));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kzbwriter-Yo0ng1", "kzbwriter-Zz99Yy", "kzbwriter-notes.txt"}));
}

// Images replaced while the board is brought into its loader: the write goes on
// with the bytes it read and checked, and says so; the new files are never seen.
// One is another release of the same size, the other a file cut short.
TEST_F(BatchChecked, ImagesReplacedDuringTheHandshakeAreNotWhatIsWritten) {
    ASSERT_TRUE(StartBoard());
    bench.WriteIni(kIniWithImages);
    const std::string flashSha = FileSha256(bench.images.flashHex), eepromSha = FileSha256(bench.images.eepromHex);
    const std::string cut = ReadText(bench.images.eepromHex).substr(0, 3000);
    std::ofstream(bench / "cut-eeprom.hex", std::ios::binary) << cut;

    const std::string out = bench / "writer.out", err = bench / "writer.err";
    Launch launch = Args({"--batch", "--device", bench.InWork("board")});
    launch.cwd = bench.Work();
    const pid_t writer = StartWriter(launch, out, err);
    // The port line comes once the images are read, before the board is asked.
    const auto start = Clock::now();
    while (MsSince(start) < 60000 && ReadText(out).find("COM1 = ") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(ReadText(out).find("COM1 = "), std::string::npos);
    ASSERT_EQ(std::rename(other.flashHex.c_str(), bench.images.flashHex.c_str()), 0);
    ASSERT_EQ(std::rename((bench / "cut-eeprom.hex").c_str(), bench.images.eepromHex.c_str()), 0);
    const Outcome run = FinishWriter(writer, out, err);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(NamedIn(run.out, "flash").sha256, flashSha);
    EXPECT_EQ(NamedIn(run.out, "eeprom").sha256, eepromSha);
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_TRUE(DumpHolds(bench / "board-flash.bin", bench.images.flashBin));
    EXPECT_TRUE(DumpHolds(bench / "board-eeprom.bin", bench.images.eepromBin));
}

// Images that cannot be what their settings say: refused with status 3 before the
// board is touched, and at once when a file is larger than any image could be.
TEST_F(BatchChecked, ImagesThatCannotBeAreRefusedUntouched) {
    // A valid image, then junk up to 1 GB (sparse: it takes no room on disk).
    std::filesystem::copy_file(bench.images.flashHex, bench.InWork("huge.hex"));
    ASSERT_EQ(truncate(bench.InWork("huge.hex").c_str(), 1LL << 30), 0);
    std::filesystem::copy_file(bench.images.flashHex, bench.InWork("fw.hex"));
    const struct {
        const char* flashFile;
        const char* reason;
    } cases[] = {
        {"huge.hex", "the file holds 1073741824 bytes, more than any Intel HEX image of the 128 KiB flash can (at "
                     "most 4 MiB)"},
        // The format is the program's to name: a name that ends in ":r" is that file's name.
        {"fw.hex:r", "File Error:[fw.hex:r]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flashFile);
        ASSERT_TRUE(StartBoard());
        bench.WriteIni(std::string("[FILE]\r\nFLUSH_FILE=") + c.flashFile + "\r\nEEPROM_FILE=new-eeprom.hex\r\n");
        const Outcome run = bench.Run(Args({"--batch", "--device", bench.InWork("board")}));
        ASSERT_TRUE(run.exited) << run.out;
        EXPECT_EQ(run.status, 3) << run.out << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(sim.Stop(), 0);
        EXPECT_EQ(BytesReceived(), 0);
        EXPECT_TRUE(DumpHolds(bench / "board-flash.bin", bench / "old-flash.bin"));
        std::filesystem::remove(bench / "board.err");
    }
}

} // namespace
