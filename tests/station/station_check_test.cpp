// A station that compares and reads several boards without writing them: each
// board's result in the JSON summary and the log, each board's read in a file of
// its own, and no write command reaching any board.
#include <fstream>
#include <nlohmann/json.hpp>

#include "station_fixture.h"

namespace {

using namespace stationtest;

// Runs the station program in verify-only mode against simulated boards and checks that it
// compares and reads them but changes nothing. Changed makes an image that differs in one byte,
// and a board started from it must be reported as different at exactly that address. The tests
// cover ports given by number, boards found by probing and boards that appear during a watch. Each
// starts its simulators with --stats, and stops them before reading the write and erase counts
// from their .err files.
std::string Changed(const std::string& from, const std::string& to, size_t address) {
    std::string bytes = ReadText(from);
    bytes[address] = static_cast<char>(bytes[address] ^ 0x5A);
    std::ofstream(to, std::ios::binary) << bytes;
    return to;
}

TEST_F(Station, VerifyOnlyAndReadsOfSeveralBoards) {
    // The XOR in Changed always alters the byte, so 0x2000 is certain to differ and is the address
    // expected in the result text of b6.
    const std::string changed = Changed(bench.images.flashBin, bench / "changed-flash.bin", 0x2000);
    struct Board {
        const char* name;
        std::string flash;
        const char* mode;
        int status;
        const char* check; // nullptr: none
        const char* result;
    };
    // The order matters: row i is started as the i-th --device and checked as port COM(5 + i), so
    // it must follow the list 5,6,7.
    const Board boards[] = {
        {"b5", bench.images.flashBin, "normal", 0, "verified-equal", "VERIFIED: the board holds the images"},
        {"b6", changed, "normal", 9, "differs",
         "DIFFERS: the board differs from the images: flash at address 0x2000"},
        {"b7", bench.images.flashBin, "dead", 5, nullptr, "Error!!: Connect Error!!"},
    };
    std::vector<std::string> args{"--batch", "--port", "5,6,7"};
    for (const Board& b : boards) {
        StartBoard(b.name, {"--mode", b.mode, "--flash-image", b.flash, "--eeprom-image", bench.images.eepromBin,
                            "--stats"});
        // One --device for each board, added in the order of the ports.
        args.insert(args.end(), {"--device", bench.InWork(b.name)});
    }
    const std::string log = bench / "station.log";
    // {port} is replaced for each board, giving names such as COM5-eeprom.bin; a fixed name would
    // make the boards share one file.
    args.insert(args.end(), {"--verify-only", "--read-eeprom", bench / "{port}-eeprom.bin", "--json", "--log", log});

    const Outcome run = FinishStation(StartStation(args));
    ASSERT_TRUE(run.exited) << run.err;
    // The boards end with 0, 9 and 5, and the run as a whole reports the 9 of the differing board.
    EXPECT_EQ(run.status, 9) << run.err;
    // The false turns exceptions off: bad output gives a discarded value, so the assertion below
    // can print it.
    const auto json = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << run.out;
    const std::string records = ReadText(log);
    for (size_t i = 0; i < std::size(boards); ++i) {
        const Board& b = boards[i];
        const std::string port = "COM" + std::to_string(5 + i);
        SCOPED_TRACE(port);
        // Stays null when no result names the port. The search means the order of the results does
        // not matter.
        nlohmann::json r;
        for (const auto& each : json["results"])
            if (each["port"] == port)
                r = each;
        ASSERT_FALSE(r.is_null()) << run.out;
        EXPECT_EQ(r["exit_status"], b.status);
        // Both arms are made JSON values so that they share a type, and a null check is compared
        // as JSON null instead of being read as a string.
        EXPECT_EQ(r["check"], b.check == nullptr ? nlohmann::json(nullptr) : nlohmann::json(b.check));
        EXPECT_EQ(r["verified"], b.status == 0);
        // rfind from position 0 finds the text only at the very start, so the result may go on
        // with further detail.
        EXPECT_EQ(r["result"].get<std::string>().rfind(b.result, 0), 0u) << r["result"];
        // The spaces on both sides keep the port from matching inside a file name such as
        // COM5-eeprom.bin.
        const size_t at = records.find(" " + port + " ");
        ASSERT_NE(at, std::string::npos) << records;
        // Cuts the log down to this board's part, up to its own end mark, so a check line of
        // another board cannot satisfy or spoil the test.
        const std::string record = records.substr(at, records.find("=== end " + port, at) - at);
        // The line breaks on both sides demand a whole line, not a piece of one.
        if (b.check != nullptr)
            EXPECT_NE(record.find(std::string("\ncheck: ") + b.check + "\n"), std::string::npos) << record;
        else
            EXPECT_EQ(record.find("\ncheck: "), std::string::npos) << record;

        // Each board that answered was read into its own file, the others left none.
        const std::string saved = bench / (port + "-eeprom.bin");
        // Only a prefix is compared, as the read may be longer than the image. It holds for b6
        // too, whose flash was changed but not its EEPROM.
        if (b.status == 5)
            EXPECT_FALSE(std::filesystem::exists(saved));
        else
            EXPECT_EQ(ReadText(saved).substr(0, ReadText(bench.images.eepromBin).size()),
                      ReadText(bench.images.eepromBin));
    }
    for (auto& sim : sims)
        EXPECT_EQ(sim->Stop(), 0);
    // All three boards are covered, the silent one included.
    for (const Board& b : boards)
        EXPECT_NE(ReadText(bench / (std::string(b.name) + ".err")).find("0 flash writes, 0 EEPROM writes, 0 chip erases"),
                  std::string::npos)
            << b.name;
}

// --port auto --all finds the boards and compares each; each board's read goes to
// the file its own port names.
TEST_F(Station, VerifyOnlyOfTheBoardsFound) {
    // A folder of its own keeps the images and output files in the scratch folder from being
    // probed as devices.
    const std::string devices = bench / "devices";
    std::filesystem::create_directory(devices);
    for (const char* name : {"fw1", "fw2"})
        StartBoard(name, {"--flash-image", bench.images.flashBin, "--eeprom-image", bench.images.eepromBin, "--stats"},
                   devices + "/" + name);
    const Outcome run = FinishStation(StartStation({"--batch", "--port", "auto", "--all", "--device-dir", devices,
                                                    "--verify-only", "--read-flash", bench / "{port}.hex", "--json"}));
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const auto json = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << run.out;
    // The exact count matters: a board missed by the probe would otherwise go unnoticed by the
    // loop below.
    ASSERT_EQ(json["results"].size(), 2u) << run.out;
    // A set, so two results with the same port would leave one entry and fail the size check at
    // the end.
    std::set<std::string> ports;
    for (const auto& r : json["results"]) {
        EXPECT_EQ(r["check"], "verified-equal") << r;
        const std::string port = r["port"];
        ports.insert(port);
        EXPECT_TRUE(std::filesystem::exists(bench / (port + ".hex"))) << port;
    }
    EXPECT_EQ(ports.size(), 2u);
    for (auto& sim : sims)
        EXPECT_EQ(sim->Stop(), 0);
    for (const char* name : {"fw1", "fw2"})
        EXPECT_NE(ReadText(bench / (std::string(name) + ".err")).find("0 flash writes, 0 EEPROM writes, 0 chip erases"),
                  std::string::npos)
            << name;
}

// --watch compares each board that appears and reads it into a file of its own,
// named by its port and the start of its write.
TEST_F(Station, WatchComparesEachBoardThatAppears) {
    const std::string devices = bench / "devices";
    std::filesystem::create_directory(devices);
    const pid_t pid = StartStation({"--batch", "--watch", "--device-dir", devices, "--verify-only", "--read-eeprom",
                                    bench / "{port}-{time}-eeprom.bin"});
    // Guards the kill further down: a pid of 0 or -1 would send the signal to a whole group of
    // processes.
    ASSERT_GT(pid, 0);
    // The board is linked only after this message, so it appears while the watch is running.
    ASSERT_TRUE(AwaitOutput("watching for new serial devices")) << ReadText(OutPath());
    // This time the EEPROM differs, so the flash compares equal and the report must name EEPROM
    // address 0x0010.
    const std::string changed = Changed(bench.images.eepromBin, bench / "changed-eeprom.bin", 0x10);
    StartBoard("board", {"--flash-image", bench.images.flashBin, "--eeprom-image", changed, "--stats"},
               devices + "/board");
    // The text is a regular expression, hence the escaped bracket. Waiting for the result also
    // makes sure the board is done before the signal is sent.
    ASSERT_TRUE(AwaitOutput("\\] " + devices + "/board: DIFFERS: the board differs from the images: EEPROM at address "
                            "0x0010"))
        << ReadText(OutPath()) << ReadText(ErrPath());
    // The interrupt ends the watch in an orderly way: the program must exit by itself and still
    // report the difference as status 9.
    kill(pid, SIGINT);
    const Outcome run = FinishStation(pid);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 9) << run.out << run.err;
    EXPECT_EQ(sims.front()->Stop(), 0);
    EXPECT_NE(ReadText(bench / "board.err").find("0 flash writes, 0 EEPROM writes, 0 chip erases"), std::string::npos);
    bool saved = false;
    // The time is not known beforehand, so the file is found by the shape of its name. The whole
    // name must match, which leaves out changed-eeprom.bin.
    const std::regex name("COM[0-9]+-20[0-9]{6}T[0-9]{6}Z-eeprom\\.bin");
    // Compared with the changed image, not the original, which proves that the file holds what the
    // board had.
    for (const auto& entry : std::filesystem::directory_iterator(bench.Root()))
        if (std::regex_match(entry.path().filename().string(), name))
            saved = ReadText(entry.path().string()).substr(0, ReadText(changed).size()) == ReadText(changed);
    EXPECT_TRUE(saved) << "no COM<n>-<time>-eeprom.bin with the board's EEPROM";
}

} // namespace
