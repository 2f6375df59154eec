// What the station records comes from what each board's write reports: the port,
// device, images and their SHA-256 the write itself used, its exit status and
// whether it was verified; records that cannot be written fail the run. --watch
// knows a board by its device, whatever number of names it appears under.
#include <sys/stat.h>

#include <fstream>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "station_fixture.h"
#include "temp_dir.h"

namespace {

using namespace stationtest;

// The log's records in order: each as its lines between "=== " and "=== end".
std::vector<std::vector<std::string>> Records(const std::string& log) {
    std::vector<std::vector<std::string>> records;
    bool open = false;
    for (const std::string& line : LinesWith(log, "")) {
        if (line.rfind("=== end ", 0) == 0) {
            open = false;
        } else if (line.rfind("=== ", 0) == 0) {
            records.push_back({line});
            open = true;
        } else if (open) {
            records.back().push_back(line);
        }
    }
    return records;
}

// The value of "key: value" in a record; "<none>" when it has no such line.
std::string Field(const std::vector<std::string>& record, const std::string& key) {
    for (const std::string& line : record)
        if (line.rfind(key + ": ", 0) == 0)
            return line.substr(key.size() + 2);
    return "<none>";
}

// The record whose header names port.
const std::vector<std::string>* RecordOf(const std::vector<std::vector<std::string>>& records,
                                         const std::string& port) {
    for (const auto& r : records)
        if (r.front().find(" " + port + " ") != std::string::npos)
            return &r;
    return nullptr;
}

struct BoardCase {
    std::string mode;   // the simulator's mode: "normal" or "dead"
    int status;         // the board's exit status
};

struct OrderCase {
    const char* name;
    std::vector<BoardCase> boards; // on COM5, COM6, COM7 in this order
    std::vector<std::string> more; // options for every write
    bool verified;                 // for the boards that succeed
    int runStatus;
};

// The failing board first, in the middle, last, and a run without read-back: each
// board's status, result and verified as the write found them, in the JSON and in
// the log alike; the run's status the highest of them.
TEST_F(Station, EachBoardRecordedAsItsWriteEnded) {
    const std::vector<OrderCase> cases{
        {"failing first", {{"dead", 5}, {"normal", 0}, {"normal", 0}}, {}, true, 5},
        {"failing in the middle", {{"normal", 0}, {"dead", 5}, {"normal", 0}}, {}, true, 5},
        {"failing last", {{"normal", 0}, {"normal", 0}, {"dead", 5}}, {}, true, 5},
        {"no read-back", {{"normal", 0}, {"normal", 0}}, {"--no-verify"}, false, 0},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        sims.clear();
        std::vector<std::string> args{"--batch"};
        std::string ports;
        for (size_t i = 0; i < c.boards.size(); ++i) {
            const std::string name = "b" + std::to_string(i);
            StartBoard(name, {"--mode", c.boards[i].mode});
            ports += (i ? "," : "") + std::to_string(5 + i);
            args.insert(args.end(), {"--device", bench.InWork(name)});
        }
        const std::string log = bench / "station.log";
        std::filesystem::remove(log);
        args.insert(args.end(), {"--port", ports, "--log", log, "--json"});
        args.insert(args.end(), c.more.begin(), c.more.end());

        const Outcome run = FinishStation(StartStation(args));
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.status, c.runStatus) << run.err;
        const auto json = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_FALSE(json.is_discarded()) << run.out;
        EXPECT_EQ(json["exit_status"], c.runStatus);
        ASSERT_EQ(json["results"].size(), c.boards.size()) << run.out;
        const auto records = Records(ReadText(log));
        ASSERT_EQ(records.size(), c.boards.size()) << ReadText(log);

        for (size_t i = 0; i < c.boards.size(); ++i) {
            const std::string port = "COM" + std::to_string(5 + i);
            SCOPED_TRACE(port);
            const BoardCase& b = c.boards[i];
            const bool ok = b.status == 0;
            const bool verified = ok && c.verified;
            const std::string result = ok ? "SUCCESS: " : "Error!!: Connect Error!!";
            nlohmann::json r;
            for (const auto& each : json["results"])
                if (each["port"] == port)
                    r = each;
            ASSERT_FALSE(r.is_null()) << run.out;
            EXPECT_EQ(r["exit_status"], b.status);
            EXPECT_EQ(r["success"], ok);
            EXPECT_EQ(r["verified"], verified);
            EXPECT_EQ(r["result"].get<std::string>().rfind(result, 0), 0u) << r["result"];

            const auto* record = RecordOf(records, port);
            ASSERT_NE(record, nullptr) << ReadText(log);
            EXPECT_EQ(Field(*record, "exit status"), std::to_string(b.status));
            EXPECT_EQ(Field(*record, "verified"), verified ? "yes" : "no");
            EXPECT_EQ(Field(*record, "result").rfind(result, 0), 0u) << Field(*record, "result");
        }
    }
}

