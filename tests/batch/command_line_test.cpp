// The command line in every mode: options checked before a window or a board is
// touched, a run without a display, and `kzbwriter PATH`.
#include "batch_fixture.h"
#include "temp_dir.h"

namespace {

using namespace batchtest;

// No display of any kind: the window cannot open.
Launch Headless(std::vector<std::string> args, std::string cwd) {
    Launch launch = Args(std::move(args), std::move(cwd));
    launch.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
    return launch;
}

TEST(CommandLine, OptionsWithoutBatchAndWithoutDisplay) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out; // a piece of standard output ("" : none at all)
        const char* err; // a piece of standard error ("" : none at all)
    };
    // clang-format off
    const Case cases[] = {
        {{"-h"}, 0, "Usage: kzbwriter [--ini FILE] [--flash FILE] [--eeprom FILE] [PATH]\n", ""},
        {{"--help"}, 0, "  --version", ""},
        {{"--bogus", "--help"}, 2, "", "kzbwriter: unknown option '--bogus'\nUsage: kzbwriter"},
        {{"--version"}, 0, "KZBWriter 4.0.0.0\n", ""},
        {{"--bogus"}, 2, "", "kzbwriter: unknown option '--bogus'\nUsage: kzbwriter"},
        {{"-x"}, 2, "", "unknown option '-x'"},
        {{"--port", "3"}, 2, "", "kzbwriter: --port needs --batch"},
        {{"--ini"}, 2, "", "kzbwriter: --ini needs a value"},
        {{"--ini", "absent.ini"}, 2, "", "absent.ini: No such file or directory"},
        {{"first", "second"}, 2, "", "one PATH only: 'second' is one too many"},
        {{"absent"}, 2, "", "kzbwriter: absent: No such file or directory"},
        {{"--batch", "--bogus"}, 2, "", "Usage: kzbwriter"},
        {{"--batch", "absent"}, 2, "", "kzbwriter: absent: No such file or directory"},
        // An empty value (a script's unset variable) names nothing: it is not taken
        // for the default device, settings file or log.
        {{"--batch", "--device", ""}, 2, "", "kzbwriter: --device needs a value"},
        {{"--batch", "--ini="}, 2, "", "kzbwriter: --ini needs a value"},
        {{"--batch", "--result-file", ""}, 2, "", "kzbwriter: --result-file needs a value"},
        {{"--batch", "--port", "1,2", "--device", ""}, 2, "", "kzbwriter: --device needs a value"},
        {{"--batch", "--port", "1,2", "--log", ""}, 2, "", "kzbwriter: --log needs a value"},
        {{"--batch", "--all", "--device-dir="}, 2, "", "kzbwriter: --device-dir needs a value"},
        // --lang in the window and the batch mode; checked with the rest of the line.
        {{"--lang"}, 2, "", "kzbwriter: --lang needs a value\nUsage: kzbwriter"},
        {{"--lang", "de"}, 2, "", "kzbwriter: --lang takes ja or en, not 'de'"},
        {{"--lang=", "--batch"}, 2, "", "kzbwriter: --lang needs a value"},
        {{"--lang", "en"}, 7, "", "no display to show the window on"},
        {{"--batch", "--lang=ja", "--bogus"}, 2, "", "Usage: kzbwriter"},
        {{"--list-ports", "--lang=en"}, 2, "", "kzbwriter: --lang does not go with --list-ports"},
        {{}, 7, "", "no display to show the window on"},
        {{"."}, 7, "", "kzbwriter --batch writes without a window"},
    };
    // clang-format on
    TempDir work;
    for (const Case& c : cases) {
        const Outcome run = RunWriter(Headless(c.args, work.Path()), work.Path(), 20000);
        const std::string shown = ::testing::PrintToString(c.args);
        ASSERT_TRUE(run.exited) << shown;
        EXPECT_EQ(run.status, c.status) << shown << "\n" << run.out << run.err;
        if (*c.out == '\0')
            EXPECT_EQ(run.out, "") << shown;
        else
            EXPECT_NE(run.out.find(c.out), std::string::npos) << shown << "\n" << run.out;
        if (*c.err == '\0')
            EXPECT_EQ(run.err, "") << shown;
        else
            EXPECT_NE(run.err.find(c.err), std::string::npos) << shown << "\n" << run.err;
    }
    EXPECT_EQ(work.Entries(), (std::vector<std::string>{"writer.err", "writer.out"})) << "nothing else was written";
}

