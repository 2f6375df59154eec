#include "pass_evidence.h"

bool PassEvidence::Written() const {
    const bool wrote = writeExpected ? written >= 0 && static_cast<size_t>(written) == expectedWritten &&
                                           (rowComplete || !rowExpected)
                                     : written < 0; // a run that only compares writes nothing
    return ran && exitCode == 0 && alarm.empty() && !disorder && otherMemory.empty() && wrote &&
           (Verified() || !verifyExpected);
}

std::string PassEvidence::Missing(Memory memory) const {
    const std::string name = MemoryName(memory);
    if (!ran)
        return "the programmer did not run";
    if (exitCode != 0)
        return "the programmer did not exit with 0";
    std::string missing;
    const auto add = [&missing](const std::string& what) { missing += (missing.empty() ? "" : "; ") + what; };
    if (!alarm.empty())
        add("it says \"" + alarm + "\"");
    if (disorder)
        add("it says the " + name + " was verified before it says it was written");
    if (!otherMemory.empty())
        add("it speaks of another memory (\"" + otherMemory + "\")");
    const std::string wanted = "\"" + std::to_string(expectedWritten) + " bytes of " + name + " written\"";
    if (!writeExpected && written >= 0)
        add("\"" + std::to_string(written) + " bytes of " + name + " written\" where nothing was to be written");
    else if (writeExpected && written < 0)
        add("no " + wanted);
    else if (writeExpected && static_cast<size_t>(written) != expectedWritten)
        add("\"" + std::to_string(written) + " bytes of " + name + " written\" instead of " + wanted);
    if (writeExpected && rowExpected && !rowComplete)
        add("no complete \"Writing | \" row before it");
    if (verifyExpected && verified < 0)
        add("no \"" + std::to_string(expectedVerified) + " bytes of " + name + " verified\" after it");
    else if (verifyExpected && !Verified())
        add("\"" + std::to_string(verified) + " bytes of " + name + " verified\" instead of " +
            std::to_string(expectedVerified));
    if (missing.empty())
        return {};
    return "the programmer exited with 0, but its output does not show the " + name + " written whole (" +
           std::to_string(imageBytes) + " data bytes in " + image + "): " + missing + ".";
}

bool WriteEvidence::Verified() const {
    bool any = false;
    for (const PassEvidence* pass : {&flash, &eeprom}) {
        if (!pass->ran)
            continue;
        any = true;
        if (!pass->Written() || !pass->Verified())
            return false;
    }
    // False when no pass ran: nothing written is not a verified write.
    return any;
}

PassExpectation ExpectationOf(const FirmwareImage& image, const AvrdudeFlags& flags) {
    PassExpectation e;
    e.written = image.dataBytes;
    e.verified = image.dataBytes;
    e.rowExpected = flags.quiet == 0;
    e.verifyExpected = !flags.skipsVerify;
    return e;
}
