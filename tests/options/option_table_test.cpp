// The command line parsed in-process: what each line means, or why it is refused,
// before anything is opened. Files and folders it names live in a scratch folder.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "command_line.h"
#include "temp_dir.h"

namespace {

// Binary mode keeps line ends as given, so the \r\n of one settings file and the \n of the other
// reach the disk unchanged. An existing file is replaced. The stream is a temporary: it is flushed
// and closed at the end of the statement, before the parser looks at the file.
void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A scratch folder made the current directory, with a settings file, two images,
// a firmware image and a binary file.
class CommandLineTest : public ::testing::Test {
protected:
    // The old folder is saved before the change, as TearDown needs it. From then on the relative
    // names in the tests, such as "boards" or "line2.ini", mean the entries made here, while names
    // like "absent.ini" or "x" must stay uncreated for the refusals that depend on them.
    void SetUp() override {
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.Path());
        Write("KZBWriter.ini", "[FILE]\r\nFLUSH_FILE=a.hex\r\n");
        Write("line2.ini", "PORT=3\n");
        // A real image in Intel HEX form: one record of 16 data bytes and the end record. The
        // parser has to accept it after --flash and to refuse it where a settings file belongs.
        Write("my-new-flash.hex", ":100000000C9446000C945D000C945D000C945D0013\n:00000001FF\n");
        // The end record alone, an image without data. It still counts as a firmware image when it
        // is given to --ini.
        Write("new.eep", ":00000001FF\n");
        // The length 10 is passed because the string holds zero bytes, at which a plain C string
        // would end. The literal is split after \x7f since E is a hexadecimal digit too and would
        // otherwise be read as part of the escape.
        Write("blob.bin", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10));
        std::filesystem::create_directory("boards");
    }
    // Runs before the members are destroyed, so the process has left the scratch folder by the
    // time dir_ goes.
    void TearDown() override { std::filesystem::current_path(old_); }

    // The absolute form of a name in the scratch folder, for comparison with the names the parser
    // has made absolute.
    std::string At(const std::string& name) const { return dir_ / name; }

    TempDir dir_;
    std::filesystem::path old_;
};

// One command line, without the program's name, and its outcome. A row with an error leaves mode
// at its default, which is not compared then.
struct Row {
    std::vector<std::string> args;
    const char* error; // a piece of the message; nullptr: the line serves
    Mode mode = Mode::Window;
};