// What each board's write wrote reaches the station whole: a board that held both
// images is unchanged, written nothing; an erased one took the whole EEPROM. The
// JSON summary, the log's records and the records store say the same.
TEST_F(Station, WhatEachBoardTookIsInEveryRecord) {
    StartBoard("held", {"--flash-image", bench.images.flashBin, "--eeprom-image", bench.images.eepromBin});
    StartBoard("erased");
    const std::string log = bench / "station.log", records = bench / "records.sqlite";
    const Outcome run = FinishStation(StartStation({"--batch", "--port", "5,6", "--device", bench.InWork("held"),
                                                    "--device", bench.InWork("erased"), "--changed-only", "--json",
                                                    "--log", log, "--records", records}));
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << run.out;
    const struct {
        const char* port;
        bool unchanged;
        int eepromBytes;
        const char* result;
    } boards[] = {{"COM5", true, 0, "unchanged"}, {"COM6", false, 4096, "success"}};
    const auto logged = Records(ReadText(log));
    const ChildEnd exported = RunProgram({KZBWRITER_PATH, "--records-export", "json", "--records", records},
                                         bench / "export.json", 30000);
    ASSERT_EQ(exported.status, 0);
    const std::string lines = ReadText(bench / "export.json");
    for (const auto& b : boards) {
        SCOPED_TRACE(b.port);
        nlohmann::json r;
        for (const auto& each : json["results"])
            if (each["port"] == b.port)
                r = each;
        ASSERT_FALSE(r.is_null()) << run.out;
        EXPECT_EQ(r["unchanged"], b.unchanged);
        EXPECT_EQ(r["eeprom_bytes_written"], b.eepromBytes);
        EXPECT_EQ(r["verified"], true);
        const auto* record = RecordOf(logged, b.port);
        ASSERT_NE(record, nullptr) << ReadText(log);
        EXPECT_EQ(Field(*record, "eeprom bytes written"),
                  std::to_string(b.eepromBytes) + (b.unchanged ? " (unchanged)" : ""));
        bool found = false;
        for (const std::string& line : LinesWith(lines, "")) {
            const auto row = nlohmann::json::parse(line, nullptr, false);
            if (row.is_discarded() || row["port"] != b.port)
                continue;
            found = true;
            EXPECT_EQ(row["result"], b.result);
            EXPECT_EQ(row["eeprom_bytes_written"], b.eepromBytes);
        }
        EXPECT_TRUE(found) << lines;
    }
    for (const auto& sim : sims)
        EXPECT_EQ(sim->Stop(), 0);
    EXPECT_TRUE(Written("held"));
    EXPECT_TRUE(Written("erased"));
}

