// --verify-only and the reads (--read-flash, --read-eeprom) with the real avrdude on
// simulated boards that start with given memories: what the board holds afterwards,
// how many write commands it took (none), the files the reads leave, the status.
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <thread>
#include <regex>

#include "batch_fixture.h"
#include "image_file.h"
#include "wait_until.h"

namespace {

using namespace batchtest;

// The simulator's count of write commands, from its --stats line; -1 when missing.
struct WriteCounts {
    long long flash = -1, eeprom = -1, erases = -1;
    bool None() const { return flash == 0 && eeprom == 0 && erases == 0; }
};

WriteCounts CountsIn(const std::string& simErr) {
    WriteCounts c;
    const std::regex line("(\\d+) flash writes, (\\d+) EEPROM writes, (\\d+) chip erases");
    std::smatch m;
    if (std::regex_search(simErr, m, line))
        c = {std::stoll(m[1]), std::stoll(m[2]), std::stoll(m[3])};
    return c;
}

std::string CountsText(const WriteCounts& c) {
    return std::to_string(c.flash) + " flash writes, " + std::to_string(c.eeprom) + " EEPROM writes, " +
           std::to_string(c.erases) + " chip erases";
}

// A copy of a raw image with the byte at address changed.
std::string Changed(const std::string& from, const std::string& to, size_t address) {
    std::string bytes = ReadText(from);
    if (address < bytes.size())
        bytes[address] = static_cast<char>(bytes[address] ^ 0x5A);
    std::ofstream(to, std::ios::binary) << bytes;
    return to;
}

// The bytes a read left in path (Intel HEX, or raw for ".bin") are the memory's
// dump: the same bytes, and only erased ones after their end.
::testing::AssertionResult ReadEqualsDump(const std::string& path, Memory memory, const std::string& dumpPath) {
    std::string bytes;
    if (path.ends_with(".bin")) {
        bytes = ReadText(path);
    } else {
        const Result<FirmwareImage> image = ReadFirmwareImage(path, memory);
        if (!image)
            return ::testing::AssertionFailure() << path << ": " << image.Reason();
        bytes.assign(image->bytes.begin(), image->bytes.end());
    }
    const std::string dump = ReadText(dumpPath);
    if (bytes.empty() || dump.size() < bytes.size())
        return ::testing::AssertionFailure() << path << " has " << bytes.size() << " bytes, the dump " << dump.size();
    if (dump.compare(0, bytes.size(), bytes) != 0)
        return ::testing::AssertionFailure() << path << " differs from " << dumpPath;
    if (dump.find_first_not_of('\xff', bytes.size()) != std::string::npos)
        return ::testing::AssertionFailure() << path << " ends before the last programmed byte of " << dumpPath;
    return ::testing::AssertionSuccess();
}

// Every name in the folder, for "no file and no temporary file" checks.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class BatchRead : public BenchWithImages {
protected:

    // A board that starts with the given memories and counts its write commands.
    bool StartHolding(SimProcess& sim, const std::string& flash, const std::string& eeprom,
                      std::vector<std::string> more = {}) {
        more.insert(more.end(), {"--flash-image", flash, "--eeprom-image", eeprom, "--stats"});
        return bench.StartBoard(sim, "board", more);
    }
};

struct VerifyCase {
    const char* name;
    size_t flashChange, eepromChange; // address of the one changed byte; kNone: none
    const char* mode;                 // the simulator's --mode
    const char* flashOptions;         // FLASH_OP; nullptr: the default
    int status;
    const char* message; // a piece of standard error
    const char* summary; // the summary line; nullptr: none expected
};
constexpr size_t kNone = SIZE_MAX;

// clang-format off
const VerifyCase kVerifyCases[] = {
    {"equal",          kNone,  kNone, "normal", nullptr, 0, "VERIFIED: the board holds the images",
     "summary: verified-equal; nothing was written"},
    {"flash differs",  0x1234, kNone, "normal", nullptr, 9,
     "DIFFERS: the board differs from the images: flash at address 0x1234", "summary: differs; nothing was written"},
    {"EEPROM differs", kNone,  0x0101, "normal", nullptr, 9,
     "DIFFERS: the board differs from the images: EEPROM at address 0x0101", "summary: differs; nothing was written"},
    {"dead board",     kNone,  kNone, "dead",   nullptr, 5, "Connect Error!!", "summary: failed; nothing was written"},
    // An older settings file's "-c stk500" is passed as stk500v1, as for a write.
    {"older -c stk500", kNone, kNone, "normal", "-p m128 -c stk500 -U", 0, "VERIFIED: the board holds the images",
     "summary: verified-equal; nothing was written"},
    {"erasing options", kNone, kNone, "normal", "-p m128 -c stk500v1 -e -U", 2,
     "Settings Error: FLASH_OP: -e erases the whole chip, the flash included (a read or a comparison must write "
     "nothing)", nullptr},
};
// clang-format on

