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
#include "result.h"

// One board of a station run: the facts of its write (as the write reported them,
// or, for a write that reported none, what the station saw of it) and what the
// station itself saw.
struct BoardOutcome {
    WriteFacts facts;
    std::string startedAt; // ISO 8601, UTC, as the station started the write
    int exitStatus = -1;   // the write's process, as it ended
    double seconds = 0;
    std::string printed; // everything the write printed
    std::string result;  // its last message, or why there is none, for people
    bool verified = false; // the write reported every pass verified and ended as it reported

    std::string Port() const { return facts.port > 0 ? "COM" + std::to_string(facts.port) : "COM?"; }
};

// Takes the report of the board's write into its outcome; exitStatus must be set.
// The station's own USB names stay where the write found none.
void TakeReport(const WriteFacts& report, BoardOutcome& board);

// What a whole run shares: the options the writes ran with.
struct RunFacts {
    std::string options;
};

// Now as "2026-12-16T03:04:05Z".
std::string NowIso8601();

// One record for the log file, ending in a line of its own.
std::string LogRecord(const BoardOutcome& board, const RunFacts& facts);
// Opens the log file for appending (creating it) and closes it again, so that a
// file that cannot take records is found before the first board; why not, when it
// cannot (CheckAppendable: never through a link, only a file of the user's own).
Result<void> CheckLogFile(const std::string& path);
// Appends the record with a single write under an exclusive flock, so that records
// of boards (and of other stations on the same file) never interleave; why it
// could not be, when it could not.
Result<void> AppendRecord(const std::string& path, const std::string& record);

// The summary as one JSON object: {"exit_status": N, "images": ..., "results": [...]};
// "images" names the images when every board reported the same ones, else null.
std::string JsonSummary(const std::vector<BoardOutcome>& boards, const RunFacts& facts, int exitStatus);
// The summary table for people.
void PrintSummary(FILE* out, const std::vector<BoardOutcome>& boards);
