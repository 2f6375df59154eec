/*
 * Completes a write record and hands it to the record store, and runs the upload and export
 * commands on that same store. Each path resolves its location with ChooseRecordsLocation, opens
 * the store and collects the reason for a failure in one string, so a failed open and a failed
 * operation share one report. A location is printed only through HidePassword.
 */
#include "keep_record.h"

#include <string_view>

#include "avrdude_version.h"
#include "command_line.h"
#include "exit_status.h"
#include "record_store.h"
#include "string_table.h"

RecordsChoice RecordsChoiceOf(const CommandLine& line) {
    RecordsChoice choice;
    choice.off = line.noRecords;
    choice.location = line.records;
    choice.station = line.station;
    choice.operatorName = line.operatorName;
    return choice;
}

bool KeepRecord(const RecordsChoice& choice, WriteRecord& record, FILE* notices) {
    // Set first, because the station falls back to it.
    record.host = HostName();
    record.station = choice.station.empty() ? record.host : choice.station;
    record.operatorName = choice.operatorName.empty() ? LoginName() : choice.operatorName;
    const std::string_view version = kVersionRecord.fileVersionText;
    record.programVersion = std::string(version);
    record.avrdudeVersion = AvrdudeVersion();
    // Tested after the fields are filled, so the caller's record is complete even when it is not
    // stored; records switched off count as success.
    if (choice.off)
        return true;
    StoreOptions options;
    options.notices = notices;
    std::string error;
    const std::string location = ChooseRecordsLocation(choice.location);
    std::unique_ptr<RecordStore> store = OpenRecordStore(location, options, error);
    // Add runs only on a store that opened; either failure falls through to the notice.
    if (store && store->Add(record, error))
        return true;
    std::fprintf(notices, "kzbwriter: the record of this write was not kept (%s): %s\n",
                 HidePassword(location).c_str(), error.c_str());
    std::fflush(notices);
    return false;
}

int RunRecordsSync(const CommandLine& line) {
    const std::string location = ChooseRecordsLocation(line.records);
    if (!IsServerLocation(location)) {
        std::fprintf(stderr, "kzbwriter: --records-sync uploads to a server: give --records postgresql://... "
                             "or set KZB_RECORDS\n");
        return kExitUsage;
    }
    std::string error;
    std::unique_ptr<RecordStore> store = OpenRecordStore(location, StoreOptions{}, error);
    // Stays empty when the store did not open or the upload failed. A count of 0 is still a value,
    // so having nothing to upload ends with kExitOk.
    std::optional<long> uploaded;
    if (store)
        uploaded = store->SyncPending(error);
    if (!uploaded) {
        std::fprintf(stderr, "kzbwriter: %s: %s\n", HidePassword(location).c_str(), error.c_str());
        return kExitRecordsUnreachable;
    }
    std::printf("%ld record(s) uploaded to %s\n", *uploaded, HidePassword(location).c_str());
    return kExitOk;
}

int RunRecordsExport(const CommandLine& line) {
    const std::string location = ChooseRecordsLocation(line.records);
    std::string error;
    std::unique_ptr<RecordStore> store = OpenRecordStore(location, StoreOptions{}, error);
    // Any text other than exactly "csv" selects JSON here, without an error.
    const ExportFormat format = line.exportFormat == "csv" ? ExportFormat::Csv : ExportFormat::Json;
    // The records go to standard output and the failure to standard error, so redirected output
    // holds no messages.
    if (!store || !store->Export(format, line.since, stdout, error)) {
        std::fprintf(stderr, "kzbwriter: %s: %s\n", HidePassword(location).c_str(), error.c_str());
        return kExitRecordsUnreachable;
    }
    return kExitOk;
}
