/*
 * Turns the facts of one write into the station's report, the stored record and the final exit
 * status. NoteImages and NoteEvidence fill in hashes and verification, ReportOfWrite copies them
 * out, and RecordOfWrite builds on that same report so that the two agree. EndWrite comes last,
 * because it needs to know whether the record was kept. No state lives here: everything travels in
 * WriteFacts.
 */
#include "write_report.h"

#include <cstdio>
#include <cstring>

#include "exit_status.h"
#include "image_file.h"
#include "result_codes.h"
#include "serial_ports.h"
#include "timestamps.h"
#include "records.h"
#include "start_path.h"

void NoteImages(const WriterSettings& settings, WriteFacts& facts) {
    facts.flashFile = MakeAbsolute(settings.FLUSH_FILE);
    facts.eepromFile = MakeAbsolute(settings.EEPROM_FILE);
    // Hashed through the absolute names just stored, so the hash and the reported path refer to
    // the same file.
    facts.flashSha256 = FileSha256(facts.flashFile);
    facts.eepromSha256 = FileSha256(facts.eepromFile);
}

void NoteEvidence(const WriteEvidence& evidence, WriteFacts& facts) {
    facts.verified = evidence.Verified();
    // A memory whose pass did not run keeps the hash taken by NoteImages.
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
    // Both are needed: a read-back that matched does not count when the write ended with another
    // status.
    report.verified = exitStatus == kExitOk && facts.verified;
    report.caption = facts.caption;
    report.message = facts.message;
    report.check = facts.check;
    report.record = facts.record;
    report.serialNumber = facts.serialNumber;
    return report;
}

namespace {
// The USB names of the adapter behind the device, for the record.
void NoteUsb(const std::string& device, WriteRecord& record) {
    if (device.empty())
        return;
    const std::vector<SerialPortInfo> ports = ListSerialPorts();
    if (const SerialPortInfo* info = UsbAdapterOf(device, ports)) {
        char id[8];
        // A negative id means unknown and leaves the field unset. A known one gets at least four
        // lowercase hex digits, so 0x403 becomes "0403".
        if (info->vendorId >= 0) {
            std::snprintf(id, sizeof id, "%04x", info->vendorId);
            record.usbVendor = id;
        }
        if (info->productId >= 0) {
            std::snprintf(id, sizeof id, "%04x", info->productId);
            record.usbProduct = id;
        }
        record.usbSerial = info->serial;
    }
}

} // namespace

// Goes from the most specific source to the least: a code already set in the facts, then the
// result of a check, then the exit status. A check that found "differs" is therefore returned
// whatever the status is.
std::string ResultCodeOf(const WriteFacts& facts, int exitStatus) {
    if (!facts.resultCode.empty())
        return facts.resultCode;
    if (!facts.check.empty()) // --verify-only compared the board with the images
        return facts.check;
    switch (exitStatus) {
    case kExitRecordsUnreachable:
        return result_code::kNoSerialNumber;
    case kExitOk:
        return result_code::kSuccess;
    case kExitUsage:
        return result_code::kUsageError;
    case kExitFile:
        return result_code::kImageError;
    case kExitPort:
        return result_code::kPortError;
    case kExitConnect:
        return result_code::kNoAnswer;
    case kExitProgrammer: {
        // Several causes share this status, so they are told apart by the flag and then by the
        // programmer's output. The order decides: output holding both a mismatch and a stop note
        // counts as a mismatch.
        if (facts.programmerMissing)
            return result_code::kProgrammerMissing;
        // avrdude read back a memory and found it different from the image.
        // avrdude 7.1: "avrdude error: verification mismatch"; older ones: "verification error".
        for (const char* said : {"verification mismatch", "verification error", "content mismatch"})
            if (facts.output.find(said) != std::string::npos)
                return result_code::kVerifyMismatch;
        // One of the programmer's time rules stopped it (its note is in the output).
        if (facts.output.find("kzbwriter: the programmer") != std::string::npos &&
            facts.output.find("was stopped") != std::string::npos)
            return result_code::kTimeout;
        return result_code::kWriteError;
    }
    default:
        // Statuses above 128 follow the shell's convention of 128 plus the signal number, so 130
        // is SIGINT (2).
        return exitStatus > 128 ? result_code::kInterrupted : result_code::kInternalError;
    }
}

WriteRecord RecordOfWrite(const WriteFacts& facts, int exitStatus) {
    const ChildReport report = ReportOfWrite(facts, exitStatus);
    WriteRecord r;
    // An id given by the station is used as it is, which lets it match the record to its own
    // request.
    r.id = facts.recordId.empty() ? NewUuid() : facts.recordId;
    r.startedAt = facts.startedAt.empty() ? NowIso8601Ms() : facts.startedAt;
    // Taken at the time of the call, so the record must be built as soon as the write ends or the
    // duration grows.
    r.finishedAt = NowIso8601Ms();
    r.port = report.port;
    r.device = report.device;
    r.flashFile = report.flashFile;
    r.eepromFile = report.eepromFile;
    r.flashSha256 = report.flashSha256;
    r.eepromSha256 = report.eepromSha256;
    r.settingsFile = facts.settingsFile;
    r.verified = report.verified;
    r.exitStatus = exitStatus;
    r.result = ResultCodeOf(facts, exitStatus);
    // Caption "Error" with message "No answer" gives "Error: No answer"; without a caption there
    // is no leading colon.
    r.message = report.caption.empty() ? report.message : report.caption + ": " + report.message;
    for (const auto& [stage, seconds] : facts.stages)
        AddStageSeconds(r, stage, seconds);
    r.output = facts.output;
    r.serialNumber = facts.serialNumber;
    NoteUsb(r.device, r);
    return r;
}

// Only a success is replaced: with the record not kept, kExitOk becomes kExitRecordNotKept, while
// kExitPort stays. RecordKept::Off, the default, changes nothing.
int StatusWithRecord(const WriteFacts& facts, int status) {
    return facts.recordKept == RecordKept::No && status == kExitOk ? kExitRecordNotKept : status;
}

int EndWrite(const std::string& resultFile, const WriteFacts& facts, int status) {
    const int ended = StatusWithRecord(facts, status);
    if (!resultFile.empty()) {
        // The write's facts (verified or not) as the write ended; the status as the run ends.
        ChildReport report = ReportOfWrite(facts, status);
        // Set only after the report is filled. Had ReportOfWrite been given ended, a verified
        // board whose record was lost would be reported as unverified.
        report.exitStatus = ended;
        report.recordKept = facts.recordKept;
        // A report that cannot be written is only announced; the returned status still describes
        // the write.
        if (const int rc = WriteReport(resultFile, report); rc != 0)
            std::fprintf(stderr, "kzbwriter: cannot write the report to %s: %s\n", resultFile.c_str(),
                         std::strerror(rc));
    }
    return ended;
}
