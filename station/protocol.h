// What a board's write (`kzbwriter --batch ... --result-file FILE`, a child of the
// station) tells the station: the lines it prints that the station reads, and the
// report it leaves in FILE when it ends. Both sides use these definitions only.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"
#include "write_facts.h"

namespace protocol {
// Lines of the child's standard output (in a pipe) that the station reads.
inline constexpr std::string_view kStageLine = "stage: ";       // "stage: <stage text>"
inline constexpr std::string_view kProgressLine = "progress: "; // "progress: <overall percent>%"
// The board is restarted into its firmware: the stage after the last pass.
inline constexpr std::string_view kRestartLine = "restart: the board is let go into its firmware";
inline constexpr std::string_view kPortSeparator = " = ";       // "COM<n> = <device>", before the write
// The serial number reserved for the board, said as soon as it is:
// "kzbwriter: serial number reserved: <n>" (a message line of the write's).
inline constexpr const char kSerialCaption[] = "serial number reserved";
inline constexpr std::string_view kSerialLine = "kzbwriter: serial number reserved: ";
// The hidden option that names the report file.
inline constexpr std::string_view kResultFileOption = "--result-file";
// The hidden option that gives the child's record its id: a record the station
// keeps for the same write has the same key, and the store keeps only the first.
inline constexpr std::string_view kRecordIdOption = "--record-id";
} // namespace protocol

// The report the child leaves when it ends: the facts of its write, whole, as one
// JSON object (the same structure the child's own record was made of), with the
// run's status as it ended and whether its record was kept.
std::string FormatReport(const WriteFacts& facts);
// A report read back; nothing when the text is no whole report (the child ended
// before it wrote one).
std::optional<WriteFacts> ParseReport(std::string_view text);

// Writes the report to path (through a temporary file, so that the station never
// reads half of it); the system's reason when it cannot.
Result<void> WriteReport(const std::string& path, const WriteFacts& facts);
// Reads the report from path; nothing when there is none.
std::optional<WriteFacts> ReadReport(const std::string& path);

// "COM5 = /dev/ttyUSB0": the port line the child prints before the write. Parsed
// back into its COM number and device; false for any other line.
std::string PortLine(int port, const std::string& device);
bool ParsePortLine(std::string_view line, int& port, std::string& device);
