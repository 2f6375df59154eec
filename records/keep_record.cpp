#include "keep_record.h"

#include <memory>
#include <string_view>

#include "avrdude_version.h"
#include "identity.h"
#include "interrupt.h"
#include "record_store.h"
#include "string_table.h"
#include "text.h"

namespace {
// The store a write's start opened and prepared beside the write, for its end.
class Prepared {
public:
    ~Prepared() { Wait(); }

    void Start(const std::string& location, const StoreOptions& options) {
        Wait();
        location_ = location;
        store_.reset();
        thread_ = StartQuietThread([this, options] {
            // A store that cannot be opened is opened again at the end, where it is said.
            if (Result<std::unique_ptr<RecordStore>> opened = OpenRecordStore(location_, options)) {
                store_ = std::move(*opened);
                store_->Prepare();
            }
        });
    }
    // The store prepared for location, once ready; nullptr when there is none.
    std::unique_ptr<RecordStore> Take(const std::string& location) {
        Wait();
        std::unique_ptr<RecordStore> store = location == location_ ? std::move(store_) : nullptr;
        location_.clear();
        store_.reset();
        return store;
    }

private:
    void Wait() {
        if (thread_.joinable())
            thread_.join();
    }

    std::string location_;
    std::unique_ptr<RecordStore> store_;
    std::thread thread_;
};
Prepared prepared;
} // namespace

void PrepareRecord(const RecordsChoice& choice, FILE* notices) {
    StartAvrdudeVersion();
    if (choice.off)
        return;
    StoreOptions options;
    options.notices = notices;
    prepared.Start(ChooseRecordsLocation(choice.location), options);
}

void NameRecord(const RecordsChoice& choice, WriteRecord& record) {
    record.host = HostName();
    record.station = choice.station.empty() ? record.host : choice.station;
    record.operatorName = choice.operatorName.empty() ? LoginName() : choice.operatorName;
    const std::string_view version = kVersionRecord.fileVersionText;
    record.programVersion = std::string(version);
    record.avrdudeVersion = AvrdudeVersion();
    // avrdude's output, file names and the host's names may hold any bytes.
    MakeTextsValid(record);
}

namespace {
Result<void> AddRecord(const std::string& location, const WriteRecord& record, FILE* notices) {
    std::unique_ptr<RecordStore> store = prepared.Take(location);
    if (!store) {
        StoreOptions options;
        options.notices = notices;
        Result<std::unique_ptr<RecordStore>> opened = OpenRecordStore(location, options);
        if (!opened)
            return Fail(opened.Reason());
        store = std::move(*opened);
    }
    return store->Add(record);
}
} // namespace

Result<RecordKept> KeepRecord(const RecordsChoice& choice, WriteRecord& record, FILE* notices) {
    NameRecord(choice, record);
    if (choice.off)
        return RecordKept::Off;
    const Result<void> added = AddRecord(ChooseRecordsLocation(choice.location), record, notices);
    if (added)
        return RecordKept::Yes;
    // The reason names the location (without its password).
    std::fprintf(notices, "kzbwriter: the record of this write was not kept: %s\n",
                 EscapeControls(added.Reason()).c_str());
    std::fflush(notices);
    return Fail(added.Reason());
}
