// Where this run's records go, and the commands on the records themselves
// (--records-sync, --records-export). Keeping a record never fails a write: a
// record that cannot be kept is said on standard error in one line.
#pragma once
#include <cstdio>
#include <optional>
#include <string>

#include "write_record.h"

struct CommandLine;

struct RecordsChoice {
    bool off = false;                    // --no-records
    std::optional<std::string> location; // --records; nullopt: $KZB_RECORDS or the default file
    std::string station, operatorName;   // empty: the host name, the login name
};
RecordsChoice RecordsChoiceOf(const CommandLine& line);

// Names the station, operator, host and the versions in the record, and keeps it
// (unless the records are off). False when it could not be kept; the notice is then
// on notices.
bool KeepRecord(const RecordsChoice& choice, WriteRecord& record, FILE* notices = stderr);

// `kzbwriter --records-sync`: 0 when the waiting records are uploaded, 1 when the
// server cannot be reached.
int RunRecordsSync(const CommandLine& line);
// `kzbwriter --records-export csv|json [--since DATE]`: 0, or 1 when the records
// cannot be read or printed.
int RunRecordsExport(const CommandLine& line);
