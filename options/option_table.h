// The one table of kzbwriter's options: each option's name, value, the modes it
// belongs to and its help. The parser (command_line.cpp) and the help
// (help_text.cpp) read it.
#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace option_table {
// The modes an option belongs to.
enum : unsigned {
    kWindow = 1,
    kBatch = 2, // one board or several (the station)
    kList = 4,
    kAlone = 8, // --help, --version: nothing else on the line
    kSync = 16,   // --records-sync
    kExport = 32, // --records-export
};

enum class Id {
    Heading,
    Ini,
    Flash,
    Eeprom,
    Lang,
    Batch,
    Port,
    Device,
    FlashOnly,
    EepromOnly,
    Verify,
    NoVerify,
    VerifyOnly,
    ChangedOnly,
    ReadFlash,
    ReadEeprom,
    Write,
    SerialAt,
    SerialFirst,
    All,
    DeviceDir,
    Watch,
    Log,
    Json,
    ResultFile,
    RecordId,
    Records,
    NoRecords,
    Station,
    Operator,
    Events,
    RecordsSync,
    RecordsExport,
    Since,
    ListPorts,
    Help,
    Version,
};

struct OptionRow {
    Id id;
    const char* name;  // without "--"; a heading's text for Id::Heading
    char shortName;    // 0: none
    const char* value; // the value's name in the help; nullptr: takes none
    unsigned modes;
    bool repeats;      // may be given more than once
    const char* help;  // nullptr: not shown (an option between the program's own processes)
};

// Every row, headings included, in the order of the help.
std::span<const OptionRow> Options();
const OptionRow* FindLong(std::string_view name);
const OptionRow* FindShort(char c);
const OptionRow& RowOf(Id id);
std::string Dashed(const OptionRow& row);
} // namespace option_table
