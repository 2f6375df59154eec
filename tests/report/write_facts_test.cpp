// The facts of one write: the result code they map to, and the report a station's
// child hands over, from which the station must get the very record the child made.
#include <gtest/gtest.h>

#include <string>

#include "exit_status.h"
#include "protocol.h"
#include "result_codes.h"
#include "write_facts.h"

namespace {

// Every field set to something other than its default, so that one the report
// forgets shows as a difference.
WriteFacts FullFacts() {
    WriteFacts f;
    f.recordId = "0b9a7c2e-5d51-4c4f-9a4e-1d2f3a4b5c6d";
    f.startedAt = "2026-12-16T03:04:05.120Z";
    f.port = 5;
    f.device = "/dev/ttyUSB0";
    f.usb = {0x0403, 0x6001, "FTDI", "FT232R USB UART", "A1B2C3"};
    f.settingsFile = "/home/me/kzb/KZBWriter.ini";
    f.flashFile = "/home/me/kzb/new flash.hex";
    f.eepromFile = "/home/me/kzb/eeprom.hex";
    f.flashSha256 = std::string(64, 'a');
    f.eepromSha256 = std::string(64, 'b');
    // 4294967294 is 2^32 - 2, above the 2147483647 that a signed 32-bit integer holds, so a report
    // that squeezed the number into an int would hand back a different one.
    f.serialNumber = 4294967294LL;
    // Both passes get the same values here. The lines after the loop then set them apart
    // (heldBytes is 4088 for the EEPROM and 256 for the flash), so a report that mixes up the two
    // passes shows as a difference.
    for (PassEvidence* p : {&f.evidence.flash, &f.evidence.eeprom}) {
        p->ran = true;
        p->exitCode = 0;
        p->written = p->verified = 122880;
        p->rowComplete = true;
        p->imageBytes = p->expectedWritten = 122880;
        p->image = "/tmp/kzbwriter-1/flash.hex";
    }
    f.evidence.eeprom.verifyExpected = false;
    f.evidence.eeprom.writeExpected = false;
    f.evidence.eeprom.expectedVerified = 4096;
    f.evidence.eeprom.heldBytes = 4088;
    f.evidence.flash.heldBytes = 256;
    f.unchanged = true;
    f.verified = true;
    f.check = "verified-equal";
    f.caption = "SUCCESS";
    // Japanese text and a line break inside one value: a report that ended a value at the newline
    // would lose "second line".
    f.message = "KZBの書き換えが正常に終了しました！\nsecond line";
    f.programmerMissing = true;
    f.programmerStopped = true;
    f.resultCode = result_code::kRead;
    f.exitStatus = kExitOk;
    f.stages = {{"接続確認処理", 1.5}, {"フラッシュ書込み", 21.25}};
    // The bytes FF and FE occur in no valid UTF-8, so this output cannot reach a record unchanged;
    // that is why the round-trip test repairs the sender's record before it compares.
    f.output = "avrdude: 122880 bytes of flash written\n\xff\xfe not UTF-8\n";
    // Together with kExitOk above, this lets the round-trip test check that a good write whose
    // record was not kept ends in a status of its own.
    f.recordKept = RecordKept::No;
    f.record = R"({"id":"0b9a7c2e"})";
    return f;
}

TEST(ChildReport, GivesTheStationTheRecordTheChildMade) {
    const WriteFacts sent = FullFacts();
    const std::optional<WriteFacts> got = ParseReport(FormatReport(sent));
    ASSERT_TRUE(got.has_value());

    WriteRecord a = RecordOfWrite(sent), b = RecordOfWrite(*got);
    a.finishedAt = b.finishedAt; // the moment each record is made
    MakeTextsValid(a);           // a record's texts are made UTF-8 before they are kept
    // Walking WriteColumns() compares a newly added column without a change here. FullFacts must
    // still give its field a value other than the default, or a report that drops it goes
    // unnoticed.
    for (size_t column = 0; column < WriteColumns().size(); ++column)
        EXPECT_EQ(FieldText(a, column), FieldText(b, column)) << WriteColumns()[column].name;

    // What only the station reads of the report.
    EXPECT_EQ(got->recordKept, RecordKept::No);
    EXPECT_EQ(got->record, sent.record);
    EXPECT_EQ(got->evidence.eeprom.verifyExpected, false);
    EXPECT_EQ(got->evidence.flash.written, 122880);
    EXPECT_EQ(got->evidence.eeprom.heldBytes, 4088);
    EXPECT_FALSE(got->evidence.eeprom.writeExpected);
    EXPECT_EQ(got->evidence.eeprom.expectedVerified, 4096u);
    EXPECT_EQ(got->evidence.flash.heldBytes, 256);
    EXPECT_TRUE(got->unchanged);
    // The child's own status was kExitOk, so kExitRecordNotKept can come out only if recordKept
    // survived the trip as No.
    EXPECT_EQ(StatusWithRecord(*got), kExitRecordNotKept);
}

TEST(ChildReport, APartOrAnotherFileIsNoReport) {
    const std::string whole = FormatReport(FullFacts());
    // Nothing at all, a report cut off halfway, a lone status line and a JSON object with just a
    // status: each must give no value, not facts whose missing fields quietly hold defaults.
    for (const std::string& text : {std::string(), whole.substr(0, whole.size() / 2), std::string("exit=0\n"),
                                    std::string(R"({"exit_status":0})")})
        EXPECT_FALSE(ParseReport(text).has_value()) << text;
}

struct CodeCase {
    // Becomes the last part of the test's name, so it must be unique in the table and keep to
    // letters and digits, as GoogleTest asks of parameter names.
    const char* name;
    int status;
    // A plain function pointer: the lambdas in the table convert to it only as long as they
    // capture nothing.
    void (*set)(WriteFacts&);
    const char* code;
};

// The status alone does not settle the code. Five rows share kExitProgrammer and differ in what
// the setter leaves in the facts: with nothing set the code is kWriteError, while a mismatch
// message in the programmer's output makes it kVerifyMismatch. Status 130 is the shell's 128 + 2
// for SIGINT, and 42 stands for a status that has no code of its own.
const CodeCase kCodes[] = {
    {"Success", kExitOk, [](WriteFacts&) {}, result_code::kSuccess},
    {"BoardHeldBothImages", kExitOk, [](WriteFacts& f) { f.unchanged = true; }, result_code::kUnchanged},
    {"ImageError", kExitFile, [](WriteFacts&) {}, result_code::kImageError},
    {"PortError", kExitPort, [](WriteFacts&) {}, result_code::kPortError},
    {"NoAnswer", kExitConnect, [](WriteFacts&) {}, result_code::kNoAnswer},
    {"WriteError", kExitProgrammer, [](WriteFacts&) {}, result_code::kWriteError},
    {"ProgrammerMissing", kExitProgrammer, [](WriteFacts& f) { f.programmerMissing = true; },
     result_code::kProgrammerMissing},
    {"StoppedByALimit", kExitProgrammer, [](WriteFacts& f) { f.programmerStopped = true; }, result_code::kTimeout},
    {"ReadBackDiffered", kExitProgrammer,
     [](WriteFacts& f) { f.output = "avrdude error: verification mismatch\n"; }, result_code::kVerifyMismatch},
    {"NoSerialNumber", kExitRecordsUnreachable, [](WriteFacts&) {}, result_code::kNoSerialNumber},
    {"Usage", kExitUsage, [](WriteFacts&) {}, result_code::kUsageError},
    {"SettingsFileUnreadable", kExitUsage, [](WriteFacts& f) { f.resultCode = result_code::kSettingsError; },
     result_code::kSettingsError},
    {"VerifyOnlyDiffers", kExitDiffers, [](WriteFacts& f) { f.check = result_code::kDiffers; },
     result_code::kDiffers},
    {"StoppedByCtrlC", 130, [](WriteFacts&) {}, result_code::kInterrupted},
    // The program's private files failed after a run began to write the board.
    {"PrivateFilesFailedAfterAWrite", kExitProgrammer,
     [](WriteFacts& f) {
         WriteOutcome outcome;
         outcome.error = PassError::Programmer;
         outcome.privateFilesFailed = true;
         // The row goes through NoteOutcome instead of setting the facts by hand, so it also
         // checks that the failure is carried over. If it were not, the bare kExitProgrammer would
         // give kWriteError, as in the WriteError row.
         NoteOutcome(outcome, f);
     },
     result_code::kPrivateFilesError},
    {"UnknownStatus", 42, [](WriteFacts&) {}, result_code::kInternalError},
};

class ResultCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ResultCode, FollowsTheStatusAndWhatTheWriteFound) {
    WriteFacts f;
    f.exitStatus = GetParam().status;
    GetParam().set(f);
    EXPECT_EQ(ResultCodeOf(f), GetParam().code);
    // The record must carry the same code as the direct call, so that the two cannot drift apart.
    EXPECT_EQ(RecordOfWrite(f).result, GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResultCode, ::testing::ValuesIn(kCodes),
                         [](const auto& info) { return std::string(info.param.name); });

// A record says verified only for a write that succeeded: a write that failed
// after its flash pass was proven is not verified, whatever that pass showed.
TEST(RecordVerified, OnlyAWriteThatEndedWellIsVerified) {
    const struct {
        int status;
        bool passesVerified;
        bool recorded;
    } cases[] = {{kExitOk, true, true}, {kExitOk, false, false}, {kExitProgrammer, true, false},
                 {kExitConnect, true, false}, {130, true, false}};
    // Both conditions are needed: kExitOk with unproven passes records false, and so does
    // kExitProgrammer with proven ones; only the first row, where both hold, records true.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        WriteFacts f;
        f.exitStatus = c.status;
        f.verified = c.passesVerified;
        EXPECT_EQ(RecordOfWrite(f).verified, c.recorded);
    }
}
} // namespace
