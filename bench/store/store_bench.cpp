// What the records cost: the time a record adds to a write (target under 5 ms),
// measured in fresh processes as each write is one (the store opened, the avrdude
// version, the record added), next to one Add alone, with the server down too,
// and exporting 10,000 records as CSV and as JSON Lines. Prints figures; never fails.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "avrdude_version.h"
#include "keep_record.h"
#include "pg_cluster.h"
#include "result_checks.h"
#include "record_store.h"
#include "sqlite_store.h"
#include "temp_dir.h"
#include "timestamps.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kAdds = 200;
constexpr int kExported = 10000;

WriteRecord Sample(int n) {
    WriteRecord r;
    r.id = NewUuid();
    r.startedAt = FormatIso8601(1797000000000 + int64_t{n} * 40000);
    r.finishedAt = FormatIso8601(1797000000000 + int64_t{n} * 40000 + 31000);
    r.station = "line-1";
    r.operatorName = "山田";
    r.host = "bench";
    r.programVersion = "4.0.0.0";
    r.avrdudeVersion = "7.1";
    r.port = "COM5";
    r.device = "/dev/ttyUSB0";
    r.flashFile = "/srv/images/kzb7_flush_20070412_1.hex";
    r.eepromFile = "/srv/images/kzb7_eeprom_20070412_1.hex";
    r.flashSha256 = std::string(64, 'a');
    r.eepromSha256 = std::string(64, 'b');
    r.verified = true;
    r.result = "success";
    r.exitStatus = 0;
    r.message = "KZBの書き換えが正常に終了しました！";
    r.flashSeconds = 21.5;
    // about the size of avrdude's output for a complete write
    r.output = std::string(3000, '#') + "\navrdude: 122880 bytes of flash verified\n";
    return r;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string Figures(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms)
        sum += v;
    char text[128];
    std::snprintf(text, sizeof text, "mean %7.3f ms  median %7.3f ms  max %7.3f ms", sum / ms.size(),
                  ms[ms.size() / 2], ms.back());
    return text;
}

// Times count calls of keep, each with a record of its own (numbered from first);
// prints their figures, or the first failure.
void TimeEach(const char* name, int count, int first, const char* what,
              const std::function<bool(const WriteRecord&, std::string&)>& keep) {
    std::vector<double> ms;
    std::string error;
    for (int i = 0; i < count; ++i) {
        const WriteRecord r = Sample(first + i);
        const auto start = Clock::now();
        const bool ok = keep(r, error);
        ms.push_back(Ms(Clock::now() - start));
        if (!ok) {
            std::printf("%-34s failed: %s\n", name, error.c_str());
            return;
        }
    }
    std::printf("%-34s %s  (%d %s)\n", name, Figures(ms).c_str(), count, what);
}

void TimeAdds(const char* name, RecordStore& store, int count) {
    TimeEach(name, count, 0, "adds; target < 5 ms",
             [&](const WriteRecord& r, std::string& error) { return Took(store.Add(r), error); });
}

void TimeExport(const char* name, RecordStore& store) {
    std::string error;
    for (const ExportFormat format : {ExportFormat::Csv, ExportFormat::Json}) {
        FILE* out = std::fopen("/dev/null", "w");
        const auto start = Clock::now();
        const bool ok = Took(store.Export(format, "", out), error);
        const double ms = Ms(Clock::now() - start);
        std::fclose(out);
        std::printf("%-34s %-4s %8.1f ms for %d records%s%s\n", name, format == ExportFormat::Csv ? "csv" : "json",
                    ms, kExported, ok ? "" : "  failed: ", ok ? "" : error.c_str());
    }
}

void Fill(RecordStore& store, int from) {
    std::string error;
    for (int i = from; i < kExported; ++i)
        if (!Took(store.Add(Sample(i)), error)) {
            std::printf("filling failed: %s\n", error.c_str());
            return;
        }
}

// The child's side: one write's record, as a write keeps it, in this fresh
// process: prepared as the write starts, kept when it ends (a pause stands for the
// write). Prints the milliseconds both cost, and those of the start alone.
int OneWrite(const std::string& location) {
    RecordsChoice choice;
    choice.location = location;
    choice.station = "line-1";
    WriteRecord record = Sample(0);
    record.id = NewUuid();
    FILE* notices = std::fopen("/dev/null", "w");
    const auto start = Clock::now();
    PrepareRecord(choice, notices);
    const double atStart = Ms(Clock::now() - start);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto end = Clock::now();
    const bool kept = KeptOf(KeepRecord(choice, record, notices)) == RecordKept::Yes;
    const double atEnd = Ms(Clock::now() - end);
    std::printf("%s %.4f %.4f %s\n", kept ? "kept" : "lost", atStart + atEnd, atStart,
                record.avrdudeVersion.c_str());
    return 0;
}

