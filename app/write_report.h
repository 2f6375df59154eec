// What a batch write tells the station that started it (`--result-file`): the
// facts of this write, gathered as it goes, and the report made of them when it ends.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pass_evidence.h"
#include "protocol.h"
#include "settings.h"
#include "write_job.h"
#include "write_record.h"

// What this write used and saw: what it reports to the station.
struct WriteFacts {
    int port = 0; // 0 until the port is chosen
    std::string device;
    std::string flashFile, eepromFile;     // full paths
    std::string flashSha256, eepromSha256; // of the bytes each pass read; before one, as the write starts
    bool verified = false;                 // avrdude's output proves every pass that ran was read back
    std::string caption, message;                       // the last message
    std::string check; // --verify-only: "verified-equal" or "differs"; empty otherwise
    // For the records:
    std::string startedAt;     // ISO 8601, as the write starts
    std::string settingsFile;  // full path; empty when no file was read
    std::string resultCode;    // a code of result_codes.h when the status alone does not tell it
    std::string output;        // everything the programmer printed
    std::vector<std::pair<std::string, double>> stages; // stage text, seconds
    WriteEvidence evidence;
    bool programmerMissing = false; // avrdude could not be started
    std::string record;             // the record as one line of JSON, for the station's events
    std::optional<int64_t> serialNumber; // --serial-at: the number this board was given (written or not)
    std::string recordId;           // the id the station gave the record; empty: a new one
    RecordKept recordKept = RecordKept::Off; // what KeepRecord said of the record
};

// The images this write uses, named in full, with the SHA-256 of their bytes read
// now, as the write starts.
void NoteImages(const WriterSettings& settings, WriteFacts& facts);
// Takes the write's evidence: what avrdude verified, and the images as each pass read them.
void NoteEvidence(const WriteEvidence& evidence, WriteFacts& facts);

// The one place where the report to the station is filled, from the write's facts.
ChildReport ReportOfWrite(const WriteFacts& facts, int exitStatus);

// The stable English result code of a write that ended with exitStatus.
std::string ResultCodeOf(const WriteFacts& facts, int exitStatus);
// The one place where the record of the write is filled, from the write's facts;
// station, operator, host and versions are the caller's.
WriteRecord RecordOfWrite(const WriteFacts& facts, int exitStatus);

// The run's status: a write that succeeded but whose record was not kept ends
// with kExitRecordNotKept; any other status stands (it says more).
int StatusWithRecord(const WriteFacts& facts, int status);
// Ends the write with StatusWithRecord, leaving its report in resultFile when one
// is named; the status.
int EndWrite(const std::string& resultFile, const WriteFacts& facts, int status);