// The board is compared, never written: no page write, EEPROM write or erase
// reaches it, and it ends with the memories it started with, running its firmware.
TEST_F(BatchRead, VerifyOnlyComparesAndWritesNothing) {
    for (const VerifyCase& c : kVerifyCases) {
        SCOPED_TRACE(c.name);
        const std::string flash = c.flashChange == kNone ? bench.images.flashBin
                                                         : Changed(bench.images.flashBin, bench / "start-flash.bin", c.flashChange);
        const std::string eeprom = c.eepromChange == kNone
                                       ? bench.images.eepromBin
                                       : Changed(bench.images.eepromBin, bench / "start-eeprom.bin", c.eepromChange);
        if (c.flashOptions != nullptr)
            bench.WriteIni(std::string("[SYSTEM]\r\nFLASH_OP=") + c.flashOptions +
                               "\r\n[FILE]\r\nFLUSH_FILE=new-flash.hex\r\nEEPROM_FILE=new-eeprom.hex\r\n",
                           "odd.ini");
        SimProcess sim;
        ASSERT_TRUE(StartHolding(sim, flash, eeprom, {"--mode", c.mode}));
        std::vector<std::string> args{"--batch", "--verify-only", "--device", bench.InWork("board")};
        if (c.flashOptions != nullptr)
            args.insert(args.end(), {"--ini", "odd.ini"});

        Launch launch = Args(args);
        launch.env = {{"KZB_SILENCE_LIMIT_MS", "20000"}, {"KZB_FIRST_ROW_LIMIT_MS", "20000"}};
        const Outcome run = bench.Run(launch);
        ASSERT_TRUE(run.exited) << run.out;
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        if (c.summary != nullptr) {
            EXPECT_TRUE(run.out.ends_with(std::string(c.summary) + "\n")) << run.out;
        }
        if (c.status != 5) {
            EXPECT_EQ(ProbeBoard(bench.InWork("board")), 1) << "the board should be back in its firmware";
        }
        EXPECT_EQ(sim.Stop(), 0);
        const WriteCounts counts = CountsIn(ReadText(bench / "board.err"));
        EXPECT_TRUE(counts.None()) << CountsText(counts);
        EXPECT_EQ(ReadText(bench / "board-flash.bin").substr(0, ReadText(flash).size()), ReadText(flash));
        EXPECT_EQ(ReadText(bench / "board-eeprom.bin").substr(0, ReadText(eeprom).size()), ReadText(eeprom));
        std::filesystem::remove(bench / "board.err");
    }
}

// What the reads save is what the board holds (its own dumps), as Intel HEX or raw
// bytes, and reading writes nothing to the board.
TEST_F(BatchRead, ReadsEqualTheBoardsMemories) {
    const std::pair<const char*, const char*> names[] = {{"saved-flash.hex", "saved-eeprom.hex"},
                                                         {"saved-flash.bin", "saved-eeprom.bin"}};
    for (const auto& [flashName, eepromName] : names) {
        SCOPED_TRACE(flashName);
        SimProcess sim;
        ASSERT_TRUE(StartHolding(sim, bench.images.flashBin, bench.images.eepromBin));
        const std::string flashFile = bench / flashName, eepromFile = bench / eepromName;
        const Outcome run = bench.Run(Args({"--batch", "--device", bench.InWork("board"), "--read-flash", flashFile,
                                            "--read-eeprom", eepromFile}));
        ASSERT_TRUE(run.exited) << run.out;
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(run.out.ends_with("summary: read; nothing was written\n")) << run.out;
        EXPECT_EQ(ProbeBoard(bench.InWork("board")), 1);
        EXPECT_EQ(sim.Stop(), 0);
        const WriteCounts counts = CountsIn(ReadText(bench / "board.err"));
        EXPECT_TRUE(counts.None()) << CountsText(counts);
        EXPECT_TRUE(ReadEqualsDump(flashFile, Memory::Flash, bench / "board-flash.bin"));
        EXPECT_TRUE(ReadEqualsDump(eepromFile, Memory::Eeprom, bench / "board-eeprom.bin"));
        std::filesystem::remove(bench / "board.err");
    }
}