std::string Self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// The time a record adds to a write: count fresh processes, each keeping one
// record at location (a fresh SQLite file each time when fresh is set).
void TimeRecordOfWrite(const char* name, const std::string& location, const std::string& stateHome, int count,
                       bool fresh = false) {
    std::vector<double> ms, startMs;
    std::string version;
    for (int i = 0; i < count; ++i) {
        const std::string where = fresh ? location + "-" + std::to_string(i) + ".sqlite" : location;
        const std::string command =
            "XDG_STATE_HOME='" + stateHome + "' '" + Self() + "' --one-write '" + where + "'";
        FILE* child = popen(command.c_str(), "r");
        char line[256] = {};
        const bool got = child != nullptr && std::fgets(line, sizeof line, child) != nullptr;
        if (child != nullptr)
            pclose(child);
        char kept[8] = {}, said[64] = {};
        double total = 0, asking = 0;
        if (!got || std::sscanf(line, "%7s %lf %lf %63s", kept, &total, &asking, said) < 3 ||
            std::strcmp(kept, "kept") != 0) {
            std::printf("%-34s failed: %s\n", name, line);
            return;
        }
        version = said;
        ms.push_back(total);
        startMs.push_back(asking);
    }
    std::printf("%-34s %s  (%d writes; target < 5 ms)\n", name, Figures(ms).c_str(), count);
    std::printf("%-34s %s  (avrdude \"%s\" asked)\n", "  of which as the write starts", Figures(startMs).c_str(),
                version.c_str());
}

} // namespace

// What one write spends on its record: the store opened (each write is a process
// of its own) and the record added.
void TimeOpenAndAdd(const char* name, const std::string& location, const StoreOptions& options, int count) {
    TimeEach(name, count, 100000, "writes", [&](const WriteRecord& r, std::string& error) {
        auto store = Opened(OpenRecordStore(location, options), error);
        return store && Took(store->Add(r), error);
    });
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--one-write") == 0)
        return OneWrite(argv[2]);
    TempDir dir;
    std::string error;
    std::printf("the time a record adds to a write, in a fresh process as each write is one: the avrdude\n"
                "version asked as the write starts, the store opened and the record added as it ends\n");
    if (!Opened(OpenRecordStore(dir / "records.sqlite", {}), error)) {
        std::printf("SQLite: %s\n", error.c_str());
        return 0;
    }
    TimeRecordOfWrite("SQLite, the file exists", dir / "records.sqlite", dir.Path(), 50);
    TimeRecordOfWrite("SQLite, first use (no file yet)", dir / "first", dir.Path(), 30, true);
    std::printf("records store: one Add, and exporting %d records\n", kExported);
    {
        auto sqlite = Opened(OpenRecordStore(dir / "records.sqlite", {}), error);
        if (!sqlite) {
            std::printf("SQLite: %s\n", error.c_str());
            return 0;
        }
        TimeAdds("SQLite file (WAL, synchronous=FULL)", *sqlite, kAdds);
        TimeOpenAndAdd("SQLite: open + Add (one write)", dir / "records.sqlite", {}, 50);
        const auto start = Clock::now();
        const std::string version = AvrdudeVersion();
        std::printf("%-34s %7.3f ms (\"%s\"; once per write, now beside it)\n", "avrdude version (avrdude -?)",
                    Ms(Clock::now() - start), version.c_str());
        Fill(*sqlite, kAdds);
        TimeExport("SQLite file", *sqlite);
    }
    if (!PgCluster::Available()) {
        std::printf("PostgreSQL 15 is not installed: no server figures\n");
        return 0;
    }
    PgCluster cluster(true);
    if (!cluster.Ok()) {
        std::printf("the PostgreSQL cluster did not start: see %s/commands.log\n", cluster.Dir().c_str());
        return 0;
    }
    StoreOptions options;
    options.localPath = dir / "spool.sqlite";
    options.notices = std::fopen("/dev/null", "w");
    // The tables made by a first write; a spool only after the server was down once.
    TimeRecordOfWrite("PostgreSQL, first use", cluster.Uri(), dir / "pg-state", 1);
    TimeRecordOfWrite("PostgreSQL, Unix socket", cluster.Uri(), dir / "pg-state", 50);
    auto pg = Opened(OpenRecordStore(cluster.Uri(), options), error);
    TimeAdds("PostgreSQL, Unix socket, fsync on", *pg, kAdds);
    TimeOpenAndAdd("PostgreSQL: open + Add (one write)", cluster.Uri(), options, 50);
    Fill(*pg, kAdds);
    TimeExport("PostgreSQL", *pg);
    cluster.Stop();
    TimeAdds("PostgreSQL stopped: local spool", *pg, 50);
    cluster.Start();
    const auto start = Clock::now();
    const auto uploaded = Took(pg->SyncPending(), error);
    std::printf("%-34s %8.1f ms for %ld records\n", "sync after restart", Ms(Clock::now() - start),
                uploaded.value_or(-1));
    // Once the server was down, every write looks into its spool for waiting records.
    std::filesystem::create_directories(dir / "spooled/kzbwriter");
    Opened(OpenLocalStore(dir / "spooled/kzbwriter/records.sqlite"), error);
    TimeRecordOfWrite("PostgreSQL, a spool file exists", cluster.Uri(), dir / "spooled", 50);
    std::fclose(options.notices);
    return 0;
}
