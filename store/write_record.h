// One row of the table `writes`: one board, one write.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct WriteRecord {
    std::string id;         // UUID, the key; NewUuid()
    std::string startedAt;  // ISO 8601 (any zone; kept as UTC)
    std::string finishedAt; // ISO 8601
    std::string station;    // --station, default the host name
    std::string operatorName;
    std::string host;
    std::string programVersion;
    std::string avrdudeVersion;
    std::string port;   // "COM5"
    std::string device; // "/dev/ttyUSB0"
    std::string usbVendor, usbProduct; // USB ids as four hex digits; empty when unknown
    std::string usbSerial;
    std::string flashFile, eepromFile; // full paths
    std::string flashSha256, eepromSha256;
    std::string settingsFile;
    bool verified = false; // avrdude read back and compared both memories
    std::string result;    // a code of result_codes.h
    int exitStatus = -1;
    std::string message; // the program's own text
    std::optional<double> initSeconds, connectSeconds, flashSeconds, eepromSeconds;
    std::optional<int64_t> serialNumber;
    std::optional<int64_t> eepromBytesWritten; // sent to the board's EEPROM; nullopt: unknown, or no EEPROM pass
    // Who wrote the record as a records server saw it (its session user and the
    // client's address), set by the server; nullopt in a local file, or when the
    // server's tables are older, or (the address) over a Unix socket.
    std::optional<std::string> serverUser, clientAddress;
    std::string output; // everything the programmer printed
};

// The columns of `writes`, in table order. One table serves the schema of both
// databases, the statements, the export and the updates of older tables.
enum class ColumnType { Uuid, Timestamp, Text, Bool, Integer, BigInt, Real };
struct Column {
    const char* name;
    ColumnType type;
    bool nullable;
    int since = 1; // the schema version whose tables have it first; a later one is nullable
    bool byServer = false; // a records server sets it itself: never sent to one
};
const std::vector<Column>& WriteColumns();

// A field as text ("true"/"false" for booleans, decimal numbers), nullopt for NULL.
std::optional<std::string> FieldText(const WriteRecord& record, size_t column);
// Sets a field from its text; false when the text does not fit the column's type.
bool SetFieldText(WriteRecord& record, size_t column, const std::optional<std::string>& text);

// Numbers as the records write them, independent of the locale.
std::string RealText(double value);
bool ParseReal(const std::string& text, double& value);

// Adds seconds to the column of the given stage text of the program, in either
// language ("初期化" or "Starting" to init_seconds; a pass's write, read or
// comparison to its memory's column); false for a text without a column.
bool AddStageSeconds(WriteRecord& record, const std::string& stageText, double seconds);

// The stable English key of a stage text of the program, in either language:
// "init", "connect", "flash", "eeprom", "read-flash", "read-eeprom",
// "verify-flash", "verify-eeprom", "restart" (the board is let go: "詳細");
// empty for another text.
std::string StageKey(const std::string& stageText);

// Whether text is valid UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool IsValidUtf8(const std::string& text);
// The text with each byte that is no part of valid UTF-8 replaced by U+FFFD.
std::string ValidUtf8(const std::string& text);
// Every text of the record made valid UTF-8: a server refuses other bytes, and
// exports and events are UTF-8.
void MakeTextsValid(WriteRecord& record);

// Whether a record was kept: in the store, not at all, or not asked for (--no-records).
enum class RecordKept { Yes, No, Off };

// A random (version 4) UUID in its usual lower-case form.
std::string NewUuid();