// Run from another folder, whose settings name other images, with the release's
// folder as PATH: the records name the release's images (full paths), their SHA-256
// and the device its [PORTS] gives COM11.
TEST_F(Station, RecordsTheImagesAndDeviceOfThePathWritten) {
    StartBoard("board");
    bench.WriteIni(std::string(kIniWithImages) + "[PORTS]\r\nCOM11=" + bench.InWork("board") + "\r\n");
    const std::string elsewhere = bench / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    Images other;
    ASSERT_TRUE(MakeImages(elsewhere, "new", 2, other));
    const std::string log = bench / "x.log";

    const Outcome run = FinishWriter(
        StartWriter(Args({"--batch", "--port", "11", "--log", log, "--json", bench.Work()}, elsewhere), OutPath(),
                    ErrPath()),
        OutPath(), ErrPath());
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;
    const auto records = Records(ReadText(log));
    ASSERT_EQ(records.size(), 1u) << ReadText(log);
    const auto& r = records.front();
    EXPECT_NE(r.front().find(" COM11 " + bench.InWork("board")), std::string::npos) << r.front();
    EXPECT_EQ(Field(r, "flash image"),
              bench.InWork("new-flash.hex") + " sha256 " + Sha256Of(bench.InWork("new-flash.hex")));
    EXPECT_EQ(Field(r, "eeprom image"),
              bench.InWork("new-eeprom.hex") + " sha256 " + Sha256Of(bench.InWork("new-eeprom.hex")));

    const auto json = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << run.out;
    ASSERT_EQ(json["results"].size(), 1u);
    const auto& result = json["results"][0];
    EXPECT_EQ(result["device"], bench.InWork("board"));
    EXPECT_EQ(result["images"]["flash"]["file"], bench.InWork("new-flash.hex"));
    EXPECT_EQ(result["images"]["flash"]["sha256"], Sha256Of(bench.InWork("new-flash.hex")));
    EXPECT_EQ(result["images"]["eeprom"]["sha256"], Sha256Of(bench.InWork("new-eeprom.hex")));
}

class StationWatch : public Station {
protected:
    void SetUp() override {
        Station::SetUp();
        std::filesystem::create_directory(Devices());
        std::filesystem::create_directory(Aliases());
    }
    std::string Devices() const { return bench / "devices"; }
    std::string Aliases() const { return bench / "aliases"; }
    std::string Device(const std::string& name) const { return Devices() + "/" + name; }

    pid_t StartWatch(std::vector<std::string> more = {}) {
        std::vector<std::string> args{"--batch", "--watch", "--device-dir", Devices(), "--device-dir", Aliases()};
        args.insert(args.end(), more.begin(), more.end());
        std::filesystem::remove(OutPath()); // a former run's output must not pass for this one's
        const pid_t pid = StartStation(args);
        EXPECT_TRUE(AwaitOutput("watching for new serial devices")) << ReadText(OutPath());
        watching_ = pid;
        return pid;
    }
    Outcome StopWatch(pid_t pid) {
        kill(pid, SIGINT);
        watching_ = -1;
        return FinishStation(pid);
    }
    // A test that failed before it stopped its station leaves none running.
    void TearDown() override {
        if (watching_ > 0) {
            kill(watching_, SIGTERM); // stops its writes too
            FinishStation(watching_);
        }
    }
    pid_t watching_ = -1;
};

// The image is replaced between two boards: each record carries the SHA-256 of the
// image that board got.
TEST_F(StationWatch, EachRecordCarriesTheImageWritten) {
    const std::string log = bench / "watch.log";
    const pid_t pid = StartWatch({"--log", log});
    ASSERT_GT(pid, 0);
    const std::string firstHash = Sha256Of(bench.InWork("new-flash.hex"));
    StartBoard("one", {}, Device("one"));
    ASSERT_TRUE(AwaitOutput("\\] " + Device("one") + ": SUCCESS")) << ReadText(OutPath()) << ReadText(ErrPath());

    ASSERT_TRUE(MakeImages(bench.Work(), "new", 2, bench.images)); // the same names, other bytes
    const std::string secondHash = Sha256Of(bench.InWork("new-flash.hex"));
    ASSERT_NE(firstHash, secondHash);
    StartBoard("two", {}, Device("two"));
    ASSERT_TRUE(AwaitOutput("\\] " + Device("two") + ": SUCCESS")) << ReadText(OutPath()) << ReadText(ErrPath());

    const Outcome run = StopWatch(pid);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    sims.clear();
    EXPECT_TRUE(Written("two")) << "the second board holds the new image";
    const auto records = Records(ReadText(log));
    ASSERT_EQ(records.size(), 2u) << ReadText(log);
    EXPECT_NE(records[0].front().find(Device("one")), std::string::npos) << records[0].front();
    EXPECT_EQ(Field(records[0], "flash image"), bench.InWork("new-flash.hex") + " sha256 " + firstHash);
    EXPECT_NE(records[1].front().find(Device("two")), std::string::npos) << records[1].front();
    EXPECT_EQ(Field(records[1], "flash image"), bench.InWork("new-flash.hex") + " sha256 " + secondHash);
}