// A board that dies in the middle of a read leaves no file under the name asked
// for and no temporary file beside it; a file of that name from before stays as it was.
TEST_F(BatchRead, FailedReadLeavesNoFile) {
    struct Case {
        const char* option;
        const char* name;
        const char* hangupAfter;
        const char* before; // what the target held before; nullptr: absent
    };
    const Case cases[] = {{"--read-flash", "saved-flash.hex", "2000", nullptr},
                          {"--read-eeprom", "saved-eeprom.bin", "1000", nullptr},
                          {"--read-flash", "saved-flash.hex", "2000", "the backup of yesterday\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.name + (c.before ? " over a file" : ""));
        const std::string folder = bench / "saved";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        const std::string target = folder + "/" + c.name;
        if (c.before != nullptr)
            std::ofstream(target) << c.before;
        const std::vector<std::string> before = Names(folder);
        SimProcess sim;
        ASSERT_TRUE(StartHolding(sim, bench.images.flashBin, bench.images.eepromBin,
                                 {"--hangup-after", c.hangupAfter}));
        Launch launch = Args({"--batch", "--device", bench.InWork("board"), c.option, target});
        // avrdude waits on a line that was hung up until the program stops it.
        launch.env = {{"KZB_SILENCE_LIMIT_MS", "10000"}, {"KZB_MARK_LIMIT_MS", "10000"}};
        const Outcome run = bench.Run(launch);
        ASSERT_TRUE(run.exited) << run.out;
        EXPECT_EQ(run.status, 6) << run.out << run.err;
        EXPECT_NE(run.err.find("could not be read"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(target + " was not written"), std::string::npos) << run.err;
        EXPECT_EQ(Names(folder), before);
        if (c.before != nullptr) {
            EXPECT_EQ(ReadText(target), c.before);
        }
        sim.Stop();
    }
}

// Ctrl-C in the middle of a read (a board at line speed) leaves no file and no
// temporary file, and says that nothing was written.
TEST_F(BatchRead, StoppedReadLeavesNoFile) {
    const std::string folder = bench / "saved";
    std::filesystem::create_directory(folder);
    SimProcess sim;
    ASSERT_TRUE(StartHolding(sim, bench.images.flashBin, bench.images.eepromBin, {"--baud-delay"}));
    const std::string out = bench / "writer.out", err = bench / "writer.err";
    const pid_t writer = StartWriter(
        Args({"--batch", "--device", bench.InWork("board"), "--read-flash", folder + "/saved.hex"}, bench.Work()), out,
        err);
    ASSERT_GT(writer, 0);
    // The "Reading | ###" row reaches the output only whole, when the read is over:
    // the stop comes as avrdude says it begins reading instead, with more than 10 s
    // of the read at line speed still to come however slow the machine.
    WaitUntil([&] { return ReadText(out).find("\n  | avrdude: reading flash memory") != std::string::npos; },
              std::chrono::seconds(60), std::chrono::milliseconds(50));
    kill(writer, SIGINT);
    const Outcome run = FinishWriter(writer, out, err, 30000);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 130) << run.out << run.err;
    EXPECT_NE(run.out.find("stage: フラッシュ読出し"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("Interrupted: nothing was written"), std::string::npos) << run.err;
    EXPECT_EQ(Names(folder), std::vector<std::string>{});
}

// A read into a folder others may write: avrdude writes into the program's private
// folder, never beside the file, so a link planted there (at the name a read used
// to write first, ".NAME.PID.part") changes nothing; a link at the file itself is
// never followed, and another user's file there is never replaced: both are
// refused before the board is touched.
enum class Plant { Beside, AtTheFile, OtherUsersFile };

TEST_F(BatchRead, AReadFollowsNoLinkAndReplacesNoOtherUsersFile) {
    const std::string shared = bench / "shared";
    std::filesystem::create_directory(shared);
    chmod(shared.c_str(), 0777);
    const std::string victim = bench / "victim.txt";
    const struct {
        const char* name;
        Plant plant;
        int status;
        const char* message;
    } cases[] = {
        {"a link planted beside", Plant::Beside, 0, "SUCCESS"},
        {"a link at the file", Plant::AtTheFile, 3, "saved.hex is a symbolic link"},
        {"another user's file", Plant::OtherUsersFile, 3, "saved.hex belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(victim, std::ios::trunc) << "the user's own file";
        const std::string target = shared + "/saved.hex";
        std::filesystem::remove(target);
        if (c.plant == Plant::AtTheFile)
            std::filesystem::create_symlink(victim, target);
        if (c.plant == Plant::OtherUsersFile) {
            std::ofstream(target) << "another user's file";
            ASSERT_EQ(chown(target.c_str(), kNobody, kNobody), 0);
        }
        SimProcess sim;
        ASSERT_TRUE(StartHolding(sim, bench.images.flashBin, bench.images.eepromBin));
        const std::string out = bench / "writer.out", err = bench / "writer.err";
        const pid_t writer =
            StartWriter(Args({"--batch", "--device", bench.InWork("board"), "--read-flash", target}, bench.Work()), out,
                        err);
        ASSERT_GT(writer, 0);
        const std::string planted = shared + "/.saved.hex." + std::to_string(writer) + ".part";
        if (c.plant == Plant::Beside)
            std::filesystem::create_symlink(victim, planted);
        const Outcome run = FinishWriter(writer, out, err);
        std::filesystem::remove(planted);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(ReadText(victim), "the user's own file");
        EXPECT_EQ(sim.Stop(), 0);
        if (c.status == 0) {
            EXPECT_TRUE(ReadEqualsDump(target, Memory::Flash, bench / "board-flash.bin"));
        } else {
            EXPECT_EQ(run.out.find("  | avrdude"), std::string::npos) << "avrdude never ran: " << run.out;
        }
        if (c.plant == Plant::OtherUsersFile) {
            EXPECT_EQ(ReadText(target), "another user's file");
        }
        std::filesystem::remove(bench / "board.err");
    }
}

// Some boards' boot loaders hand back to the firmware when avrdude leaves
// programming mode. Every run of avrdude then needs its own connection check: a
// comparison of both memories, a read of both, and a complete write all come through.
TEST_F(BatchRead, ALoaderThatLeavesAfterEachRunIsAskedBackBeforeTheNext) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* summary;
        size_t checks;
    } cases[] = {
        {"compare both", {"--verify-only"}, "summary: verified-equal; nothing was written", 2},
        {"read both", {"--read-flash", "saved-flash.hex", "--read-eeprom", "saved-eeprom.bin"},
         "summary: read; nothing was written", 2},
        // The firmware ran after each run: the EEPROM the flash pass read, and the one
        // read again, may have changed since, so the whole image is written.
        {"write both", {}, "summary: written; verification: on", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim;
        ASSERT_TRUE(StartHolding(sim, bench.images.flashBin, bench.images.eepromBin, {"--quit-starts-firmware"}));
        std::vector<std::string> args{"--batch", "--device", bench.InWork("board")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome run = bench.Run(Args(args));
        ASSERT_TRUE(run.exited) << run.out;
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(run.out.ends_with(std::string(c.summary) + "\n")) << run.out;
        // Each run of avrdude after the firmware was asked to hand over.
        EXPECT_EQ(LinesWith(run.out, "stage: 接続確認処理").size(), c.checks) << run.out;
        EXPECT_EQ(sim.Stop(), 0);
        EXPECT_TRUE(bench.Written("board"));
        std::filesystem::remove(bench / "board.err");
    }
    EXPECT_TRUE(ReadEqualsDump(bench.InWork("saved-flash.hex"), Memory::Flash, bench / "board-flash.bin"));
    EXPECT_TRUE(ReadEqualsDump(bench.InWork("saved-eeprom.bin"), Memory::Eeprom, bench / "board-eeprom.bin"));
}

// With --write the read comes first: the saved files hold what the board held
// before, and the board the new images.
TEST_F(BatchRead, ReadBeforeWriteKeepsTheOldImages) {
    Images old;
    ASSERT_TRUE(MakeImages(bench.Root(), "old", 2, old));
    SimProcess sim;
    ASSERT_TRUE(StartHolding(sim, old.flashBin, old.eepromBin));
    const std::string flashFile = bench / "backup-flash.hex", eepromFile = bench / "backup-eeprom.bin";
    const Outcome run = bench.Run(Args({"--batch", "--device", bench.InWork("board"), "--read-flash", flashFile,
                                        "--read-eeprom", eepromFile, "--write"}));
    ASSERT_TRUE(run.exited) << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(run.out.ends_with("summary: written; verification: on\n")) << run.out;
    // Every run of avrdude has a connection check of its own before it.
    const std::vector<std::string> stages{"初期化",       "接続確認処理",     "フラッシュ読出し", "接続確認処理",
                                          "EEPROM読出し", "接続確認処理",     "フラッシュ書込み", "接続確認処理",
                                          "EEPROM書込み"};
    EXPECT_EQ(LinesWith(run.out, "stage: "), stages) << run.out;
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_TRUE(bench.Written("board"));
    // The counts that stay 0 for a verify-only or a read do count a write.
    const WriteCounts counts = CountsIn(ReadText(bench / "board.err"));
    EXPECT_GT(counts.flash, 0) << CountsText(counts);
    EXPECT_GT(counts.eeprom, 0) << CountsText(counts);
    EXPECT_EQ(counts.erases, 1) << CountsText(counts);
    const Result<FirmwareImage> saved = ReadFirmwareImage(flashFile, Memory::Flash);
    ASSERT_TRUE(saved) << saved.Reason();
    const std::string oldFlash = ReadText(old.flashBin);
    EXPECT_EQ(std::string(saved->bytes.begin(), saved->bytes.end()).substr(0, oldFlash.size()), oldFlash);
    EXPECT_EQ(ReadText(eepromFile).substr(0, ReadText(old.eepromBin).size()), ReadText(old.eepromBin));
}

} // namespace
