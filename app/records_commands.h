// The records options of the command line, and the commands on the records
// themselves (--records-sync, --records-export).
#pragma once
#include "keep_record.h"

struct CommandLine;

RecordsChoice RecordsChoiceOf(const CommandLine& line);

// `kzbwriter --records-sync`: 0 when the waiting records are uploaded, 1 when the
// server cannot be reached, 11 when it refused some, which are set aside (each
// listed with the server's reason).
int RunRecordsSync(const CommandLine& line);
// `kzbwriter --records-export csv|json [--since DATE]`: 0, or 1 when the records
// cannot be read or printed.
int RunRecordsExport(const CommandLine& line);