// One board under two names (its link, and a second link to the same terminal in
// another watched folder), the second appearing at once or while the board is
// being written: one write, and the second name is passed over without a word.
TEST_F(StationWatch, OneBoardUnderTwoNamesIsWrittenOnce) {
    for (const bool duringWrite : {false, true}) {
        SCOPED_TRACE(duringWrite ? "second name while written" : "second name at once");
        std::filesystem::remove(bench / "board-flash.bin");
        std::filesystem::remove(bench / "board-eeprom.bin");
        const pid_t pid = StartWatch();
        ASSERT_GT(pid, 0);
        StartBoard("board", {}, Device("board"));
        const std::string alias = Aliases() + "/alias";
        if (duringWrite) {
            ASSERT_TRUE(AwaitOutput("\\] stage: フラッシュ書込み")) << ReadText(OutPath());
        }
        std::filesystem::create_symlink(std::filesystem::read_symlink(Device("board")), alias);
        ASSERT_TRUE(AwaitOutput(": SUCCESS")) << ReadText(OutPath()) << ReadText(ErrPath());
        std::this_thread::sleep_for(std::chrono::seconds(3)); // room for a second write to show

        const Outcome run = StopWatch(pid);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(Matching(run.out, "kzbwriter: SUCCESS").size(), 1u) << run.out << run.err;
        EXPECT_EQ(run.out.find(alias), std::string::npos) << run.out;
        EXPECT_EQ(Matching(run.out, "^COM[0-9]+ +/").size(), 1u) << "one row in the summary\n" << run.out;
        sims.clear();
        EXPECT_TRUE(Written("board"));
        std::filesystem::remove(alias);
    }
}

// Every device that appears is probed on a thread of its own; a finished probe's
// thread is joined, so its stack does not stay mapped: 30 appearances (entries that
// are no serial device) leave the station's address space about where it was.
TEST_F(StationWatch, FinishedProbesGiveBackTheirMemory) {
    const pid_t pid = StartWatch();
    ASSERT_GT(pid, 0);
    auto vmKiB = [pid] {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0)
                return std::atol(line.c_str() + 7);
        return 0L;
    };
    auto appear = [this](int n) {
        const std::string path = Device("entry" + std::to_string(n));
        std::ofstream(path) << "not a serial device\n";
        return AwaitOutput("\n" + path + ": ", 1, 20000);
    };
    for (int n = 0; n < 3; ++n)
        ASSERT_TRUE(appear(n)) << ReadText(OutPath());
    const long before = vmKiB();
    constexpr int kAppearances = 30;
    for (int n = 3; n < 3 + kAppearances; ++n)
        ASSERT_TRUE(appear(n)) << ReadText(OutPath());
    const long after = vmKiB();
    const Outcome run = StopWatch(pid);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // A probe thread's stack is 8 MiB: 30 kept would add 240 MiB.
    EXPECT_LT(after - before, 64L * 1024) << before << " KiB before, " << after << " KiB after";
}

struct LogCase {
    const char* name;
    std::string log;  // "{dir}": the scratch folder
    int status;       // of the run
    bool written;     // whether the board was written
    std::string says; // on standard error
};

