// `--events`: what happens to each board as one JSON object per line, flushed at
// once, with stable English keys, for scripts that follow a run as it goes:
//   {"event":"started","board":"COM5","device":"/dev/ttyUSB0","time":"..."}
//   {"event":"stage","board":"COM5","stage":"flash","time":"..."}
//   {"event":"progress","board":"COM5","percent":30}
//   {"event":"result","board":"COM5","record_kept":true,"record":{...the record's columns...}}
// ("record_kept": false when the record could not be kept, null with --no-records).
#pragma once
#include <cstdio>
#include <map>
#include <string>

#include "write_record.h"

class WriteEvents {
public:
    explicit WriteEvents(FILE* out) : out_(out) {}

    void Started(const std::string& board, const std::string& device);
    // A stage text of the program; a text without a key ("" at the end) is left out.
    void Stage(const std::string& board, const std::string& stageText);
    // The overall percentage; a line only when it reaches the next multiple of 10.
    void Progress(const std::string& board, int percent);
    void Result(const std::string& board, const WriteRecord& record, RecordKept kept);
    // The result with the record as RecordJson made it (a station's board reports it).
    void ResultJson(const std::string& board, const std::string& recordJson, RecordKept kept);

private:
    void Line(const std::string& text);

    FILE* out_;
    std::map<std::string, int> shown_; // the last percentage shown per board
};
