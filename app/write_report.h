// What a batch write tells the station that started it (`--result-file`): the
// facts of this write, gathered as it goes, and the report made of them when it ends.
#pragma once
#include <string>
#include <string_view>

#include "pass_evidence.h"
#include "protocol.h"
#include "settings.h"

// What this write used and saw: what it reports to the station.
struct WriteFacts {
    int port = 0; // 0 until the port is chosen
    std::string device;
    std::string flashFile, eepromFile;     // full paths
    std::string flashSha256, eepromSha256; // of the bytes each pass read; before one, as the write starts
    bool verified = false;                 // avrdude's output proves every pass that ran was read back
    std::string caption, message;                       // the last message
    std::string check; // --verify-only: "verified-equal" or "differs"; empty otherwise
};

// The images this write uses, named in full, with the SHA-256 of their bytes read
// now, as the write starts.
void NoteImages(const WriterSettings& settings, WriteFacts& facts);
// Takes the write's evidence: what avrdude verified, and the images as each pass read them.
void NoteEvidence(const WriteEvidence& evidence, WriteFacts& facts);

// The one place where the report to the station is filled, from the write's facts.
ChildReport ReportOfWrite(const WriteFacts& facts, int exitStatus);

// Ends the write with status, leaving its report in resultFile when one is named.
int EndWrite(const std::string& resultFile, const WriteFacts& facts, int status);
