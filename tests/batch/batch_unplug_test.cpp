// The board's USB adapter pulled out in the middle of a write (the simulated
// board hangs its line up after so many bytes, as a USB disconnect does): the
// program says so within moments, not after avrdude's time limits, stops avrdude,
// and the message, the summary and the record name what happened.
#include <nlohmann/json.hpp>

#include "batch_fixture.h"
#include "process_state.h"

namespace {

using namespace batchtest;

class BatchUnplug : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveAvrdude())
            GTEST_SKIP() << "avrdude is not installed";
        ASSERT_TRUE(bench.MakeNewImages());
        bench.WriteIni(kIniWithImages);
    }
    Bench bench;
};

TEST_F(BatchUnplug, APulledAdapterIsSaidAtOnceAndStopsAvrdude) {
    const struct {
        const char* name;
        const char* after; // bytes from the program before the line hangs up
        int status;
        const char* message;
    } cases[] = {
        // The probe's two bytes: the boot loader's check finds a dead line.
        {"during the connection check", "2", 5, "kzbwriter: Error!!: Connect Error!!\n"},
        {"during the flash pass", "20000", 6, "kzbwriter: ERROR!!: Write Error!!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string board = bench.InWork("board");
        SimProcess sim;
        ASSERT_TRUE(bench.StartBoard(sim, "board", {"--hangup-after", c.after}));
        const std::string records = bench / "records.sqlite";
        const auto start = Clock::now();
        const Outcome run =
            bench.Run(Args({"--batch", "--device", board, "--events", "--records", records, "--station", c.after}));
        const int64_t tookMs = MsSince(start);
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(std::string(c.message) + "the adapter of COM1 (" + board + ") was unplugged\n"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("summary: unplugged; "), std::string::npos) << run.err;
        // avrdude's own limits would have stopped it after 60 s of silence.
        EXPECT_LT(tookMs, 30000) << "the pull was not noticed at once";
        EXPECT_TRUE(ProcessesNaming("-P " + board).empty()) << "an avrdude on the pulled line runs on";
        std::string result;
        for (const std::string& line : LinesWith(run.out, "")) {
            const auto e = nlohmann::json::parse(line, nullptr, false);
            if (!e.is_discarded() && e.value("event", "") == "result")
                result = e["record"]["result"];
        }
        EXPECT_EQ(result, "unplugged") << run.out;
    }
}

} // namespace
