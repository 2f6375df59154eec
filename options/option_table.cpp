/*
 * Holds every option as a row of one constant array and finds rows by long name, by letter or by
 * id. Section headings are rows of the same array, placed where the help shows them, so a search
 * by name or letter has to pass over them. Searches run from the first row and hand out pointers
 * or references into the array, which stay valid for the whole run and are not to be freed. Text
 * from the user goes through the searches that may find nothing; ids used by the program itself go
 * through the one that must succeed.
 */
#include "option_table.h"

#include <cstdlib>

namespace option_table {
// The one list of kzbwriter's options, in the order of its help.
// clang-format off
const OptionRow kOptions[] = {
    {Id::Heading,    "Window and batch mode:", 0, nullptr, 0, false, nullptr},
    {Id::Ini,        "ini",          0,   "FILE", kWindow | kBatch | kList, false,
     "read the settings from FILE instead of ./KZBWriter.ini"},
    {Id::Flash,      "flash",        0,   "FILE", kWindow | kBatch, false,
     "write the flash image FILE instead of the settings file's FLUSH_FILE"},
    {Id::Eeprom,     "eeprom",       0,   "FILE", kWindow | kBatch, false,
     "write the EEPROM image FILE instead of the settings file's EEPROM_FILE"},
    {Id::Lang,       "lang",         0,   "ja|en", kWindow | kBatch, false,
     "texts of the window and of the write (stages, success) in Japanese (the "
     "default, whatever the locale) or English"},
    {Id::Heading,    "Batch mode:", 0, nullptr, 0, false, nullptr},
    {Id::Batch,      "batch",        0,   nullptr, kBatch, false,
     "write without a window: connection check, flash pass, connection check, "
     "EEPROM pass, restart of the board"},
    {Id::Port,       "port",         0,   "N", kBatch, true,
     "use COMN (1 to 127) instead of the settings file's PORT; N,M,... writes "
     "several boards at once (--port and --device may be repeated); auto probes "
     "every serial device and writes the board that answers"},
    {Id::Device,     "device",       0,   "DEVICE", kBatch, true,
     "use this serial device for the chosen COM number"},
    {Id::FlashOnly,  "flash-only",   0,   nullptr, kBatch, false,
     "write only the flash image, then restart the board"},
    {Id::EepromOnly, "eeprom-only",  0,   nullptr, kBatch, false,
     "write only the EEPROM image, then restart the board"},
    {Id::Verify,     "verify",       0,   nullptr, kBatch, false,
     "let avrdude read back and compare what it wrote (the default options verify)"},
    {Id::NoVerify,   "no-verify",    0,   nullptr, kBatch, false,
     "skip avrdude's read-back (what avrdude calls -V)"},
    {Id::VerifyOnly, "verify-only",  0,   nullptr, kBatch, false,
     "write nothing: let avrdude compare the board's flash and EEPROM with the "
     "images (with --flash-only or --eeprom-only: that memory only), then restart "
     "the board; exit status 9 when they differ"},
    {Id::ChangedOnly, "changed-only", 0,  nullptr, kWindow | kBatch, false,
     "read the board's flash first and write only the 256-byte pages that differ "
     "from the image, without a chip erase; avrdude then compares the whole image "
     "(the read and the comparison take about 11 s each at 115200 baud); the EEPROM "
     "pass always writes only what differs"},
    {Id::ReadFlash,  "read-flash",   0,   "FILE", kBatch, false,
     "save the board's flash in FILE (Intel HEX; a name ending in .bin: raw "
     "bytes) before anything else; {port} in FILE becomes the board's port, "
     "{time} the write's start (20261216T081502Z); with several boards FILE "
     "must hold {port}, with --watch {port} and {time}; alone, nothing is "
     "written"},
    {Id::ReadEeprom, "read-eeprom",  0,   "FILE", kBatch, false,
     "the same for the EEPROM"},
    {Id::Write,      "write",        0,   nullptr, kBatch, false,
     "with --read-flash or --read-eeprom: write the images after the read (a "
     "backup before the update)"},
    {Id::SerialAt,   "serial-at",    0,   "ADDR", kBatch, false,
     "give each board a serial number of its own: 4 bytes, least significant "
     "first, at EEPROM address ADDR (decimal, or hex as 0x10) of a copy of the "
     "EEPROM image made for that board; the image must leave those bytes out or "
     "hold 0xFF there"},
    {Id::SerialFirst, "serial-first", 0,  "N", kBatch, false,
     "with --serial-at: the first number of the series (at most 4294967294); each board gets the "
     "records store's next free number, at least N, never handed out before "
     "(also by other stations on the same store)"},
    {Id::Heading,    "Production line (batch mode, each board written by a batch write of its own):",
     0, nullptr, 0, false, nullptr},
    {Id::All,        "all",          0,   nullptr, kBatch, false,
     "with --port auto: write every board that answers"},
    {Id::DeviceDir,  "device-dir",   0,   "DIR", kBatch, true,
     "with --port auto or --watch: also probe or watch the entries of DIR"},
    {Id::Watch,      "watch",        0,   nullptr, kBatch, false,
     "write each board whose serial device appears; Ctrl-C ends"},
    {Id::Log,        "log",          0,   "FILE", kBatch, false,
     "append one record per board to FILE"},
    {Id::Json,       "json",         0,   nullptr, kBatch | kList, false,
     "print the summary, or with --list-ports the list, as JSON"},
    {Id::ResultFile, "result-file",  0,   "FILE", kBatch, false, nullptr},
    {Id::RecordId,   "record-id",    0,   "UUID", kBatch, false, nullptr},
    {Id::Events,     "events",       0,   nullptr, kBatch, false,
     "print one JSON object per line as each board starts, changes stage, "
     "progresses by 10 % and ends (lines for people go to standard error)"},
    {Id::Heading,    "Records of every write (window, batch mode, production line):",
     0, nullptr, 0, false, nullptr},
    {Id::Records,    "records",      0,   "URL", kWindow | kBatch | kSync | kExport, false,
     "keep the records in the PostgreSQL server postgresql://... or in this SQLite "
     "file (default: $KZB_RECORDS, else $XDG_STATE_HOME/kzbwriter/records.sqlite)"},
    {Id::NoRecords,  "no-records",   0,   nullptr, kWindow | kBatch, false,
     "keep no record of the writes"},
    {Id::Station,    "station",      0,   "NAME", kWindow | kBatch, false,
     "the station named in the records (default: the host name)"},
    {Id::Operator,   "operator",     0,   "NAME", kWindow | kBatch, false,
     "the operator named in the records (default: the login name)"},
    {Id::RecordsSync, "records-sync", 0,  nullptr, kSync, false,
     "upload the records that wait for the server, then exit (1: the server "
     "cannot be reached; 11: it refused some, which are set aside and listed)"},
    {Id::RecordsExport, "records-export", 0, "FORMAT", kExport, false,
     "print the records as csv or json (one object per line), oldest first"},
    {Id::Since,      "since",        0,   "DATE", kExport, false,
     "with --records-export: only the writes started at or after DATE "
     "(2026-12-01 or 2026-12-01T08:00:00Z)"},
    {Id::Heading,    "Other modes:", 0, nullptr, 0, false, nullptr},
    {Id::ListPorts,  "list-ports",   0,   nullptr, kList, false,
     "list the serial devices and their COM numbers (with --ini: the [PORTS] "
     "section of that file)"},
    {Id::Help,       "help",         'h', nullptr, kAlone, false, "show this help and exit"},
    {Id::Version,    "version",      0,   nullptr, kAlone, false, "show the version and exit"},
};
// clang-format on


std::span<const OptionRow> Options() {
    // The span takes its length from the array, so a new row reaches the searches without a count
    // to update. Headings are included: whoever walks the rows has to test for Id::Heading before
    // taking a row for an option.
    return kOptions;
}

// The name comes without its leading dashes, as the rows hold it, and must match in full and in
// case. "verify" gives the row of --verify and not that of --verify-only, while "verif" gives
// null; abbreviations are not completed.
const OptionRow* FindLong(std::string_view name) {
    // A heading's text sits in the name field as well. Without the id test, a word such as "Batch
    // mode:" would be found as an option.
    for (const OptionRow& row : Options())
        if (row.id != Id::Heading && name == row.name)
            return &row;
    // Null is the ordinary answer to a mistyped option, so the caller has to test the pointer
    // before using the row.
    return nullptr;
}

// Rows without a letter hold 0, so c has to be a real character: 0 would match the ini row, the
// first that is no heading. Only --help has a letter at present, so 'h' finds its row and other
// letters give null. A letter given to a second row would never reach that row, because the first
// match wins.
const OptionRow* FindShort(char c) {
    for (const OptionRow& row : Options())
        if (row.id != Id::Heading && row.shortName == c)
            return &row;
    return nullptr;
}

// For ids written in the code, as ChildOptions does, hence a reference and no null to test. Each
// option's id stands in one row, so the order of rows does not matter here. Id::Heading is shared
// by several rows and would give just the first heading.
const OptionRow& RowOf(Id id) {
    for (const OptionRow& row : Options())
        if (row.id == id)
            return row;
    // Reached only when an id has no row in the table, which is a mistake in the program and not
    // in the user's input. A new Id therefore needs its row before anything asks for it; otherwise
    // the process ends here.
    std::abort();
}

// Gives the long spelling even for an option that has a letter, and leaves out any value.
// ChildOptions appends that itself: serialAt 16 becomes "--serial-at" here and "--serial-at=16"
// there. Since the spelling comes from the same row that FindLong searches, renaming an option in
// the table changes both the words handed to a child and the name the parser accepts.
std::string Dashed(const OptionRow& row) {
    return std::string("--") + row.name;
}
} // namespace option_table
