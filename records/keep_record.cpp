#include "keep_record.h"

#include <memory>
#include <string_view>

#include "avrdude_version.h"
#include "record_store.h"
#include "string_table.h"

void PrepareRecord(const RecordsChoice&) { StartAvrdudeVersion(); }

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
    std::unique_ptr<RecordStore> store = OpenRecordStore(location, options, error);
    if (store && store->Add(record, error))
        return true;
    // The error names the location (without its password).
    std::fprintf(notices, "kzbwriter: the record of this write was not kept: %s\n", error.c_str());
    std::fflush(notices);
    return false;
}
