/*
 * Registers two callbacks with SetStopWork that share one store pointer: the first opens and
 * prepares the record store, the second takes the signal number and adds an amended copy of the
 * record to that store.
 */
#include "stop_record.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include "interrupt.h"
#include "record_store.h"
#include "timestamps.h"

namespace {
constexpr int kStopRecordLimitMs = 5000; // the handler waits no longer for the record

std::string SignalName(int sig) {
    return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "signal " + std::to_string(sig);
}
} // namespace

void ArmStopRecord(const RecordsChoice& choice, const WriteRecord& record,
                   std::function<void(const WriteRecord&, RecordKept)> said) {
    // With records off nothing is registered, so said is not called from here either.
    if (choice.off)
        return;
    // The store is opened (a server's session begun) at once, so that the signal
    // finds it ready.
    auto store = std::make_shared<std::unique_ptr<RecordStore>>();
    // Resolved now and captured by value, so neither callback refers to choice after this function
    // returns.
    const std::string location = ChooseRecordsLocation(choice.location);
    SetStopWork(
        [store, location] {
            StoreOptions options;
            options.notices = nullptr;
            // A failed open leaves the shared pointer null, which the second callback reports as
            // RecordKept::No.
            if (Result<std::unique_ptr<RecordStore>> opened = OpenRecordStore(location, options)) {
                *store = std::move(*opened);
                (*store)->Prepare();
            }
        },
        [store, record, said = std::move(said)](int sig) {
            WriteRecord stopped = record;
            // The shell's convention for a signal death: SIGINT (2) gives 130, SIGTERM (15) gives
            // 143.
            stopped.exitStatus = 128 + sig;
            stopped.finishedAt = NowIso8601Ms();
            stopped.message = "stopped by " + SignalName(sig) + " after serial number " +
                              std::to_string(record.serialNumber.value_or(0)) +
                              " was reserved for this board; the board may hold it";
            const bool kept = *store && (*store)->Add(stopped);
            if (said)
                said(stopped, kept ? RecordKept::Yes : RecordKept::No);
        },
        kStopRecordLimitMs);
}

void DisarmStopRecord() { ClearStopWork(); }
