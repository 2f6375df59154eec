// Finding boards: --port auto probes every device (here: the entries of a folder of
// device links) without restarting any, skips a device another program holds, and
// writes the one board that answers, or all of them with --all. --watch writes a
// board when its device appears, once, and again after it was unplugged.
#include <nlohmann/json.hpp>

#include "station_fixture.h"

namespace {

using namespace stationtest;

class StationFind : public Station {
protected:
    void SetUp() override {
        Station::SetUp();
        std::filesystem::create_directory(Devices());
    }
    std::string Devices() const { return bench / "devices"; }
    std::string Device(const std::string& name) const { return Devices() + "/" + name; }
};

// Three boards present (firmware, boot loader only, silent) and one held by another
// program: each is listed with what it did; two answer, so without --all nothing is
// written and the status is 2.
TEST_F(StationFind, SeveralAnswerListsThemAndStops) {
    StartBoard("fw", {}, Device("fw"));
    StartBoard("loader", {"--mode", "loader"}, Device("loader"));
    StartBoard("silent", {"--mode", "dead"}, Device("silent"));
    StartBoard("held", {}, Device("held"));
    PortHandle held = OpenComPort(Device("held").c_str(), 115200, 8, NOPARITY);
    ASSERT_NE(held, nullptr);

    const Outcome run = FinishStation(StartStation({"--batch", "--port", "auto", "--device-dir", Devices()}));
    CloseComPort(held);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(Matching(run.out, "^" + Device("fw") + ": firmware answered$").size(), 1u) << run.out;
    EXPECT_EQ(Matching(run.out, "^" + Device("loader") + ": boot loader answered$").size(), 1u) << run.out;
    EXPECT_EQ(Matching(run.out, "^" + Device("silent") + ": no answer$").size(), 1u) << run.out;
    EXPECT_EQ(Matching(run.out, "^" + Device("held") + ": in use by another program, skipped$").size(), 1u)
        << run.out;
    EXPECT_EQ(Matching(run.out, "^2 boards answer").size(), 1u) << run.out;
    EXPECT_TRUE(Matching(run.out, "^\\[COM").empty()) << "nothing written\n" << run.out;
    // The probe sent no "#": the firmware still runs.
    EXPECT_EQ(ProbeBoard(Device("fw")), 1);
}

// --all writes every board that answered, in parallel; the silent one is left alone.
TEST_F(StationFind, AllWritesEveryAnsweringBoard) {
    StartBoard("fw", {}, Device("fw"));
    StartBoard("loader", {"--mode", "loader"}, Device("loader"));
    StartBoard("silent", {"--mode", "dead"}, Device("silent"));

    const Outcome run =
        FinishStation(StartStation({"--batch", "--port=auto", "--all", "--device-dir", Devices(), "--json"}));
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    sims.clear(); // the memories are dumped at exit
    EXPECT_TRUE(Written("fw"));
    EXPECT_TRUE(Written("loader"));
    const auto json = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << run.out;
    std::set<std::string> devices;
    for (const auto& r : json["results"])
        devices.insert(r["device"].get<std::string>());
    EXPECT_EQ(devices, (std::set<std::string>{Device("fw"), Device("loader")}));
}

// No board answers (or there is no device at all): "Connect Error!!" with the list.
TEST_F(StationFind, NoneAnswersIsConnectError) {
    for (const bool withSilentBoard : {true, false}) {
        if (withSilentBoard)
            StartBoard("silent", {"--mode", "dead"}, Device("silent"));
        else
            sims.clear();
        const Outcome run = FinishStation(StartStation({"--batch", "--port", "auto", "--device-dir", Devices()}));
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, 5) << run.out << run.err;
        EXPECT_EQ(Matching(run.err, "^kzbwriter: Error!!: Connect Error!!$").size(), 1u) << run.err;
        EXPECT_EQ(Matching(run.out, "^" + Device("silent") + ": no answer$").size(), withSilentBoard ? 1u : 0u)
            << run.out;
    }
}

// A board linked in after the start is written once; it stays plugged in and is not
// written again; unplugged and plugged in again, it is written again. Ctrl-C ends.
TEST_F(StationFind, WatchWritesEachBoardThatAppears) {
    const pid_t pid = StartStation({"--batch", "--watch", "--device-dir", Devices()});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(AwaitOutput("watching for new serial devices")) << ReadText(OutPath());

    StartBoard("board", {}, Device("board"));
    const std::string done = "\\] " + Device("board") + ": SUCCESS";
    ASSERT_TRUE(AwaitOutput(done, 1)) << ReadText(OutPath()) << ReadText(ErrPath());
    std::this_thread::sleep_for(std::chrono::seconds(2)); // room for a second write to show
    EXPECT_EQ(Matching(ReadText(OutPath()), done).size(), 1u) << "written again while plugged in";

    sims.clear(); // unplugged: the link goes away, the memories are dumped
    EXPECT_TRUE(Written("board"));
    std::filesystem::remove(bench / "board-flash.bin");
    std::filesystem::remove(bench / "board-eeprom.bin");
    StartBoard("board", {}, Device("board"));
    ASSERT_TRUE(AwaitOutput(done, 2)) << ReadText(OutPath()) << ReadText(ErrPath());
    sims.clear();
    EXPECT_TRUE(Written("board"));

    kill(pid, SIGINT);
    const Outcome run = FinishStation(pid);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(Matching(run.out, "^COM[0-9]+ +" + Device("board") + " ").size(), 2u) << run.out;
}

// With --watch and --events a board's events come as it is written, while the
// station keeps watching: its result is on the standard output before the run ends.
TEST_F(StationFind, WatchWithEventsTellsEachBoardAsItIsWritten) {
    const std::string store = bench / "watch.sqlite";
    const pid_t pid =
        StartStation({"--batch", "--watch", "--device-dir", Devices(), "--events", "--records", store});
    ASSERT_GT(pid, 0);
    const auto start = Clock::now();
    while (ReadText(ErrPath()).find("watching for new serial devices") == std::string::npos && MsSince(start) < 30000)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(ReadText(ErrPath()).find("watching for new serial devices"), std::string::npos) << ReadText(ErrPath());

    StartBoard("board", {}, Device("board"));
    ASSERT_TRUE(AwaitOutput("\"event\":\"result\"")) << ReadText(OutPath()) << ReadText(ErrPath());
    kill(pid, SIGINT);
    const Outcome run = FinishStation(pid);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;

    std::vector<std::string> kinds;
    for (const std::string& line : LinesWith(run.out, "")) {
        if (line.empty())
            continue;
        const auto e = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(e.is_discarded()) << "only events on the standard output: " << line;
        if (kinds.empty() || kinds.back() != e["event"])
            kinds.push_back(e["event"]);
        if (e["event"] == "started") {
            EXPECT_EQ(e["device"], Device("board"));
        }
        if (e["event"] == "result") {
            EXPECT_EQ(e["record"]["result"], "success");
            EXPECT_EQ(e["record"]["device"], Device("board"));
        }
    }
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), "started");
    EXPECT_EQ(kinds.back(), "result");
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "result"), 1);
}

} // namespace
