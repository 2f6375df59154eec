// What stops avrdude, with the real avrdude on the simulated board: the board's
// adapter pulled out, a board whose loader no longer answers once the flash is
// written, the program itself killed in the middle of the flash pass, and a
// temporary folder whose path holds avrdude's last words.
#include <nlohmann/json.hpp>

#include "batch_fixture.h"
#include "process_state.h"

namespace {

using namespace batchtest;

class BatchSupervision : public BenchWithImages {};

// The board's USB adapter pulled out in the middle of a write (the simulated
// board hangs its line up after so many bytes, as a USB disconnect does): the
// program says so within moments, not after avrdude's time limits, stops avrdude,
// and the message, the summary and the record name what happened.
TEST_F(BatchSupervision, APulledAdapterIsSaidAtOnceAndStopsAvrdude) {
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

// The loader falls silent once the flash pages are written (the read-back gets no
// answer): avrdude says "programmer is not responding" every 5 s and would go on;
// the program stops it after 20 s of that and says so.
TEST_F(BatchSupervision, ALoaderThatNoLongerAnswersIsGivenUpOn) {
    SimProcess sim;
    // 480 pages of 265 request bytes and what comes before them.
    ASSERT_TRUE(bench.StartBoard(sim, "board", {"--silent-after", "127300"}));
    const auto start = Clock::now();
    const Outcome run = bench.Run(Args({"--batch", "--flash-only", "--device", bench.InWork("board")}));
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 6) << run.out << run.err;
    EXPECT_NE(run.out.find("  | kzbwriter: the programmer kept saying for 20 s that the board's boot loader does not "
                           "answer"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("kzbwriter: ERROR!!: Write Error!!\n"), std::string::npos) << run.err;
    // The progress row's own limit would have taken 60 s.
    EXPECT_LT(MsSince(start), 50000);
    EXPECT_TRUE(ProcessesNaming("-P " + bench.InWork("board")).empty());
}

// The program killed outright (SIGKILL) in the middle of the flash pass: avrdude
// dies with it instead of writing on alone (with -q it prints nothing while it
// writes, so no closed pipe stops it either), and the next write, which holds the
// port alone, leaves the board holding the images.
TEST_F(BatchSupervision, AvrdudeDiesWithAKilledProgram) {
    bench.WriteIni(std::string("[SYSTEM]\r\nFLASH_OP=-p m128 -c stk500v1 -q -U\r\n") + kIniWithImages);
    SimProcess sim;
    ASSERT_TRUE(bench.StartBoard(sim, "board", {"--baud-delay"}));
    const std::string board = bench.InWork("board");
    const std::string out = bench / "killed.out", err = bench / "killed.err";
    const pid_t writer = StartWriter(Args({"--batch", "--device", board}, bench.Work()), out, err);
    ASSERT_GT(writer, 0);
    // 11 s of the flash at line speed are still to come.
    ASSERT_TRUE(WaitUntil([&] { return ReadText(out).find("bytes flash ...") != std::string::npos; },
                          std::chrono::seconds(60), std::chrono::milliseconds(20)))
        << ReadText(out);
    ASSERT_FALSE(ProcessesNaming("-P " + board).empty()) << "avrdude runs";
    kill(writer, SIGKILL);
    FinishWriter(writer, out, err);
    EXPECT_TRUE(WaitUntil([&] { return ProcessesNaming("-P " + board).empty(); }, std::chrono::seconds(5),
                          std::chrono::milliseconds(20)))
        << "avrdude writes on without the program";

    const Outcome again = bench.Run(Args({"--batch", "--device", board}));
    ASSERT_TRUE(again.exited);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    sim.Stop();
    EXPECT_TRUE(bench.Written("board"));
}

// avrdude echoes the program's files, and so the temporary folder's path: "Thank
// you." in it is not avrdude's last line, and the write goes on to its end.
TEST_F(BatchSupervision, LastWordsInTheTemporaryFolderAreNoEnd) {
    const std::string folder = bench / "Thank you.";
    std::filesystem::create_directory(folder);
    SimProcess sim;
    ASSERT_TRUE(bench.StartBoard(sim, "board"));
    Launch launch = Args({"--batch", "--device", bench.InWork("board")});
    launch.env = {{"TMPDIR", folder}};
    const Outcome run = bench.Run(launch);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("/Thank you./kzbwriter-"), std::string::npos) << "the folder was used\n" << run.out;
    sim.Stop();
    EXPECT_TRUE(bench.Written("board"));
}

} // namespace
