// Several boards in one run: each written by the same sequence in parallel, its lines
// prefixed with its port, a summary at the end, records in a log file and JSON, one
// board's failure leaving the others alone, a signal stopping them all.
#include <nlohmann/json.hpp>

#include "station_fixture.h"

namespace {

using namespace stationtest;

// Four boards: two good, one dead, one pulled out during the flash pass. The good
// ones get their images; the summary, the exit status (the highest), the log's four
// whole records and the JSON all tell the same story.
TEST_F(Station, FourBoardsTwoGoodOneDeadOneUnplugged) {
    StartBoard("good1");
    StartBoard("good2");
    StartBoard("dead", {"--mode", "dead"});
    StartBoard("gone", {"--hangup-after", "20000"}); // inside the flash image
    const std::string log = bench / "station.log";
    // avrdude stalls on the pulled line; the write's silence limit ends it sooner.
    setenv("KZB_SILENCE_LIMIT_MS", "15000", 1);
    setenv("KZB_MARK_LIMIT_MS", "15000", 1);

    const Outcome run = FinishStation(StartStation(
        {"--batch", "--port", "5,6,7", "--port", "8", "--device", bench.InWork("good1"), "--device",
         bench.InWork("good2"), "--device", bench.InWork("dead"), "--device=" + bench.InWork("gone"), "--log", log,
         "--json"}));
    unsetenv("KZB_SILENCE_LIMIT_MS");
    unsetenv("KZB_MARK_LIMIT_MS");
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 6) << "the highest status: avrdude failed on the unplugged board\n" << run.err;
    EXPECT_EQ(ProbeBoard(bench.InWork("good1")), 1);
    EXPECT_EQ(ProbeBoard(bench.InWork("good2")), 1);
    sims.clear(); // the memories are dumped at exit
    EXPECT_TRUE(Written("good1"));
    EXPECT_TRUE(Written("good2"));

    // Human lines go to standard error when standard output carries the JSON.
    const std::map<std::string, int> expected{{"COM5", 0}, {"COM6", 0}, {"COM7", 5}, {"COM8", 6}};
    const std::map<std::string, std::string> device{{"COM5", "good1"}, {"COM6", "good2"}, {"COM7", "dead"},
                                                    {"COM8", "gone"}};
    for (const auto& [port, status] : expected) {
        const std::string prefix = "[" + port + "] ";
        EXPECT_EQ(LinesWith(run.err, prefix).front(), port + " = " + bench.InWork(device.at(port))) << run.err;
        EXPECT_EQ(!LinesWith(run.err, prefix + "kzbwriter: SUCCESS: ").empty(), status == 0) << port << "\n" << run.err;
        const auto row = Matching(run.err, "^" + port + " +" + bench.InWork(device.at(port)) + " ");
        ASSERT_EQ(row.size(), 1u) << port << "\n" << run.err;
        EXPECT_NE(row[0].find("(exit " + std::to_string(status) + ")"), std::string::npos) << row[0];
    }
    EXPECT_EQ(LinesWith(run.err, "[COM7] kzbwriter: Error!!: Connect Error!!").size(), 1u) << run.err;
    // The pulled board's row says so on its one line.
    EXPECT_EQ(Matching(run.err, "^COM8 .* ERROR!!: Write Error!!; the adapter of COM8 \\(.*gone\\) was unplugged \\(exit 6\\)$")
                  .size(),
              1u)
        << run.err;
    EXPECT_TRUE(LinesWith(run.err, "[COM8]   | avrdude").size() > 0) << run.err;

    // One JSON object, and nothing else, on standard output.
    const auto json = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << run.out;
    EXPECT_EQ(json["exit_status"], 6);
    EXPECT_EQ(json["images"]["flash"]["sha256"], Sha256Of(bench.InWork("new-flash.hex")));
    // The images are named with their full paths, in the JSON and in the log.
    EXPECT_EQ(json["images"]["flash"]["file"], bench.InWork("new-flash.hex"));
    EXPECT_EQ(json["images"]["eeprom"]["file"], bench.InWork("new-eeprom.hex"));
    ASSERT_EQ(json["results"].size(), 4u);
    for (const auto& r : json["results"]) {
        const std::string port = r["port"];
        ASSERT_TRUE(expected.count(port)) << port;
        EXPECT_EQ(r["exit_status"], expected.at(port)) << port;
        EXPECT_EQ(r["success"], expected.at(port) == 0) << port;
        EXPECT_EQ(r["device"], bench.InWork(device.at(port)));
        EXPECT_GT(r["seconds"].get<double>(), 0.0);
        EXPECT_FALSE(r["stages"].empty()) << port;
    }