// Each row is parsed on its own, in the one scratch folder of this test. A batch line for one
// board gives Mode::Batch; two ports, --port auto, --watch, --log or --json turn it into
// Mode::Station. Some rows also fix which complaint wins when several apply: "--port 5,6 --bogus"
// is told of the unknown option, not of the absent --batch. A new option needs rows for its use,
// its absent value and the modes it does not go with.
TEST_F(CommandLineTest, EachLineMeansOneThingOrIsRefused) {
    // clang-format off
    const Row rows[] = {
        {{}, nullptr, Mode::Window},
        {{"--help"}, nullptr, Mode::Help},
        {{"-h"}, nullptr, Mode::Help},
        {{"--version"}, nullptr, Mode::Version},
        {{"--ini", "line2.ini"}, nullptr, Mode::Window},
        {{"boards"}, nullptr, Mode::Window},
        {{"KZBWriter.ini"}, nullptr, Mode::Window},
        {{"--flash", "my-new-flash.hex"}, nullptr, Mode::Window},
        {{"--batch"}, nullptr, Mode::Batch},
        {{"--batch", "--port", "1", "--device", "/dev/ttyUSB0"}, nullptr, Mode::Batch},
        {{"--batch", "--port=7", "--no-verify", "--flash-only"}, nullptr, Mode::Batch},
        {{"--batch", "--flash", "my-new-flash.hex", "--eeprom=new.eep"}, nullptr, Mode::Batch},
        {{"--batch", "--port", "5,6"}, nullptr, Mode::Station},
        {{"--batch", "--port", "5", "--port", "6"}, nullptr, Mode::Station},
        {{"--batch", "--device", "a", "--device", "b"}, nullptr, Mode::Station},
        {{"--batch", "--port", "auto", "--all", "--device-dir", "boards"}, nullptr, Mode::Station},
        {{"--batch", "--watch", "--device-dir", "boards"}, nullptr, Mode::Station},
        {{"--batch", "--log", "station.log"}, nullptr, Mode::Station},
        {{"--batch", "--json"}, nullptr, Mode::Station},
        {{"--list-ports"}, nullptr, Mode::ListPorts},
        {{"--list-ports", "--json", "--ini", "line2.ini"}, nullptr, Mode::ListPorts},
        {{"--batch", "--", "boards"}, nullptr, Mode::Batch},
        {{"--batch", "--verify-only"}, nullptr, Mode::Batch},
        {{"--batch", "--verify-only", "--flash-only"}, nullptr, Mode::Batch},
        {{"--batch", "--verify-only", "--port", "auto", "--all"}, nullptr, Mode::Station},
        {{"--batch", "--verify-only", "--watch"}, nullptr, Mode::Station},
        {{"--batch", "--read-flash", "old.hex", "--read-eeprom", "old-eeprom.bin"}, nullptr, Mode::Batch},
        {{"--batch", "--read-flash", "old.hex", "--write", "--flash-only"}, nullptr, Mode::Batch},
        {{"--batch", "--read-eeprom", "old.hex", "--verify-only"}, nullptr, Mode::Batch},
        {{"--batch", "--port", "5,6", "--read-flash", "old-{port}.hex"}, nullptr, Mode::Station},
        {{"--batch", "--port", "auto", "--read-flash", "old.hex"}, nullptr, Mode::Station},
        {{"--batch", "--watch", "--read-eeprom", "boards/{port}-{time}.bin"}, nullptr, Mode::Station},
        {{"--batch", "--read-flash", "backup-{time}.hex", "--write"}, nullptr, Mode::Batch},
        // The records.
        {{"--batch", "--records", "postgresql://db/kzb", "--station", "line-3", "--operator", "tanaka"}, nullptr,
         Mode::Batch},
        {{"--batch", "--no-records", "--events"}, nullptr, Mode::Batch},
        {{"--batch", "--events", "--watch"}, nullptr, Mode::Station},
        {{"--records", "line.sqlite", "--station", "line-3"}, nullptr, Mode::Window},
        {{"--no-records"}, nullptr, Mode::Window},
        {{"--records-sync"}, nullptr, Mode::RecordsSync},
        {{"--records", "postgresql://db/kzb", "--records-sync"}, nullptr, Mode::RecordsSync},
        {{"--records-export", "csv"}, nullptr, Mode::RecordsExport},
        {{"--records-export=json", "--since", "2026-12-01", "--records", "line.sqlite"}, nullptr, Mode::RecordsExport},
        {{"--records-export", "json", "--since", "2026-12-01T08:00:00+09:00"}, nullptr, Mode::RecordsExport},
        {{"--records-export", "xml"}, "--records-export takes csv or json"},
        {{"--records-export"}, "--records-export needs a value"},
        {{"--records-export", "csv", "--since", "yesterday"}, "--since takes a date"},
        {{"--records-export", "csv", "--since", "2026-13-45"}, "--since takes a date"},
        {{"--since", "2026-12-01"}, "--since needs --records-export"},
        {{"--batch", "--since", "2026-12-01"}, "--since does not go with --batch"},
        {{"--records-export", "csv", "--batch"}, "--records-export and --batch exclude each other"},
        {{"--records", "--batch"}, "--records needs a value (--batch is an option)"},
        {{"--records-sync", "--records-export", "csv"}, "exclude each other"},
        {{"--records-sync", "--port", "5"}, "--port does not go with --records-sync"},
        {{"--records-sync", "--no-records"}, "--no-records does not go with --records-sync"},
        {{"--records-export", "csv", "--events"}, "--events does not go with --records-export"},
        {{"--records-export", "csv", "boards"}, "takes no PATH"},
        {{"--events"}, "--events needs --batch"},
        {{"--list-ports", "--records", "x.sqlite"}, "--records does not go with --list-ports"},
        {{"--batch", "--records", "x.sqlite", "--no-records"}, "--records and --no-records exclude each other"},
        {{"--records", "x.sqlite", "--no-records"}, "--records and --no-records exclude each other"},
        {{"--batch", "--records", ""}, "--records needs a value"},
        {{"--batch", "--station"}, "--station needs a value"},

        // Long options are never abbreviated.
        {{"--batch", "--flash"}, "--flash needs a value"},
        {{"--batch", "--flash-o"}, "unknown option '--flash-o' (options are written in full: --flash-only)"},
        {{"--batch", "--ver"}, "unknown option '--ver'"},
        {{"--list"}, "unknown option '--list'"},
        {{"--batch", "--flash-onyl"}, "unknown option '--flash-onyl'"},
        {{"--batch", "--watch", "--flash-onyl"}, "unknown option '--flash-onyl'"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        // -V is avrdude's "no verification", not a version.
        {{"-V"}, "use --no-verify"},
        {{"--batch", "--port", "1", "-V"}, "-V is not an option of kzbwriter"},
        {{"--batch", "-V"}, "--version"},
        // --help and --version stand alone: nothing else is quietly dropped.
        {{"--batch", "--help"}, "--help goes alone"},
        {{"--bogus", "--help"}, "unknown option '--bogus'"},
        {{"--version", "--batch"}, "--version goes alone"},
        {{"--help=x"}, "--help takes no value"},
        // Options of another mode.
        {{"--port", "3"}, "--port needs --batch"},
        {{"--port", "5,6", "--bogus"}, "unknown option '--bogus'"},
        {{"--json"}, "--json needs --batch or --list-ports"},
        {{"--list-ports", "--port", "1"}, "--port does not go with --list-ports"},
        {{"--list-ports", "--flash", "my-new-flash.hex"}, "--flash does not go with --list-ports"},
        {{"--list-ports", "boards"}, "--list-ports takes no PATH"},
        {{"--batch", "--list-ports"}, "--batch and --list-ports exclude each other"},
        // Values that cannot serve.
        {{"--ini"}, "--ini needs a value"},
        {{"--batch", "--ini="}, "--ini needs a value"},
        {{"--batch", "--device", ""}, "--device needs a value"},
        {{"--batch", "--result-file", ""}, "--result-file needs a value"},
        {{"--ini", "absent.ini"}, "absent.ini: No such file or directory"},
        {{"--ini", "boards"}, "boards: "},
        {{"--batch", "--flash", "absent.hex"}, "absent.hex: No such file or directory"},
        {{"--batch", "--port", "0"}, "--port takes a number from 1 to 127"},
        {{"--batch", "--port", "128"}, "--port takes a number from 1 to 127"},
        {{"--batch", "--port", "5,,6"}, "--port takes a number from 1 to 127"},
        {{"--batch", "--port", "5,5"}, "COM5 is given twice"},
        {{"--batch", "--ini", "line2.ini", "--ini", "KZBWriter.ini"}, "--ini is given twice"},
        {{"--batch", "--device-dir", "/nonexistent"}, "--device-dir /nonexistent: no such folder"},
        {{"--batch", "--watch", "--device-dir", "/nonexistent"}, "no such folder"},
        {{"--batch", "--log", "/nonexistent/station.log"}, "the folder /nonexistent does not exist"},
        {{"first", "second"}, "one PATH only: 'second' is one too many"},
        {{"absent"}, "absent: No such file or directory"},
        // Rules between options.
        {{"--batch", "--flash-only", "--eeprom-only"}, "exclude each other"},
        {{"--batch", "--verify", "--no-verify"}, "exclude each other"},
        {{"--batch", "--eeprom-only", "--flash", "my-new-flash.hex"}, "--eeprom-only does not write"},
        {{"--batch", "--port", "auto", "--port", "5"}, "--port auto finds the boards itself"},
        {{"--batch", "--watch", "--port", "5"}, "--watch writes the boards that appear"},
        {{"--batch", "--all"}, "--all goes with --port auto"},
        {{"--batch", "--device-dir", "boards"}, "--device-dir goes with --port auto or --watch"},
        {{"--batch", "--port", "5", "--device", "a", "--device", "b"}, "more --device than --port values"},
        {{"--batch", "--verify-only", "--no-verify"}, "--verify-only writes nothing"},
        {{"--batch", "--verify-only", "--verify"}, "--verify-only writes nothing"},
        {{"--batch", "--write"}, "--write goes with --read-flash or --read-eeprom"},
        {{"--batch", "--read-flash", "a.hex", "--write", "--verify-only"}, "exclude each other"},
        {{"--batch", "--read-flash", "a.hex", "--flash-only"}, "add --write to write too"},
        {{"--batch", "--read-flash", "a.hex", "--read-eeprom", "a.hex"}, "name the same file"},
        {{"--batch", "--read-flash", "my-new-flash.hex", "--flash", "my-new-flash.hex", "--write"}, "the read would replace it"},
        {{"--batch", "--read-flash", "/nonexistent/a.hex"}, "the folder /nonexistent does not exist"},
        {{"--batch", "--read-eeprom", "boards"}, "is a folder"},
        {{"--batch", "--read-flash", ""}, "--read-flash needs a value"},
        {{"--read-flash", "a.hex"}, "--read-flash needs --batch"},
        // Several boards into one file: refused before anything is opened.
        {{"--batch", "--port", "5,6", "--read-flash", "old.hex"}, "several boards would be read into one file"},
        {{"--batch", "--device", "a", "--device", "b", "--read-eeprom", "e.bin"}, "put {port} in the name"},
        {{"--batch", "--port", "auto", "--all", "--read-flash", "old.hex"}, "several boards"},
        {{"--batch", "--watch", "--read-flash", "old.hex", "--verify-only"}, "under --watch boards come one after another"},
        // Under --watch one port sees board after board: each read would replace the last.
        {{"--batch", "--watch", "--read-eeprom", "boards/{port}.bin"}, "put {port} and {time} in the name"},
        {{"--batch", "--watch", "--read-flash", "{time}.hex", "--write"}, "put {port} and {time} in the name"},
        // Serial numbers: a place in the EEPROM, a first number, a write that keeps records.
        {{"--batch", "--serial-at", "0x10", "--serial-first", "1000"}, nullptr, Mode::Batch},
        {{"--batch", "--serial-at", "4092", "--serial-first", "0xFFFFFFFE", "--watch"}, nullptr, Mode::Station},
        // 0xFFFFFFFF is an erased EEPROM's: a board numbered so would look unnumbered.
        {{"--batch", "--serial-at", "4092", "--serial-first", "0xFFFFFFFF"}, "--serial-first takes a number from 0 to 4294967294"},
        {{"--batch", "--serial-at", "16", "--serial-first", "4294967295"}, "is what an erased EEPROM holds"},
        {{"--batch", "--serial-at", "0", "--serial-first", "1", "--eeprom-only"}, nullptr, Mode::Batch},
        {{"--batch", "--serial-at", "0x10", "--serial-first", "1", "--read-eeprom", "a.hex", "--write"}, nullptr, Mode::Batch},
        {{"--batch", "--serial-at", "4093", "--serial-first", "1"}, "--serial-at takes an EEPROM address from 0 to 4092"},
        {{"--batch", "--serial-at", "0x1000", "--serial-first", "1"}, "the number's 4 bytes must fit"},
        {{"--batch", "--serial-at", "0x", "--serial-first", "1"}, "--serial-at takes an EEPROM address"},
        {{"--batch", "--serial-at", "16k", "--serial-first", "1"}, "--serial-at takes an EEPROM address"},
        {{"--batch", "--serial-at", "-1", "--serial-first", "1"}, "--serial-at takes an EEPROM address"},
        {{"--batch", "--serial-at", "16", "--serial-first", "4294967296"}, "--serial-first takes a number from 0 to 4294967294"},
        // Names for the records must be UTF-8: Shift-JIS "山田" and a stray byte are refused.
        {{"--batch", "--operator", "\x8e\x52\x93\x63"}, "--operator: the name is not valid UTF-8"},
        {{"--batch", "--station=line\xff"}, "--station: the name is not valid UTF-8"},
        {{"--operator", "\xc0\xaf"}, "--operator: the name is not valid UTF-8"},
        {{"--batch", "--operator", "山田 太郎", "--station", "ライン-1"}, nullptr, Mode::Batch},
        {{"--batch", "--serial-at", "16", "--serial-first", "1e3"}, "--serial-first takes a number"},
        {{"--batch", "--serial-at", "16"}, "--serial-at and --serial-first go together"},
        {{"--batch", "--serial-first", "1"}, "--serial-at and --serial-first go together"},
        {{"--batch", "--serial-at", "16", "--serial-first", "1", "--verify-only"}, "this run writes nothing"},
        {{"--batch", "--serial-at", "16", "--serial-first", "1", "--read-eeprom", "a.hex"}, "this run writes nothing"},
        {{"--batch", "--serial-at", "16", "--serial-first", "1", "--flash-only"}, "which --flash-only does not write"},
        {{"--batch", "--serial-at", "16", "--serial-first", "1", "--no-records"}, "which --no-records turns off"},
        {{"--serial-at", "16"}, "--serial-at needs --batch"},
        // Files that are no settings file are never taken for one.
        {{"my-new-flash.hex"}, "my-new-flash.hex is a firmware image, not a settings file; to write it, use --flash my-new-flash.hex"},
        {{"--batch", "my-new-flash.hex"}, "is a firmware image"},
        {{"--ini", "new.eep"}, "new.eep is a firmware image"},
        {{"--batch", "blob.bin"}, "blob.bin is a binary file, not a settings file"},
    };
    // clang-format on
    for (const Row& row : rows) {
        const ParsedLine parsed = ParseCommandLine(row.args);
        // The whole argument list goes into each failure message, since the rows have no names of
        // their own.
        const std::string shown = ::testing::PrintToString(row.args);
        if (row.error == nullptr) {
            // A refused line holds no value to read the mode from, so the row is reported and
            // skipped; the remaining rows are still checked.
            if (!parsed.line) {
                ADD_FAILURE() << shown << ": " << parsed.line.Reason();
                continue;
            }
            EXPECT_EQ(parsed.line->mode, row.mode) << shown;
        } else {
            // The expected piece may stand anywhere in the message, so the wording around it can
            // change freely. A line accepted by mistake fails here as well: its Reason() is empty
            // and contains no piece.
            EXPECT_NE(parsed.line.Reason().find(row.error), std::string::npos) << shown << "\n" << parsed.line.Reason();
            // The message names the program itself, so a caller can print it as it stands.
            EXPECT_TRUE(parsed.line.Reason().starts_with("kzbwriter: ")) << shown;
        }
    }
}

// A file or folder that cannot serve is said plainly; a wrong line gets the usage too.
TEST_F(CommandLineTest, UsageOnlyForWrongLines) {
    // These lines are well formed, but name something absent or of the wrong kind: the folder x
    // does not exist, and my-new-flash.hex is no settings file. The usage would not help there.
    // Spelling out the vector type on the first element is what lets the loop deduce the type of
    // the others; a bare braced list in its place would not compile.
    for (const auto& args : {std::vector<std::string>{"--ini", "absent.ini"}, {"--batch", "my-new-flash.hex"},
                             {"--batch", "--flash", "absent.hex"}, {"absent"}, {"--batch", "--watch", "--device-dir", "x"}})
        EXPECT_FALSE(ParseCommandLine(args).showUsage) << ::testing::PrintToString(args);
    // Here the line itself is wrong: an unknown option, an option without the mode it needs, two
    // PATHs, a foreign short option, and a port outside 1 to 127.
    for (const auto& args : {std::vector<std::string>{"--bogus"}, {"--port", "1"}, {"a", "b"}, {"--batch", "-V"},
                             {"--batch", "--port", "0"}})
        EXPECT_TRUE(ParseCommandLine(args).showUsage) << ::testing::PrintToString(args);
}

// --flash is the image, not an abbreviation of --flash-only and not PATH; names are
// absolute, so that they keep their meaning after PATH changes the folder.
TEST_F(CommandLineTest, ImagesNamedOnTheCommandLine) {
    // PATH stands last and names a folder, so the test would notice if the image names were
    // resolved against boards instead of the folder the command was given in.
    const ParsedLine parsed =
        ParseCommandLine({"--batch", "--flash", "my-new-flash.hex", "--eeprom", "new.eep", "--device", "board", "boards"});
    // An empty Reason() means the line was accepted. The assertion has to be fatal, because the
    // lines after it dereference the result. Comparing with "" rather than testing for success
    // also prints the message when it fails.
    ASSERT_EQ(parsed.line.Reason(), "");
    EXPECT_EQ(parsed.line->flash, At("my-new-flash.hex"));
    EXPECT_EQ(parsed.line->eeprom, At("new.eep"));
    // Both memories are still to be written: naming an image does not narrow the pass the way
    // --flash-only does.
    EXPECT_EQ(parsed.line->pass, Pass::Complete);
    EXPECT_EQ(parsed.line->path, At("boards"));
    // The scratch folder has boards but no board, so this also shows that a device name is made
    // absolute without having to exist at parse time.
    EXPECT_EQ(parsed.line->devices, std::vector<std::string>{At("board")});
}

// Checks both ends of the hand-over from a station to its children: the words ChildOptions
// produces, and that the parser takes those words back as a write of one board. An option added to
// the parser has to be placed on one side or the other here, passed on or kept by the station.
TEST_F(CommandLineTest, StationChildrenGetOnlyTheOptionsOfOneWrite) {
    const ParsedLine parsed =
        ParseCommandLine({"--batch", "--port", "5,6", "--log", "s.log", "--no-verify", "--ini", "line2.ini", "--flash",
                          "my-new-flash.hex", "--lang", "en", "--events", "--records", "postgresql://db/kzb",
                          "--station", "line-3", "--operator", "tanaka", "boards"});
    ASSERT_EQ(parsed.line.Reason(), "");
    EXPECT_EQ(parsed.line->mode, Mode::Station);
    EXPECT_EQ(parsed.line->ports, (std::vector<int>{5, 6}));
    // The vectors are compared element by element, so the order counts too. It is ChildOptions'
    // own and not that of the command line: --no-verify was given before --ini but comes after
    // --lang. Each value is joined to its option with =, and PATH comes last. Left out are --port,
    // --log, --events and --records.
    EXPECT_EQ(ChildOptions(*parsed.line),
              (std::vector<std::string>{"--ini=" + At("line2.ini"), "--flash=" + At("my-new-flash.hex"),
                                        "--lang=en", "--no-verify", "--station=line-3", "--operator=tanaka",
                                        At("boards")}));
    // The records' location reaches them in their environment (KZB_RECORDS), off their command lines.
    // --no-records reaches every write too: the station itself keeps no record.
    const ParsedLine off = ParseCommandLine({"--batch", "--port", "5,6", "--no-records"});
    ASSERT_EQ(off.line.Reason(), "");
    // No other word may appear: the ports are left out here too, as each child is given its own.
    EXPECT_EQ(ChildOptions(*off.line), (std::vector<std::string>{"--no-records"}));
    // What a child gets parses as a batch write of one board.
    std::vector<std::string> child{"--batch"};
    // ChildOptions does not supply --batch, so it is put in front here, and the words are copied
    // in unchanged as separate arguments. No quoting takes place, so a name with spaces would stay
    // one argument.
    for (const std::string& word : ChildOptions(*parsed.line))
        child.push_back(word);
    // These three differ from child to child and are therefore no part of ChildOptions. They
    // follow PATH in this list, so the parser has to accept options after it.
    child.push_back("--port=5");
    child.push_back("--result-file=/tmp/r");
    child.push_back("--record-id=0b7e2f4c-5d1a-4e8b-9c3f-2a6d8e1f0b4c");
    const ParsedLine again = ParseCommandLine(child);
    EXPECT_EQ(again.line.Reason(), "");
    // The single port makes the difference: the parent line with 5,6 was a station, and the same
    // options with one port are a plain batch write. A child that came out as a station would
    // start children of its own.
    EXPECT_EQ(again.line->mode, Mode::Batch);
    EXPECT_EQ(again.line->recordId, "0b7e2f4c-5d1a-4e8b-9c3f-2a6d8e1f0b4c");
}

// A station's children compare or read as the station was asked to; each child
// puts its own port into the file names.
TEST_F(CommandLineTest, StationChildrenCompareAndReadAsAsked) {
    // Comparing and reading go together in one line, and {port} in both names is what allows two
    // ports here; a fixed name would be refused, as several boards would be read into one file.
    const ParsedLine parsed = ParseCommandLine(
        {"--batch", "--port", "5,6", "--verify-only", "--read-flash", "old-{port}.hex", "--read-eeprom", "e-{port}.bin"});
    ASSERT_EQ(parsed.line.Reason(), "");
    // The placeholder is passed on unfilled, though the name around it is already absolute.
    // Filling it in at the station would give each child the same file.
    EXPECT_EQ(ChildOptions(*parsed.line),
              (std::vector<std::string>{"--verify-only", "--read-flash=" + At("old-{port}.hex"),
                                        "--read-eeprom=" + At("e-{port}.bin")}));
    // This time the port comes before the passed-on words, the other way round from the test
    // above; the child's line has to parse in either order.
    std::vector<std::string> child{"--batch", "--port=5"};
    for (const std::string& word : ChildOptions(*parsed.line))
        child.push_back(word);
    const ParsedLine again = ParseCommandLine(child);
    ASSERT_EQ(again.line.Reason(), "");
    EXPECT_EQ(again.line->mode, Mode::Batch);
    EXPECT_TRUE(again.line->verifyOnly);
    // The name is filled in from the port and time handed over. This one holds no {time}, so the
    // third argument leaves no trace in the result.
    EXPECT_EQ(BoardFileName(again.line->readFlash, "COM5", "20261216T081502Z"), At("old-COM5.hex"));
    // A placeholder is replaced wherever it occurs, in the folder part and twice in one name.
    // COM12 shows that a port name of another length fits as well.
    EXPECT_EQ(BoardFileName("{port}/{time}-{port}.hex", "COM12", "20261216T081502Z"),
              "COM12/20261216T081502Z-COM12.hex");
    // The counterpart to --verify-only: without --write in the child's words a read would stay a
    // read, and the station's boards would not be written.
    const ParsedLine write = ParseCommandLine({"--batch", "--port", "5,6", "--read-flash", "{port}.hex", "--write"});
    ASSERT_EQ(write.line.Reason(), "");
    EXPECT_EQ(ChildOptions(*write.line), (std::vector<std::string>{"--read-flash=" + At("{port}.hex"), "--write"}));
}

// Each child of a station numbers its own board from the same series, and reads
// the address and first number as they were meant (hex given, decimal passed on).
TEST_F(CommandLineTest, StationChildrenNumberTheirBoardsFromTheSameSeries) {
    const ParsedLine parsed =
        ParseCommandLine({"--batch", "--port", "5,6", "--serial-at", "0xFA0", "--serial-first", "0x10000"});
    ASSERT_EQ(parsed.line.Reason(), "");
    // Both values are optional, so they are checked before they are dereferenced below.
    ASSERT_TRUE(parsed.line->serialAt && parsed.line->serialFirst);
    EXPECT_EQ(*parsed.line->serialAt, 0xFA0u);
    EXPECT_EQ(*parsed.line->serialFirst, 0x10000);
    // Hexadecimal input comes out in decimal: 0xFA0 is 15 * 256 + 10 * 16 = 4000, and 0x10000 is
    // 65536. The first number is passed on as given, not advanced by one for the second child, so
    // both draw on the same series.
    EXPECT_EQ(ChildOptions(*parsed.line), (std::vector<std::string>{"--serial-at=4000", "--serial-first=65536"}));
    std::vector<std::string> child{"--batch", "--port=5"};
    for (const std::string& word : ChildOptions(*parsed.line))
        child.push_back(word);
    const ParsedLine again = ParseCommandLine(child);
    ASSERT_EQ(again.line.Reason(), "");
    // Compares the optionals themselves: a value lost on the way to the child fails here just as a
    // changed one does.
    EXPECT_EQ(again.line->serialAt, parsed.line->serialAt);
    EXPECT_EQ(again.line->serialFirst, parsed.line->serialFirst);
}

// Collects the long options from the help text, so that the tests below cover an option as soon as
// the help names it, without a second list to maintain. The set drops repeated mentions and
// answers the lookups for exact names.
std::set<std::string> LongOptionsOfHelp() {
    std::set<std::string> names;
    // Kept in a variable because the regex iterator refers to the text while it walks along it; a
    // temporary would be gone after the first step. The same holds for the regex.
    const std::string help = HelpText();
    // The first group asks for the start or a blank, comma or bracket in front, so that two
    // hyphens inside a word are not taken for an option. The second group is the name: it runs
    // over letters and hyphens and stops at = or a blank, so --flash-only is found whole and not
    // as --flash.
    const std::regex option("(^|[ ,\\[])(--[a-z][a-z-]*)");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
        names.insert((*it)[2]);
    return names;
}

// The length is counted in bytes, so a character of several bytes in the help would count more
// than once.
TEST(Help, EveryLineWithinEightyColumns) {
    std::istringstream in(HelpText());
    for (std::string line; std::getline(in, line);)
        EXPECT_LE(line.size(), 80u) << line;
    // Guards the helper as well as the help: if the pattern stopped matching, the set would be
    // empty and the loop over it in the next test would pass without checking a thing.
    EXPECT_GE(LongOptionsOfHelp().size(), 18u);
}

// No prefix of an option is taken for it, and nothing given with --batch turns the
// run into one that ends without writing (help or version).
TEST_F(CommandLineTest, NoPrefixAndNothingWithBatchEndsTheRunEarly) {
    const std::set<std::string> names = LongOptionsOfHelp();
    for (const std::string& name : names) {
        // Starts at 3, the two hyphens and one letter, because a bare "--" has a meaning of its
        // own. It stops one short of the full name: --port is tried as --p, --po and --por.
        for (size_t n = 3; n < name.size(); ++n) {
            const std::string prefix = name.substr(0, n);
            // A prefix can be an option in its own right, as --flash is of --flash-only; it is
            // then rightly accepted and says nothing about abbreviation.
            if (names.count(prefix) != 0)
                continue;
            // The 1 stands where a value would, so an abbreviated option that takes one would have
            // all it needs and could slip through as accepted.
            const ParsedLine parsed = ParseCommandLine({"--batch", prefix, "1"});
            EXPECT_NE(parsed.line.Reason().find("unknown option"), std::string::npos) << prefix << ": " << parsed.line.Reason();
        }
        // Three positions for each option: last on the line without a value, followed by a word
        // that can serve as its value or as PATH, and ahead of --batch.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--batch", name}, {"--batch", name, "KZBWriter.ini"}, {name, "--batch"}}) {
            const ParsedLine parsed = ParseCommandLine(args);
            // A refusal is fine here, since many of these combinations make no sense. What counts
            // is that a line accepted with --batch is still a run of that kind, for one board or
            // for a station.
            if (parsed.line.Ok()) {
                EXPECT_TRUE(parsed.line->mode == Mode::Batch || parsed.line->mode == Mode::Station) << name;
            }
        }
    }
    // The words people type for help or a version, each added to a batch line that is complete
    // without it. The parser has to refuse the line; answering with the text and ending would look
    // like a run that had succeeded.
    for (const char* word : {"-V", "-h", "-v", "--version", "--help"}) {
        const ParsedLine parsed = ParseCommandLine({"--batch", "--port", "1", word});
        EXPECT_FALSE(parsed.line.Ok()) << word;
    }
}

} // namespace
