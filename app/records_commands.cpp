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
    Result<std::unique_ptr<RecordStore>> store = OpenRecordStore(location, StoreOptions{});
    const Result<long> uploaded = store ? (*store)->SyncPending() : Result<long>(Fail(store.Reason()));
    if (!uploaded) {
        std::fprintf(stderr, "kzbwriter: %s\n", EscapeControls(uploaded.Reason()).c_str()); // it names the location
        return kExitRecordsUnreachable;
    }
    std::printf("%ld record(s) uploaded to %s\n", *uploaded, EscapeControls(HidePassword(location)).c_str());
    std::fflush(stdout);
    const Result<std::vector<SetAsideRecord>> setAside = (*store)->SetAside();
    if (!setAside) {
        std::fprintf(stderr, "kzbwriter: %s\n", EscapeControls(setAside.Reason()).c_str());
        return kExitRecordsUnreachable;
    }
    if (setAside->empty())
        return kExitOk;
    // Kept in the local file, never offered again as they are: a person must look at them.
    for (const SetAsideRecord& r : *setAside)
        std::fprintf(stderr, "kzbwriter: set aside: record %s (started %s): %s\n", EscapeControls(r.id).c_str(),
                     EscapeControls(r.startedAt).c_str(), EscapeControls(r.reason).c_str());
    std::fprintf(stderr,
                 "kzbwriter: %zu record(s) refused by %s are set aside; they stay in %s (kzbwriter "
                 "--records-export --records FILE prints them)\n",
                 setAside->size(), EscapeControls(HidePassword(location)).c_str(),
                 EscapeControls(DefaultRecordsPath()).c_str());
    return kExitRecordsSetAside;
}

int RunRecordsExport(const CommandLine& line) {
    const std::string location = ChooseRecordsLocation(line.records);
    const Result<std::unique_ptr<RecordStore>> store = OpenRecordStore(location, StoreOptions{});
    const ExportFormat format = line.exportFormat == "csv" ? ExportFormat::Csv : ExportFormat::Json;
    const Result<void> exported = store ? (*store)->Export(format, line.since, stdout) : Result<void>(Fail(store.Reason()));
    if (!exported) {
        std::fprintf(stderr, "kzbwriter: %s\n", EscapeControls(exported.Reason()).c_str()); // it names the location
        return kExitRecordsUnreachable;
    }
    return kExitOk;
}
