// What the station keeps of each board's write: the summary table, the log file's
// records and the JSON summary.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol.h"

struct BoardOutcome {
    std::string port; // "COM5"
    std::string device;
    int vendorId = -1, productId = -1;
    std::string vendor, product, serial; // USB names; empty when unknown
    std::string startedAt;               // ISO 8601, UTC
    int exitStatus = -1;
    std::string flashFile, eepromFile;     // the images the write used, as it reported them
    std::string flashSha256, eepromSha256; // of the bytes it read; empty when unknown
    std::string result; // the last message ("SUCCESS: ...", "Error!!: Connect Error!!")
    bool verified = false;
    std::string check; // --verify-only: "verified-equal" or "differs"; empty for a write
    std::optional<int64_t> serialNumber; // --serial-at: the number given to the board
    double seconds = 0;
    std::vector<std::pair<std::string, double>> stages; // stage text, seconds
    std::string output;                                 // everything the write printed
    RecordKept recordKept = RecordKept::Off; // whether the records store has the write's record
};

// Takes what the board's write reports it wrote (port, device, images, SHA-256,
// verified, its last message) into the board's record; exitStatus must be set.
void TakeReport(const ChildReport& report, BoardOutcome& board);

// What a whole run shares: the options the writes ran with.
struct RunFacts {
    std::string options;
};

// Now as "2026-12-16T03:04:05Z".
std::string NowIso8601();

// One record for the log file, ending in a line of its own.
std::string LogRecord(const BoardOutcome& board, const RunFacts& facts);
// Opens the log file for appending (creating it) and closes it again, so that a
// file that cannot take records is found before the first board. 0, or errno.
int CheckLogFile(const std::string& path);
// Appends the record with a single write under an exclusive flock, so that records
// of boards (and of other stations on the same file) never interleave. 0, or errno.
int AppendRecord(const std::string& path, const std::string& record);

// The summary as one JSON object: {"exit_status": N, "images": ..., "results": [...]};
// "images" names the images when every board reported the same ones, else null.
std::string JsonSummary(const std::vector<BoardOutcome>& boards, const RunFacts& facts, int exitStatus);
// The summary table for people.
void PrintSummary(FILE* out, const std::vector<BoardOutcome>& boards);