// The log is opened before the first board: a log that cannot be opened stops the
// run with status 2 before any board is touched; a record that cannot be written
// later fails the run (status 8) and says so.
TEST_F(Station, LogThatCannotBeWrittenFailsTheRun) {
    const std::vector<LogCase> cases{
        {"missing folder", "/nonexistent/dir/x.log", 2, false,
         "kzbwriter: --log /nonexistent/dir/x.log: the folder /nonexistent/dir does not exist"},
        {"a folder", "{dir}", 2, false, "kzbwriter: --log {dir}: is a folder"},
        {"full device", "/dev/full", 8, true, "kzbwriter: cannot write the record of COM5 to /dev/full: "},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.name);
        sims.clear();
        std::filesystem::remove(bench / "board-flash.bin");
        std::filesystem::remove(bench / "board-eeprom.bin");
        StartBoard("board");
        const std::string log = Fill(c.log, {{"dir", bench.Root()}});
        const Outcome run = FinishStation(StartStation({"--batch", "--port", "5", "--device", bench.InWork("board"),
                                                        "--log", log}));
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_EQ(LinesWith(run.err, Fill(c.says, {{"dir", bench.Root()}})).size(), 1u) << run.err;
        EXPECT_EQ(LinesWith(run.out, "[COM5] stage: ").empty(), !c.written) << run.out;
        sims.clear();
        EXPECT_EQ(static_cast<bool>(Written("board")), c.written);
    }
}

// The log is appended to only in a file of the user's own, never through a link
// someone planted at its name: such a log stops the run before any board, and the
// file it would have reached is left as it was. A FIFO nobody reads stops it too,
// instead of making the run wait for ever.
TEST_F(Station, ALogOnlyGoesIntoAFileOfTheUsersOwn) {
    const std::string own = bench / "own.txt";
    const struct {
        const char* name;
        const char* kind; // what is at the log's name
        const char* says;
    } cases[] = {
        {"a link to the user's own file", "link", "is a symbolic link"},
        {"a file another user made", "other", "is owned by another user (uid 65534)"},
        {"a FIFO nobody reads", "fifo", "No such device or address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sims.clear();
        StartBoard("board");
        const std::string log = bench / (std::string(c.kind) + ".log");
        WriteFile(own, "export PATH=/usr/bin\n");
        const std::string kind = c.kind;
        if (kind == "link") {
            ASSERT_EQ(symlink(own.c_str(), log.c_str()), 0);
        } else if (kind == "other") {
            WriteFile(log, "");
            ASSERT_EQ(chmod(log.c_str(), 0666), 0);
            ASSERT_EQ(chown(log.c_str(), 65534, 65534), 0);
        } else {
            ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
        }
        const Outcome run = FinishWriter(StartStation({"--batch", "--port", "5", "--device", bench.InWork("board"),
                                                       "--log", log}),
                                         OutPath(), ErrPath(), 60000);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(log), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(ReadText(own), "export PATH=/usr/bin\n");
        if (kind == "other") {
            EXPECT_EQ(ReadText(log), "");
        }
        EXPECT_TRUE(LinesWith(run.out, "[COM5] stage: ").empty()) << "no board was touched: " << run.out;
    }
}

// Names from the command line, the devices and the adapters go into the log
// escaped: each field stays on its line, and no text can make up a record.
TEST_F(Station, NamesInTheLogCannotMakeUpRecords) {
    StartBoard("board");
    const std::string log = bench / "names.log";
    const std::string forged = "line-1\n=== end COM5\n=== 2027-01-01T00:00:00Z COM9 /dev/fake\nresult: \x1b[2J";
    const Outcome run = FinishStation(StartStation({"--batch", "--port", "5", "--device", bench.InWork("board"), "--log",
                                                    log, "--station", forged, "--operator", "op\rer"}));
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string text = ReadText(log);
    const auto records = Records(text);
    ASSERT_EQ(records.size(), 1u) << text;
    EXPECT_EQ(Matching(text, "^=== ").size(), 2u) << "one record's start and end: " << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    EXPECT_NE(Field(records[0], "options").find("--station line-1\\x0a=== end COM5\\x0a"), std::string::npos)
        << Field(records[0], "options");
}

} // namespace
