// The records going to the server: each write's own, sent as it ends; those the
// server could not take, kept in the local file and sent up with the next record
// that reaches it (or by --records-sync); those it refused, set aside.
#include "pg_store.h"

#include <libpq-fe.h>
#include <mutex>
#include <set>

#include "files.h"
#include "pg_sql.h"
#include "store_sql.h"

using pg_sql::QueryResult;

namespace {
// Whether this process has said so for the server already: once is enough, not
// with every write of a batch or a station.
bool FirstTimeFor(const std::string& server) {
    static std::mutex mutex;
    static std::set<std::string> told;
    const std::lock_guard<std::mutex> lock(mutex);
    return told.insert(server).second;
}
} // namespace

void PgStore::SayOldTables() const {
    if (!oldTables_.empty() && FirstTimeFor(key_))
        Notice(oldTables_);
}

ServerMatch PgStore::Match(SqliteStore& local) const {
    ServerMatch match{{key_}, identity_};
    // A file an older version left names servers by the text of their URI: those
    // that resolve to this server now are its.
    if (const Result<std::vector<std::string>> servers = local.WaitingServers())
        for (const std::string& server : *servers)
            if (IsServerLocation(server) && server != key_ && ServerKey(server) == key_)
                match.names.push_back(server);
    return match;
}

PgStore::Sent PgStore::Upload(const WriteRecord& record) {
    const auto& columns = WriteColumns();
    std::vector<std::optional<std::string>> texts;
    for (size_t i = 0; i < columns.size(); ++i)
        if (pg_sql::SentToServer(columns[i], serverVersion_))
            texts.push_back(FieldText(record, i));
    std::vector<const char*> params;
    for (const auto& text : texts)
        params.push_back(text ? text->c_str() : nullptr);
    // Outside a transaction: each record is one of its own.
    QueryResult insert(PQexecPrepared(conn_, pg_sql::kInsertStatement, static_cast<int>(params.size()), params.data(),
                                      nullptr, nullptr, 0));
    if (!insert.Ok()) {
        Sent failed;
        failed.why = "records server " + Location() + ": " + Said(PQerrorMessage(conn_));
        const char* state = PQresultErrorField(*insert, PG_DIAG_SQLSTATE);
        lastState_ = state ? state : "";
        // Classes 22 (data exception: bytes, dates) and 23 (a constraint): the record's content.
        const bool content = lastState_.rfind("22", 0) == 0 || lastState_.rfind("23", 0) == 0;
        failed.how = content && PQstatus(conn_) == CONNECTION_OK ? Sent::How::Refused : Sent::How::Failed;
        return failed;
    }
    return Sent{Sent::How::Taken, std::string(PQcmdTuples(*insert)) == "1", {}};
}

PgStore::Sent PgStore::SendRecord(const WriteRecord& record) {
    lastState_ = "none"; // Ready's failures set none: only a lost session is tried again
    const auto send = [&] {
        if (const Result<void> ready = Ready(); !ready)
            return Sent{Sent::How::Failed, false, ready.Reason()};
        return Upload(record);
    };
    Sent sent = send();
    if (sent.how == Sent::How::Failed && ConnectionLost()) {
        // The session of the write's start is gone (the server restarted): one fresh connection.
        PQfinish(conn_);
        conn_ = nullptr;
        ready_ = false;
        sent = send();
    }
    return sent;
}

Result<SqliteStore*> PgStore::Local(bool create) {
    if (local_)
        return local_.get();
    if (!create && !PathExists(options_.localPath))
        return static_cast<SqliteStore*>(nullptr); // no file: nothing waits
    Result<std::unique_ptr<SqliteStore>> opened = OpenLocalStore(options_.localPath);
    if (!opened)
        return Fail(opened.Reason());
    local_ = std::move(*opened);
    return local_.get();
}

