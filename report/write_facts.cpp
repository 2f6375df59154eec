/*
 * Turns the facts gathered during one write into its result code, message and record. NoteOutcome
 * copies the engine's report into WriteFacts, and RecordOfWrite later builds the record from them
 * through ResultCodeOf, ResultText and EepromBytesWritten. The outcome and the exit status
 * therefore have to be in the facts before a record is made. StatusWithRecord belongs after that,
 * since it looks at how keeping the record went.
 */
#include "write_facts.h"

#include <cstdio>

#include "exit_status.h"
#include "result_codes.h"
#include "timestamps.h"

void NoteOutcome(const WriteOutcome& outcome, WriteFacts& facts) {
    facts.evidence = outcome.evidence;
    facts.verified = outcome.evidence.Verified();
    facts.unchanged = outcome.Unchanged();
    facts.check = outcome.check == CheckResult::Equal     ? result_code::kVerifiedEqual
                  : outcome.check == CheckResult::Differs ? result_code::kDiffers
                                                          : "";
    facts.caption = outcome.caption;
    facts.message = outcome.message;
    facts.programmerMissing = outcome.programmerMissing;
    // These three tests run in rising priority, each overwriting the one before: failed private
    // files beat a lost line, which beats a settings error. If none holds, a code set earlier
    // stays.
    if (outcome.error == PassError::Settings)
        facts.resultCode = result_code::kSettingsError;
    if (outcome.lineLost)
        facts.resultCode = result_code::kUnplugged;
    if (outcome.privateFilesFailed)
        facts.resultCode = result_code::kPrivateFilesError;
    facts.programmerStopped = outcome.programmerStopped;
    // An empty digest leaves the one already noted in place, so a run that ended before a pass
    // does not erase it.
    if (!outcome.flashSha256.empty())
        facts.flashSha256 = outcome.flashSha256;
    if (!outcome.eepromSha256.empty())
        facts.eepromSha256 = outcome.eepromSha256;
}

// Goes from the most specific fact to the least: unless resultCode is set, a comparison that
// differs yields kDiffers whatever the exit status is.
std::string ResultCodeOf(const WriteFacts& facts) {
    if (!facts.resultCode.empty())
        return facts.resultCode;
    if (!facts.check.empty()) // --verify-only compared the board with the images
        return facts.check;
    switch (facts.exitStatus) {
    case kExitRecordsUnreachable:
        return result_code::kNoSerialNumber;
    case kExitOk:
        return facts.unchanged ? result_code::kUnchanged : result_code::kSuccess;
    case kExitUsage:
        return result_code::kUsageError;
    case kExitFile:
        return result_code::kImageError;
    case kExitPort:
        return result_code::kPortError;
    case kExitConnect:
        return result_code::kNoAnswer;
    case kExitProgrammer: {
        // The flags are tested before the output, so a run stopped by a time limit counts as a
        // timeout even if a mismatch was printed first.
        if (facts.programmerMissing)
            return result_code::kProgrammerMissing;
        if (facts.programmerStopped)
            return result_code::kTimeout;
        // avrdude read back a memory and found it different from the image.
        // avrdude 7.1: "avrdude error: verification mismatch"; older ones: "verification error".
        for (const char* said : {"verification mismatch", "verification error", "content mismatch"})
            if (facts.output.find(said) != std::string::npos)
                return result_code::kVerifyMismatch;
        return result_code::kWriteError;
    }
    default:
        // By shell convention 128 plus a signal number means ended by that signal, so 130 (SIGINT)
        // gives kInterrupted; a status still at its initial -1 gives kInternalError.
        return facts.exitStatus > 128 ? result_code::kInterrupted : result_code::kInternalError;
    }
}

std::optional<int64_t> EepromBytesWritten(const WriteFacts& facts) {
    if (!facts.evidence.eeprom.ran)
        return std::nullopt;
    return facts.evidence.eeprom.BytesWritten();
}

std::string ResultText(const WriteFacts& facts) {
    return facts.caption.empty() ? facts.message : facts.caption + ": " + facts.message;
}

UsbNames UsbNamesIn(const std::string& device, const std::vector<SerialPortInfo>& ports) {
    UsbNames names;
    if (const SerialPortInfo* info = device.empty() ? nullptr : UsbAdapterOf(device, ports)) {
        names.vendorId = info->vendorId;
        names.productId = info->productId;
        names.vendor = info->vendor;
        names.product = info->product;
        names.serial = info->serial;
    }
    return names;
}

UsbNames UsbNamesOf(const std::string& device) {
    return device.empty() ? UsbNames{} : UsbNamesIn(device, ListSerialPorts());
}

namespace {
// Pads to four lower-case digits: 1027 becomes "0403". A negative id means unknown and becomes
// empty text, not "ffffffff".
std::string Hex4(int id) {
    if (id < 0)
        return {};
    char text[16];
    std::snprintf(text, sizeof text, "%04x", id);
    return text;
}
} // namespace

WriteRecord RecordOfWrite(const WriteFacts& facts) {
    WriteRecord r;
    r.id = facts.recordId.empty() ? NewUuid() : facts.recordId;
    r.startedAt = facts.startedAt.empty() ? NowIso8601Ms() : facts.startedAt;
    r.finishedAt = NowIso8601Ms();
    if (facts.port > 0)
        r.port = "COM" + std::to_string(facts.port);
    r.device = facts.device;
    // A vendor id or a serial alone counts as names already gathered; only when both are missing
    // are the ports listed now, after the write.
    const UsbNames usb = facts.usb.vendorId >= 0 || !facts.usb.serial.empty() ? facts.usb : UsbNamesOf(facts.device);
    r.usbVendor = Hex4(usb.vendorId);
    r.usbProduct = Hex4(usb.productId);
    r.usbSerial = usb.serial;
    r.flashFile = facts.flashFile;
    r.eepromFile = facts.eepromFile;
    r.flashSha256 = facts.flashSha256;
    r.eepromSha256 = facts.eepromSha256;
    r.settingsFile = facts.settingsFile;
    // facts.verified speaks only of the passes that ran, so the exit status is needed too: a write
    // that failed elsewhere must not be recorded as verified.
    r.verified = facts.exitStatus == kExitOk && facts.verified;
    r.exitStatus = facts.exitStatus;
    r.result = ResultCodeOf(facts);
    r.message = ResultText(facts);
    for (const auto& [stage, seconds] : facts.stages)
        AddStageSeconds(r, stage, seconds);
    r.output = facts.output;
    r.serialNumber = facts.serialNumber;
    r.eepromBytesWritten = EepromBytesWritten(facts);
    return r;
}

int StatusWithRecord(const WriteFacts& facts) {
    return facts.recordKept == RecordKept::No && facts.exitStatus == kExitOk ? kExitRecordNotKept : facts.exitStatus;
}
