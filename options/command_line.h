// The command line of kzbwriter: one table of options (name, value, the modes that
// take it, help text) and one parser for every mode. The whole line is checked
// before anything is opened, watched or written; the help is made from the table.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "part_table.h"
#include "result.h"

enum class Mode {
    Window,    // no --batch: the window
    Batch,     // --batch: one board
    Station,   // --batch with several boards, --port auto, --watch, --log, --json...
    ListPorts, // --list-ports
    RecordsSync,   // --records-sync: upload the records waiting for the server
    RecordsExport, // --records-export csv|json
    Help,      // --help, -h
    Version,   // --version
};

enum class Pass { Complete, FlashOnly, EepromOnly };
enum class Verify { AsSet, On, Off };

struct CommandLine {
    Mode mode = Mode::Window;
    std::string path;          // PATH as given; empty: the current directory
    std::string ini;           // absolute
    std::string flash, eeprom; // images named on the command line, absolute
    std::string lang;          // "ja", "en"; empty: Japanese
    std::vector<int> ports;    // COM numbers in the order given
    bool autoPort = false;     // --port auto
    std::vector<std::string> devices;
    std::vector<std::string> deviceDirs;
    bool all = false, watch = false, json = false;
    std::string log;        // absolute
    std::string resultFile; // hidden: where a station's child leaves its outcome
    std::string recordId;   // hidden: the id a station's child gives its record
    Pass pass = Pass::Complete;
    Verify verify = Verify::AsSet;
    bool verifyOnly = false;             // --verify-only: compare, write nothing
    bool changedOnly = false;            // --changed-only: write only the flash pages that differ
    std::string readFlash, readEeprom;   // absolute; may hold "{port}"
    bool write = false;                  // --write: with a read, the write follows it
    std::optional<uint32_t> serialAt;    // --serial-at: EEPROM address of each board's serial number
    std::optional<int64_t> serialFirst;  // --serial-first: the series' first number
    std::optional<std::string> records; // --records URL or path; nullopt: $KZB_RECORDS or the default
    bool noRecords = false;             // --no-records
    std::string exportFormat;           // "csv" or "json" with --records-export
    std::string since;                  // --since DATE, as given
    std::string station, operatorName;  // --station, --operator; empty: the host's and the login name
    bool events = false;                // --events: JSON lines as the write goes
};

// Whether the command line asks only for reads: nothing is written, no image needed.
inline bool ReadsAlone(const CommandLine& o) {
    return !o.verifyOnly && !o.write && (!o.readFlash.empty() || !o.readEeprom.empty());
}

// The highest --serial-at: the number's bytes end at the EEPROM's last byte.
inline constexpr int64_t kSerialAtLast = kLastSerialAddress;

// The placeholders of --read-flash and --read-eeprom: each board's port, and the
// start of its write (UTC, "20261216T081502Z").
inline constexpr const char* kPortPlaceholder = "{port}";
inline constexpr const char* kTimePlaceholder = "{time}";
// The name with every "{port}" replaced by the board's port ("COM5"), every "{time}"
// by time.
std::string BoardFileName(std::string name, const std::string& port, const std::string& time);

// The command line, or why it cannot serve ("kzbwriter: ..." without the line end).
struct ParsedLine {
    Result<CommandLine> line;
    bool showUsage = true; // false when a named file or folder cannot serve: the reason says it all
};

// Parses the arguments after the program's name. Values that name files and
// folders are checked here too (a file that is there and readable, a settings
// file that is one, a folder that exists).
ParsedLine ParseCommandLine(const std::vector<std::string>& args);

// `kzbwriter --help`, every line within 80 columns.
std::string HelpText();
// The short usage lines shown after a wrong command line.
std::string UsageText();

// The options of a single batch write that a station hands to each of its children,
// as "--name=value" words and PATH, made absolute (the station adds --port, --device
// and --result-file). Not --records: the station gives its children the records'
// location as KZB_RECORDS.
std::vector<std::string> ChildOptions(const CommandLine& line);
