#include "batch_summary.h"

#include <string>

#include "part_table.h"
#include "text.h"

namespace {
// How a pass's read-back showed in avrdude's output; "not written" for a pass the
// run was to make that did not run.
std::string VerificationOf(const PassEvidence& pass) {
    if (!pass.ran)
        return "not written";
    if (pass.Written() && pass.Verified())
        return "on";
    return pass.verifyExpected ? "not shown" : "off (-V)";
}

// An image as the summary names it: its full path, and the SHA-256 of the bytes the
// run read from it once (and wrote), which sha256sum gives for the file.
std::string ImageLine(const std::string& file, const std::string& sha256) {
    return sha256.empty() ? EscapeControls(file) : EscapeControls(file) + " (sha256 " + sha256 + ")";
}

} // namespace

void PrintWrittenPart(FILE* out, const WriteEvidence& evidence, bool changedOnly) {
    const PassEvidence& flash = evidence.flash;
    if (flash.ran && changedOnly && flash.Written()) {
        const long long pageBytes = static_cast<long long>(kFlashPageBytes);
        const long long pages = (flash.BytesWritten() + pageBytes - 1) / pageBytes;
        if (pages == 0)
            std::fprintf(out, "flash pages written: 0 (the board held the image; the whole image was verified)\n");
        else
            std::fprintf(out,
                         "flash pages written: %lld (the board held the other %lld bytes of the image; the whole image "
                         "was verified)\n",
                         pages, flash.heldBytes);
    }
    const PassEvidence& eeprom = evidence.eeprom;
    if (eeprom.ran && eeprom.Written())
        std::fprintf(out, "eeprom bytes written: %lld of the image's %zu%s\n", eeprom.BytesWritten(), eeprom.imageBytes,
                     eeprom.heldBytes == 0       ? ""
                     : eeprom.BytesWritten() == 0 ? " (the board held it; the whole image was verified)"
                                                  : " (the board held the rest; the whole image was verified)");
}

// A complete write whose EEPROM pass never ran says so beside a flash pass that was
// proven: "on" alone would claim both.
void PrintSummary(FILE* out, const WriteEvidence& evidence, const char* result, bool complete) {
    std::string verification;
    const bool flash = evidence.flash.ran, eeprom = evidence.eeprom.ran;
    if (complete && flash && !eeprom && VerificationOf(evidence.flash) == "on")
        verification = "flash on, EEPROM not written";
    else if (!flash && !eeprom)
        verification = "off (nothing was written)";
    else if (!eeprom || (flash && VerificationOf(evidence.flash) == VerificationOf(evidence.eeprom)))
        verification = VerificationOf(flash ? evidence.flash : evidence.eeprom);
    else if (!flash)
        verification = VerificationOf(evidence.eeprom);
    else
        verification = "flash " + VerificationOf(evidence.flash) + ", EEPROM " + VerificationOf(evidence.eeprom);
    std::fprintf(out, "summary: %s; verification: %s\n", result, verification.c_str());
    std::fflush(out);
}

void PrintImageLines(FILE* out, const CommandLine& options, const WriteFacts& facts) {
    if (ReadsAlone(options))
        return;
    if (options.pass != Pass::EepromOnly)
        std::fprintf(out, "flash image: %s\n", ImageLine(facts.flashFile, facts.flashSha256).c_str());
    if (options.pass != Pass::FlashOnly)
        std::fprintf(out, "eeprom image: %s\n", ImageLine(facts.eepromFile, facts.eepromSha256).c_str());
}