Result<void> PgStore::UploadWaiting(Uploaded& done) {
    done = {};
    if (nothingWaits_) {
        nothingWaits_ = false;
        if (!local_)
            return Done();
    }
    const Result<SqliteStore*> found = Local(false);
    if (!found)
        return Fail(found.Reason());
    SqliteStore* local = *found;
    if (local == nullptr)
        return Done();
    Result<std::vector<WaitingRecord>> waiting = local->Pending(Match(*local));
    if (!waiting)
        return Fail(waiting.Reason());
    // Marked uploaded only once the server has them, in groups: a crash in between
    // uploads them again, and the server's key keeps them once.
    std::vector<std::string> sent;
    auto mark = [&] {
        Result<void> marked = sent.empty() ? Done() : local->ClearPending(sent);
        sent.clear();
        return marked;
    };
    for (WaitingRecord& w : *waiting) {
        std::string problem = w.problem;
        // Checked as read back: a time edited by hand ("yesterday") would reach the server as a date.
        if (problem.empty())
            if (const Result<void> normal = NormalizeRecord(w.record); !normal)
                problem = normal.Reason();
        if (problem.empty()) {
            const Sent result = Upload(w.record);
            if (result.how == Sent::How::Taken) {
                done.added += result.isNew ? 1 : 0;
                sent.push_back(w.record.id);
                if (sent.size() >= 100)
                    if (Result<void> marked = mark(); !marked)
                        return marked;
                continue;
            }
            problem = result.why;
            if (result.how == Sent::How::Failed) {
                std::string why = problem + (done.added > 0 ? " (" + std::to_string(done.added) +
                                                                   " record(s) uploaded before)"
                                                             : "");
                if (!sent.empty())
                    if (const Result<void> marked = local->ClearPending(sent); !marked)
                        why += "; " + marked.Reason();
                return Fail(why);
            }
        }
        // Refused for its content: set aside with the reason, never offered again; the rest go on.
        if (Result<void> marked = mark(); !marked)
            return marked;
        if (Result<void> setAside = local->SetAside(w.record.id, problem); !setAside)
            return setAside;
        ++done.setAside;
    }
    return mark();
}

void PgStore::UploadWaitingAfterAdd() {
    Uploaded done;
    const Result<void> uploaded = UploadWaiting(done);
    if (uploaded && done.added > 0)
        Notice(std::to_string(done.added) + " waiting record(s) uploaded to " + Location());
    else if (!uploaded)
        Notice("waiting records not uploaded: " + uploaded.Reason());
    if (done.setAside > 0)
        Notice(std::to_string(done.setAside) + " waiting record(s) refused by " + Location() +
               " and set aside; kzbwriter --records-sync lists them");
}

Result<void> PgStore::Add(const WriteRecord& given) {
    WriteRecord record = given;
    if (Result<void> normal = NormalizeRecord(record); !normal)
        return normal;
    const Sent sent = SendRecord(record);
    if (sent.how == Sent::How::Taken) {
        SayOldTables();
        UploadWaitingAfterAdd();
        return Done();
    }
    const bool refused = sent.how == Sent::How::Refused;
    const Result<SqliteStore*> local = Local(true);
    if (!local)
        return Fail(sent.why + "; " + local.Reason());
    if (Result<void> kept = (*local)->AddPending(record, key_, refused ? sent.why : "", identity_); !kept)
        return Fail(sent.why + "; " + kept.Reason());
    if (refused)
        Notice(sent.why + "; the server refused the record: it is kept in " + (*local)->Location() +
               ", set aside (kzbwriter --records-sync lists it)");
    else
        Notice(sent.why + "; the record waits in " + (*local)->Location() + " for the next upload");
    return Done();
}

Result<long> PgStore::SyncPending() {
    if (const Result<void> ready = Ready(); !ready)
        return Fail(ready.Reason());
    SayOldTables();
    Uploaded done;
    if (const Result<void> uploaded = UploadWaiting(done); !uploaded)
        return Fail(uploaded.Reason());
    return done.added;
}

Result<std::vector<SetAsideRecord>> PgStore::SetAside() {
    const Result<SqliteStore*> local = Local(false);
    if (!local)
        return Fail(local.Reason());
    if (*local == nullptr)
        return std::vector<SetAsideRecord>{};
    return (*local)->SetAsideFor(Match(**local));
}
