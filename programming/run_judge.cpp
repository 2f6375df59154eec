/*
 * Turns the end of an avrdude run into one verdict. JudgeRun takes the exit code, the evidence
 * gathered from the output and, for reads, the saved file's size; for a write it first builds the
 * pass evidence, then Shown applies the test that fits the run's aim. Why words the result later
 * from the judgement alone, so the facts need not outlive JudgeRun.
 */
#include "run_judge.h"

#include <cstdio>

namespace {
// digits is a minimum width: Hex(9, 2) gives "0x09", while a longer number is printed in full.
std::string Hex(long long n, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, n);
    return text;
}

// The pass evidence of a write from its lines and what it was to show.
PassEvidence WritePass(const RunExpectation& e, int exitCode, const OutputEvidence& output) {
    PassEvidence pass;
    pass.ran = true;
    pass.exitCode = exitCode;
    const OutputEvidence::Counts& counts = output.Of(e.memory);
    pass.written = counts.written;
    pass.verified = counts.verified;
    pass.rowComplete = counts.rowComplete;
    pass.disorder = counts.verifiedBeforeWritten;
    if (!output.Alarms().empty())
        pass.alarm = output.Alarms().front();
    const Memory other = e.memory == Memory::Flash ? Memory::Eeprom : Memory::Flash;
    const OutputEvidence::Counts& others = output.Of(other);
    // A negative count means no such line was seen, so even a count of 0 for the other memory is
    // recorded. The written count takes precedence over the verified one.
    if (others.written >= 0 || others.verified >= 0)
        pass.otherMemory = std::to_string(others.written >= 0 ? others.written : others.verified) +
                           " bytes of " + MemoryName(other) +
                           (others.written >= 0 ? " written" : " verified");
    if (e.image != nullptr) {
        pass.imageBytes = e.image->dataBytes;
        pass.image = e.image->path;
    }
    pass.writeExpected = e.pass.writeExpected;
    pass.expectedWritten = e.pass.written;
    pass.expectedVerified = e.pass.verified;
    pass.rowExpected = e.pass.rowExpected;
    pass.verifyExpected = e.pass.verifyExpected;
    return pass;
}

// Whether the output shows what the run was to do, its exit status aside.
bool Shown(const RunExpectation& e, const RunFacts& f, const RunJudgement& j) {
    const OutputEvidence::Counts& counts = f.output.Of(e.memory);
    const bool quiet = f.output.Alarms().empty();
    switch (e.aim) {
    case RunAim::Write:
        return j.pass.Written();
    case RunAim::ReadIntoFile:
        return counts.read && quiet && f.savedBytes.has_value();
    case RunAim::ReadForPages:
        // An empty savedBytes compares unequal to any size, so a file that could not be read fails
        // here too.
        return counts.read && quiet && f.savedBytes == MemoryBytes(e.memory);
    case RunAim::Compare:
        // The sign test must come before the cast: -1 as size_t would be a huge number.
        return quiet && counts.verified >= 0 && e.image != nullptr &&
               static_cast<size_t>(counts.verified) == e.image->dataBytes;
    }
    return false;
}
} // namespace

RunJudgement JudgeRun(const RunExpectation& e, const RunFacts& f) {
    RunJudgement j;
    j.aim = e.aim;
    j.memory = e.memory;
    // The defaults of RunJudgement already say NotStarted, and no evidence is looked at.
    if (f.exitCode == -1)
        return j; // NotStarted
    const OutputEvidence::Counts& counts = f.output.Of(e.memory);
    if (!f.output.Alarms().empty())
        j.alarm = f.output.Alarms().front();
    // Must precede Shown, which reads j.pass for a write.
    if (e.aim == RunAim::Write)
        j.pass = WritePass(e, f.exitCode, f.output);
    if (f.exitCode == 0 && Shown(e, f, j)) {
        // -2 also covers a run stopped by a limit, so only a reported address makes it Differs.
        // With exit code 0 a mismatch ends as Unproven instead.
        j.verdict = Verdict::Proven;
    } else if (e.aim == RunAim::Compare && f.exitCode == -2 && counts.mismatchAddress >= 0) {
        // avrdude exits with 1 when a comparison differs, and says where first.
        j.verdict = Verdict::Differs;
        j.mismatchAddress = counts.mismatchAddress;
        j.boardByte = counts.boardByte;
        j.imageByte = counts.imageByte;
    } else {
        j.verdict = f.exitCode != 0 ? Verdict::Failed : Verdict::Unproven;
    }
    return j;
}

std::string RunJudgement::Why() const {
    switch (verdict) {
    case Verdict::Proven:
        return {};
    case Verdict::NotStarted:
        return "avrdude could not be started";
    case Verdict::Failed:
        return "avrdude failed";
    case Verdict::Differs:
        return std::string(RowOf(memory).shownName) + " at address " + Hex(mismatchAddress, 4) + " (board " +
               Hex(boardByte, 2) + ", image " + Hex(imageByte, 2) + ")";
    case Verdict::Unproven:
        break;
    }
    // Only Unproven gets here: avrdude exited with 0, so the text names what its output lacks for
    // this aim.
    switch (aim) {
    case RunAim::Write:
        return pass.Missing(memory);
    case RunAim::ReadIntoFile:
        return "avrdude's output does not show the memory read and its file written";
    case RunAim::ReadForPages:
        return "avrdude's output does not show it read whole";
    case RunAim::Compare:
        return alarm.empty() ? "avrdude's output does not show every byte of the image verified"
                             : "avrdude said \"" + alarm + "\"";
    }
    return {};
}