// Command lines that once did something else than they said: each ends at once with
// status 2 and a reason, before any board, folder or file is touched.
TEST(CommandLine, MisreadLinesAreRefusedBeforeAnythingStarts) {
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    // clang-format off
    const Case cases[] = {
        // avrdude's "no verification", once the version (status 0, nothing written)
        {{"--batch", "--port", "1", "-V"}, "use --no-verify"},
        {{"-V"}, "for the version, --version"},
        // a typo, once found only when a board appeared
        {{"--batch", "--watch", "--device-dir", ".", "--flash-onyl"}, "unknown option '--flash-onyl'"},
        {{"--batch", "--watch", "--device-dir", "/nonexistent"}, "--device-dir /nonexistent: no such folder"},
        // an option of another mode, once accepted and ignored
        {{"--list-ports", "--port", "1"}, "--port does not go with --list-ports"},
        // an abbreviation, once taken for --flash-only
        {{"--batch", "--flash-o"}, "options are written in full: --flash-only"},
        {{"--batch", "--flash", "new.hex", "--flash-only", "--eeprom", "new.hex"}, "--flash-only does not write"},
        // a firmware image, once taken for the settings file
        {{"--batch", "new.hex"}, "kzbwriter: new.hex is a firmware image, not a settings file; to write it, use --flash new.hex\n"},
        {{"--batch", "--ini", "new.hex"}, "new.hex is a firmware image"},
    };
    // clang-format on
    TempDir work;
    const std::string hex = ":100000000C9446000C945D000C945D000C945D0013\n:00000001FF\n";
    WriteFile(work / "new.hex", hex);
    for (const Case& c : cases) {
        const Outcome run = RunWriter(Headless(c.args, work.Path()), work.Path(), 20000);
        const std::string shown = ::testing::PrintToString(c.args);
        ASSERT_TRUE(run.exited) << shown << " is still running";
        EXPECT_EQ(run.status, 2) << shown << "\n" << run.out << run.err;
        EXPECT_EQ(run.out, "") << shown;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << shown << "\n" << run.err;
    }
    EXPECT_EQ(work.Entries(), (std::vector<std::string>{"new.hex", "writer.err", "writer.out"}));
    EXPECT_EQ(ReadText(work / "new.hex"), hex);
}

// Several boards and an unknown option: one message and one usage, from the one
// parser, instead of one per board from each write.
TEST(CommandLine, UnknownOptionWithSeveralBoardsIsReportedOnce) {
    TempDir work;
    const Outcome run = RunWriter(Headless({"--batch", "--port", "5,6", "--bogus"}, work.Path()), work.Path(), 20000);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    size_t usages = 0;
    for (size_t at = 0; (at = run.err.find("Usage: kzbwriter", at)) != std::string::npos; ++at)
        ++usages;
    EXPECT_EQ(usages, 1u) << run.err;
    EXPECT_EQ(run.err.rfind("kzbwriter: unknown option '--bogus'\n", 0), 0u) << run.err;
}

// A firmware image given as PATH with a display: the window does not open on it,
// so closing the window can never write PORT into the image.
TEST(CommandLine, FirmwareImageAsPathOpensNoWindow) {
    TempDir work;
    const std::string hex = ":100000000C9446000C945D000C945D000C945D0013\n:00000001FF\n";
    WriteFile(work / "new.hex", hex);
    Launch launch = Args({"new.hex"}, work.Path());
    launch.env = {{"QT_QPA_PLATFORM", "offscreen"}};
    const Outcome run = RunWriter(launch, work.Path(), 20000);
    ASSERT_TRUE(run.exited) << "the window opened";
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("kzbwriter: new.hex is a firmware image, not a settings file; to write it, use "
                           "--flash new.hex\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadText(work / "new.hex"), hex);
}

// A display that is named but does not answer is no display either.
TEST(CommandLine, DisplayThatDoesNotAnswer) {
    TempDir work;
    Launch launch = Headless({}, work.Path());
    launch.env.push_back({"DISPLAY", ":4711"});
    const Outcome run = RunWriter(launch, work.Path(), 20000);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 7) << run.err;
    EXPECT_NE(run.err.find("no display"), std::string::npos) << run.err;
}

// `kzbwriter --batch PATH` started elsewhere: the settings come from the folder (or the
// file) PATH names and the images are looked up there. The settings name images of
// their own; the first is in the folder, the second nowhere, so the message names the
// second only when both the settings and the folder were the right ones. It names the
// folder it looked in too.
TEST(CommandLine, BatchRunsInTheFolderPathNames) {
    struct Case {
        const char* path;  // relative to the folder the program starts in
        const char* image; // the missing image the message names
    };
    const Case cases[] = {
        {"board", "from-folder.eep"},
        {"board/", "from-folder.eep"},
        {"board/KZBWriter.ini", "from-folder.eep"},
        {"board/line2.ini", "from-line2.eep"},
    };
    TempDir top;
    std::filesystem::create_directory(top / "board");
    std::filesystem::create_directory(top / "elsewhere");
    WriteFile(top / "board/flash.hex", ":00000001FF\n");
    WriteFile(top / "board/KZBWriter.ini", "[FILE]\r\nFLUSH_FILE=flash.hex\r\nEEPROM_FILE=from-folder.eep\r\n");
    WriteFile(top / "board/line2.ini", "[FILE]\nFLUSH_FILE=flash.hex\nEEPROM_FILE=from-line2.eep\n");
    for (const Case& c : cases) {
        const Outcome run = RunWriter(Headless({"--batch", std::string("../") + c.path}, top / "elsewhere"), top.Path(),
                                      20000);
        ASSERT_TRUE(run.exited) << c.path;
        EXPECT_EQ(run.status, 3) << c.path << "\n" << run.out << run.err;
        const std::string folder = std::filesystem::canonical(top / "board").string();
        EXPECT_NE(run.err.find(std::string("File Error:[") + c.image + "]\nFolder: " + folder + "\n"),
                  std::string::npos)
            << c.path << "\n" << run.err;
    }
    // An --ini given with PATH keeps its meaning from where the program started.
    WriteFile(top / "elsewhere/mine.ini", "[FILE]\nFLUSH_FILE=flash.hex\nEEPROM_FILE=from-mine.eep\n");
    const Outcome run = RunWriter(Headless({"--batch", "--ini", "mine.ini", "../board"}, top / "elsewhere"),
                                  top.Path(), 20000);
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_NE(run.err.find("File Error:[from-mine.eep]"), std::string::npos) << run.err;
}

} // namespace
