// Names the program did not make (image files, devices, the records' folders) reach
// the terminal with their control bytes escaped: a file name holding a terminal's
// escape sequences neither sets the window's title nor clears the screen.
#include "batch_fixture.h"

namespace {

using namespace batchtest;

constexpr char kTrick[] = "\x1b]0;pwned\x07\x1b[2J"; // sets the title, clears the screen
constexpr char kShown[] = "\\x1b]0;pwned\\x07\\x1b[2J";

class BatchNames : public BenchWithImages {};

TEST_F(BatchNames, NamesAreEscapedWherePeopleReadThem) {
    const std::string image = bench.InWork(std::string("new") + kTrick + "-flash.hex");
    std::filesystem::copy_file(bench.images.flashHex, image);
    const std::string device = bench.InWork(std::string("tty") + kTrick);
    const std::string shared = bench / (std::string("shared") + kTrick);
    std::filesystem::create_directory(shared);
    chmod(shared.c_str(), 0777);
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string shown; // a line of the output, escaped
    } cases[] = {
        {"an image written", {"--flash", image, "--device", bench.InWork("board")}, 0,
         "flash image: " + bench.InWork(std::string("new") + kShown + "-flash.hex")},
        {"an image that is not there", {"--flash", bench.InWork(std::string("gone") + kTrick + ".hex")}, 2,
         std::string("gone") + kShown + ".hex"},
        {"a device", {"--device", device, "--eeprom-only"}, 0, "COM1 = " + bench.InWork(std::string("tty") + kShown)},
        {"records in a folder others may write", {"--records", shared + "/records.sqlite"}, 2,
         "the records folder " + bench / (std::string("shared") + kShown)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim;
        ASSERT_TRUE(bench.StartBoard(sim, "board"));
        std::filesystem::remove(device);
        std::filesystem::create_symlink(bench.InWork("board"), device);
        std::vector<std::string> args{"--batch"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome run = bench.Run(Args(args));
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        const std::string all = run.out + run.err;
        EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
        EXPECT_EQ(all.find('\x07'), std::string::npos) << all;
        EXPECT_NE(all.find(c.shown), std::string::npos) << all;
    }
}

} // namespace
