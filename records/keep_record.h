// Keeping the record of a write where this run's records go. A record that
// cannot be kept is said on standard error in one line, and fails the run (the
// caller's status says so).
#pragma once
#include <cstdio>
#include <optional>
#include <string>

#include "result.h"
#include "write_record.h"

struct RecordsChoice {
    bool off = false;                    // --no-records
    std::optional<std::string> location; // --records; nullopt: $KZB_RECORDS or the default file
    std::string station, operatorName;   // empty: the host name, the login name
};

// Called as a write starts: what the record needs from outside the write (the
// avrdude version, the store opened, a records server's session) is set going
// now, beside the write, so that keeping it at the end waits for as little as
// possible.
void PrepareRecord(const RecordsChoice& choice, FILE* notices = stderr);

// Names the station, operator, host and the versions in the record and makes its
// texts valid UTF-8.
void NameRecord(const RecordsChoice& choice, WriteRecord& record);

// Names the station, operator, host and the versions in the record, makes its
// texts valid UTF-8, and keeps it (unless the records are off): RecordKept::Yes, or
// RecordKept::Off. Fails, with why, when it could not be kept; the notice is then
// on notices too.
Result<RecordKept> KeepRecord(const RecordsChoice& choice, WriteRecord& record, FILE* notices = stderr);
// What keeping the record gave, as the facts of a write hold it: RecordKept::No
// for a failure.
inline RecordKept KeptOf(const Result<RecordKept>& kept) { return kept ? *kept : RecordKept::No; }
