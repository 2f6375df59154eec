// The record of a write that holds a serial number when a signal stops it. The
// number's reservation kept a provisional record already (result "interrupted",
// the status of a process killed without a word); on SIGINT, SIGTERM or SIGHUP
// the record the write keeps instead says which signal ended it, by a thread of
// its own that the stop handler waits for.
#pragma once
#include <functional>

#include "keep_record.h"

// From now until DisarmStopRecord: a signal keeps record (the provisional one) with
// the signal's exit status, then calls said with it and whether it was kept (from
// that thread; the program ends right after).
void ArmStopRecord(const RecordsChoice& choice, const WriteRecord& record,
                   std::function<void(const WriteRecord&, RecordKept)> said);
void DisarmStopRecord();

// The exit status a provisional record names: that of a process killed without
// a word (SIGKILL), which is how a write ends when nothing else could say how.
inline constexpr int kExitKilled = 128 + 9;
