#include "keep_record.h"

#include <memory>
#include <string_view>

#include "avrdude_version.h"
#include "record_store.h"
#include "string_table.h"

namespace {
// The store a write's start prepared, for its end.
struct Prepared {
    std::string location;
    std::unique_ptr<RecordStore> store;
};
Prepared prepared;
} // namespace

void PrepareRecord(const RecordsChoice& choice, FILE* notices) {
    StartAvrdudeVersion();
    prepared = {};
    if (choice.off)
        return;
    // A server's session is set up while the write runs; a local file opens at
    // the end as fast as it would now.
    const std::string location = ChooseRecordsLocation(choice.location);
    if (!IsServerLocation(location))
        return;
    StoreOptions options;
    options.notices = notices;
    std::string error;
    prepared.store = OpenRecordStore(location, options, error);
    if (prepared.store) {
        prepared.location = location;
        prepared.store->Prepare();
    }
}

bool KeepRecord(const RecordsChoice& choice, WriteRecord& record, FILE* notices) {
    record.host = HostName();
    record.station = choice.station.empty() ? record.host : choice.station;
    record.operatorName = choice.operatorName.empty() ? LoginName() : choice.operatorName;
    const std::string_view version = kVersionRecord.fileVersionText;
    record.programVersion = std::string(version);
    record.avrdudeVersion = AvrdudeVersion();
    if (choice.off)
        return true;
    StoreOptions options;
    options.notices = notices;
    std::string error;
    const std::string location = ChooseRecordsLocation(choice.location);
    std::unique_ptr<RecordStore> store = location == prepared.location && prepared.store
                                             ? std::move(prepared.store)
                                             : OpenRecordStore(location, options, error);
    prepared = {};
    if (store && store->Add(record, error))
        return true;
    // The error names the location (without its password).
    std::fprintf(notices, "kzbwriter: the record of this write was not kept: %s\n", error.c_str());
    std::fflush(notices);
    return false;
}