    // Four records, each whole: its header and its end name the same port, and no
    // other record's line falls between them.
    const std::string text = ReadText(log);
    const auto headers = Matching(text, "^=== [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z COM");
    EXPECT_EQ(headers.size(), 4u) << text;
    EXPECT_EQ(Matching(text, "^flash image: " + bench.InWork("new-flash.hex") + " sha256 ").size(), 4u) << text;
    std::set<std::string> ports;
    std::string open;
    for (const std::string& line : LinesWith(text, "")) {
        if (line.rfind("=== end ", 0) == 0) {
            EXPECT_EQ(line.substr(8), open) << text;
            open.clear();
        } else if (line.rfind("=== ", 0) == 0) {
            EXPECT_EQ(open, "") << "a record began inside another:\n" << text;
            open = line.substr(25, 4);
            ports.insert(open);
        } else if (line.rfind("  | avrdude", 0) == 0 || line.rfind("stage: ", 0) == 0) {
            EXPECT_NE(open, "") << "output outside a record:\n" << text;
        }
    }
    EXPECT_EQ(ports, (std::set<std::string>{"COM5", "COM6", "COM7", "COM8"}));
    EXPECT_NE(text.find("sha256 " + Sha256Of(bench.InWork("new-eeprom.hex"))), std::string::npos);
    EXPECT_EQ(Matching(text, "^exit status: 0$").size(), 2u) << text;
    EXPECT_EQ(Matching(text, "^result: Error!!: Connect Error!!$").size(), 1u) << text;
}

// SIGTERM to the station stops every write and the station ends as a single write
// would (128 + the signal); afterwards no write holds a port.
TEST_F(Station, SignalStopsEveryWrite) {
    StartBoard("b1");
    StartBoard("b2");
    const pid_t pid =
        StartStation({"--batch", "--port=5,6", "--device", bench.InWork("b1"), "--device", bench.InWork("b2")});
    ASSERT_GT(pid, 0);
    // In a pipe: plain lines with the port in front, no terminal control characters.
    ASSERT_TRUE(AwaitOutput("\\[COM5\\] stage: フラッシュ書込み\n")) << ReadText(OutPath());
    ASSERT_TRUE(AwaitOutput("\\[COM6\\] stage: フラッシュ書込み\n")) << ReadText(OutPath());
    kill(pid, SIGTERM);
    const Outcome run = FinishStation(pid);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 143) << run.out << run.err;
    EXPECT_EQ(run.out.find_first_of("\r\033"), std::string::npos);
    EXPECT_TRUE(LinesWith(run.out, "[COM5] kzbwriter: SUCCESS").empty()) << run.out;
    EXPECT_TRUE(LinesWith(run.out, "[COM6] kzbwriter: SUCCESS").empty()) << run.out;
    EXPECT_EQ(Matching(run.out, "^COM[56] ").size(), 2u) << "the summary table\n" << run.out;
    EXPECT_TRUE(PortFree(bench.InWork("b1")));
    EXPECT_TRUE(PortFree(bench.InWork("b2")));
}

} // namespace

namespace {
using namespace stationtest;

// --json for station software: beside each board's result text its stable code,
// the code of the board's record (as --events carries it), and beside each stage's
// text its stable key.
TEST_F(Station, JsonCarriesResultAndStageCodes) {
    StartBoard("good");
    StartBoard("dead", {"--mode", "dead"});
    const Outcome run = FinishStation(StartStation({"--batch", "--port", "5,6,7", "--device", bench.InWork("good"),
                                                    "--device", bench.InWork("dead"), "--device",
                                                    bench.InWork("absent"), "--json", "--events", "--no-records"}));
    ASSERT_TRUE(run.exited) << run.err;
    const auto objects = JsonLines(run.out);
    ASSERT_FALSE(objects.empty()) << run.out;
    const nlohmann::json& summary = objects.back();
    ASSERT_TRUE(summary.contains("results")) << run.out;
    std::map<std::string, std::string> recordCode; // board: its record's result code
    for (const auto& e : objects)
        if (e.value("event", "") == "result" && e["record"].is_object())
            recordCode[e["board"]] = e["record"]["result"];

    const struct {
        const char* port;
        const char* code;
        std::vector<std::string> stages; // keys, in order
    } expected[] = {
        {"COM5", "success", {"init", "connect", "flash", "connect", "eeprom", "restart"}},
        {"COM6", "no-answer", {"init", "connect"}},
        {"COM7", "port-error", {"init", "connect"}},
    };
    ASSERT_EQ(summary["results"].size(), std::size(expected)) << run.out;
    for (const auto& want : expected) {
        const auto r = std::find_if(summary["results"].begin(), summary["results"].end(),
                                    [&](const auto& x) { return x["port"] == want.port; });
        ASSERT_NE(r, summary["results"].end()) << want.port << "\n" << run.out;
        EXPECT_TRUE((*r)["result"].is_string() && !(*r)["result"].get<std::string>().empty()) << *r;
        EXPECT_EQ((*r)["result_code"], want.code) << *r;
        EXPECT_EQ((*r)["result_code"], recordCode[want.port]) << "the record's own code\n" << *r;
        std::vector<std::string> keys;
        for (const auto& stage : (*r)["stages"]) {
            EXPECT_TRUE(stage["stage"].is_string()) << stage; // the text, as the write showed it
            keys.push_back(stage.value("stage_code", ""));
        }
        EXPECT_EQ(keys, want.stages) << want.port << ": " << *r;
    }
}
} // namespace
