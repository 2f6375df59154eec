#include "records_commands.h"

#include <memory>
#include <vector>

#include "command_line.h"
#include "exit_status.h"
#include "record_store.h"
#include "text.h"

RecordsChoice RecordsChoiceOf(const CommandLine& line) {
    RecordsChoice choice;
    choice.off = line.noRecords;
    choice.location = line.records;
    choice.station = line.station;
    choice.operatorName = line.operatorName;
    return choice;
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
    std::optional<long> uploaded;
    if (store)
        uploaded = store->SyncPending(error);
    if (!uploaded) {
        std::fprintf(stderr, "kzbwriter: %s\n", EscapeControls(error).c_str()); // the error names the location
        return kExitRecordsUnreachable;
    }
    std::printf("%ld record(s) uploaded to %s\n", *uploaded, EscapeControls(HidePassword(location)).c_str());
    std::fflush(stdout);
    std::vector<SetAsideRecord> setAside;
    if (!store->SetAside(setAside, error)) {
        std::fprintf(stderr, "kzbwriter: %s\n", EscapeControls(error).c_str());
        return kExitRecordsUnreachable;
    }
    if (setAside.empty())
        return kExitOk;
    // Kept in the local file, never offered again as they are: a person must look at them.
    for (const SetAsideRecord& r : setAside)
        std::fprintf(stderr, "kzbwriter: set aside: record %s (started %s): %s\n", EscapeControls(r.id).c_str(),
                     EscapeControls(r.startedAt).c_str(), EscapeControls(r.reason).c_str());
    std::fprintf(stderr,
                 "kzbwriter: %zu record(s) refused by %s are set aside; they stay in %s (kzbwriter "
                 "--records-export --records FILE prints them)\n",
                 setAside.size(), EscapeControls(HidePassword(location)).c_str(),
                 EscapeControls(DefaultRecordsPath()).c_str());
    return kExitRecordsSetAside;
}

int RunRecordsExport(const CommandLine& line) {
    const std::string location = ChooseRecordsLocation(line.records);
    std::string error;
    std::unique_ptr<RecordStore> store = OpenRecordStore(location, StoreOptions{}, error);
    const ExportFormat format = line.exportFormat == "csv" ? ExportFormat::Csv : ExportFormat::Json;
    if (!store || !store->Export(format, line.since, stdout, error)) {
        std::fprintf(stderr, "kzbwriter: %s\n", EscapeControls(error).c_str()); // the error names the location
        return kExitRecordsUnreachable;
    }
    return kExitOk;
}
