/*
 * Writes a board's run as JSON lines: each method builds an ordered object, Dump makes it text and
 * Line sends it out. The map of shown percentages is the only state between calls; Started sets a
 * board's entry to 0 and the result removes it.
 */
#include "write_events.h"

#include <nlohmann/json.hpp>

#include "export.h"
#include "timestamps.h"

namespace {
// Invalid UTF-8 is replaced, since dump would otherwise throw on it.
std::string Dump(const nlohmann::ordered_json& object) {
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
} // namespace

void WriteEvents::Line(const std::string& text) {
    std::fputs((text + "\n").c_str(), out_);
    std::fflush(out_);
}

void WriteEvents::Started(const std::string& board, const std::string& device) {
    shown_[board] = 0;
    nlohmann::ordered_json o;
    o["event"] = "started";
    o["board"] = board;
    o["device"] = device;
    o["time"] = NowIso8601Ms();
    Line(Dump(o));
}

void WriteEvents::Stage(const std::string& board, const std::string& stageText) {
    const std::string key = StageKey(stageText);
    if (key.empty())
        return;
    nlohmann::ordered_json o;
    o["event"] = "stage";
    o["board"] = board;
    o["stage"] = key;
    o["time"] = NowIso8601Ms();
    Line(Dump(o));
}

void WriteEvents::Progress(const std::string& board, int percent) {
    // Rounds down to a ten, so 37 gives 30 and anything above 100 gives 100. As entries start at
    // 0, no line is written for 0 percent.
    const int step = std::min(percent, 100) / 10 * 10;
    int& shown = shown_[board];
    if (step <= shown)
        return;
    shown = step;
    nlohmann::ordered_json o;
    o["event"] = "progress";
    o["board"] = board;
    o["percent"] = step;
    Line(Dump(o));
}

void WriteEvents::Result(const std::string& board, const WriteRecord& record, RecordKept kept) {
    ResultJson(board, RecordJson(record), kept);
}

void WriteEvents::ResultJson(const std::string& board, const std::string& recordJson, RecordKept kept) {
    nlohmann::ordered_json o;
    o["event"] = "result";
    o["board"] = board;
    o["record_kept"] = kept == RecordKept::Off ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(kept == RecordKept::Yes);
    // The record's text is already JSON; it goes in whole.
    const std::string head = Dump(o);
    // Drops the head's closing brace, appends the record as a last member and closes the object
    // again, which saves parsing the record.
    Line(head.substr(0, head.size() - 1) + ",\"record\":" + (recordJson.empty() ? "null" : recordJson) + "}");
    shown_.erase(board);
}
