#include "write_report.h"

#include <cstdio>
#include <cstring>

#include "exit_status.h"
#include "image_file.h"
#include "records.h"
#include "start_path.h"

void NoteImages(const WriterSettings& settings, WriteFacts& facts) {
    facts.flashFile = MakeAbsolute(settings.FLUSH_FILE);
    facts.eepromFile = MakeAbsolute(settings.EEPROM_FILE);
    facts.flashSha256 = FileSha256(facts.flashFile);
    facts.eepromSha256 = FileSha256(facts.eepromFile);
}

void NoteEvidence(const WriteEvidence& evidence, WriteFacts& facts) {
    facts.verified = evidence.Verified();
    if (evidence.flash.ran)
        facts.flashSha256 = evidence.flash.sha256;
    if (evidence.eeprom.ran)
        facts.eepromSha256 = evidence.eeprom.sha256;
}

ChildReport ReportOfWrite(const WriteFacts& facts, int exitStatus) {
    ChildReport report;
    report.exitStatus = exitStatus;
    if (facts.port > 0)
        report.port = "COM" + std::to_string(facts.port);
    report.device = facts.device;
    report.flashFile = facts.flashFile;
    report.eepromFile = facts.eepromFile;
    report.flashSha256 = facts.flashSha256;
    report.eepromSha256 = facts.eepromSha256;
    report.verified = exitStatus == kExitOk && facts.verified;
    report.caption = facts.caption;
    report.message = facts.message;
    report.check = facts.check;
    return report;
}

int EndWrite(const std::string& resultFile, const WriteFacts& facts, int status) {
    if (!resultFile.empty())
        if (const int rc = WriteReport(resultFile, ReportOfWrite(facts, status)); rc != 0)
            std::fprintf(stderr, "kzbwriter: cannot write the report to %s: %s\n", resultFile.c_str(),
                         std::strerror(rc));
    return status;
}
