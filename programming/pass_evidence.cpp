/*
 * Judges whether a memory pass did its work, from avrdude's output and exit code together. Feed
 * cuts the byte stream into lines and TakeLine picks the evidence out of each into the flash or
 * the EEPROM counts; Finish has to follow the last Feed, or a last line without LF is lost.
 * JudgePass then puts those counts next to what the image and the options lead one to expect, and
 * Written, Verified and Missing answer from that record alone. Line order matters: a progress row
 * is credited to the written line after it.
 */
#include "pass_evidence.h"

#include <cctype>
#include <cstdlib>

namespace {
constexpr std::string_view kRowStart = "Writing | ";
constexpr size_t kRowMarks = 50; // avrdude 7.1's rows, written to a pipe
constexpr size_t kLongestLine = 1024; // evidence lines are short; longer text is kept up to here

// The count in "... N bytes of <memory> <what>" (or "1 byte of"), -1 when the line
// does not say so.
long long CountIn(std::string_view line, std::string_view memory, std::string_view what) {
    for (std::string_view unit : {" bytes of ", " byte of "}) {
        const std::string tail = std::string(unit) + std::string(memory) + " " + std::string(what);
        const size_t at = line.find(tail);
        if (at == std::string_view::npos || at == 0)
            continue;
        const size_t end = at + tail.size();
        // The phrase must end here, at a blank, the line's end or the CR of a CR LF, since Feed
        // cuts at LF only.
        if (end != line.size() && line[end] != ' ' && line[end] != '\r')
            continue;
        size_t first = at;
        while (first > 0 && std::isdigit(static_cast<unsigned char>(line[first - 1])) != 0)
            --first;
        // In "avrdude: 122880 bytes of flash written" the walk back stops at the blank and leaves
        // "122880". More than 12 digits are refused, which keeps std::stoll from overflowing and
        // throwing.
        if (first == at || at - first > 12)
            continue;
        return std::stoll(std::string(line.substr(first, at - first)));
    }
    return -1;
}

bool CompleteRow(std::string_view line) {
    if (!line.starts_with(kRowStart))
        return false;
    line.remove_prefix(kRowStart.size());
    size_t marks = 0;
    while (marks < line.size() && line[marks] == '#')
        ++marks;
    // The count must match exactly: 49 or 51 marks fail, and so does a full row that does not say
    // 100%.
    return marks == kRowMarks && line.substr(marks).starts_with(" | 100%");
}
} // namespace

// A chunk may end in mid-line; line_ carries the beginning over to the next call.
void OutputEvidence::Feed(std::string_view bytes) {
    for (char c : bytes) {
        if (c == '\n') {
            TakeLine(line_);
            line_.clear();
            longLine_ = false;
        } else if (line_.size() < kLongestLine) {
            line_ += c;
        } else {
            // The cut line is still searched for counts, but TakeLine no longer accepts it as a
            // complete row.
            longLine_ = true;
        }
    }
}

void OutputEvidence::Finish() {
    if (!line_.empty())
        TakeLine(line_);
    line_.clear();
}

namespace {
// A number in C notation ("0x0007", "0x68") at the start of text; -1 when there is none.
long long NumberAt(std::string_view text) {
    // strtoll needs a terminated string, which a view into a line is not. Base 0 takes the 0x
    // prefix, and parsing stops at the first character that does not fit, so "0x68 != input" gives
    // 104.
    const std::string s(text.substr(0, 24));
    char* end = nullptr;
    const long long n = std::strtoll(s.c_str(), &end, 0);
    return end == s.c_str() || n < 0 ? -1 : n;
}
} // namespace

void OutputEvidence::TakeLine(std::string_view line) {
    constexpr std::string_view kAvrdude = "avrdude: ";
    if (line.starts_with(kAvrdude)) {
        const std::string_view rest = line.substr(kAvrdude.size());
        for (Memory memory : {Memory::Flash, Memory::Eeprom}) {
            const std::string name = MemoryName(memory);
            if (rest.starts_with("reading " + name + " memory") || rest.starts_with("verifying " + name + " memory"))
                current_ = memory == Memory::Flash ? &flash_ : &eeprom_;
        }
        // This line names no memory, so it counts for the one last announced as read or verified.
        if (rest.starts_with("writing output file") && current_ != nullptr)
            current_->read = true;
    }
    // Only the first mismatch is kept, as a set address blocks later ones. "device 0x68 != input
    // 0x9b at addr 0x0007" gives address 7, board byte 104 and image byte 155.
    if (const size_t at = line.find(" at addr "); current_ != nullptr && current_->mismatchAddress < 0 &&
                                                   at != std::string_view::npos && line.find("device ") != std::string_view::npos &&
                                                   line.find(" != input ") != std::string_view::npos) {
        const size_t device = line.find("device ") + 7, input = line.find(" != input ") + 10;
        current_->mismatchAddress = NumberAt(line.substr(at + 9));
        current_->boardByte = static_cast<int>(NumberAt(line.substr(device)));
        current_->imageByte = static_cast<int>(NumberAt(line.substr(input)));
    }
    if (line.starts_with(kRowStart))
        lastRowComplete_ = !longLine_ && CompleteRow(line);
    for (Memory memory : {Memory::Flash, Memory::Eeprom}) {
        Counts& counts = memory == Memory::Flash ? flash_ : eeprom_;
        if (const long long n = CountIn(line, MemoryName(memory), "written"); n >= 0) {
            counts.written = n;
            counts.rowComplete = lastRowComplete_;
            // Used up here, so that a flash row cannot also vouch for a later EEPROM count.
            lastRowComplete_ = false;
        }
        if (const long long n = CountIn(line, MemoryName(memory), "verified"); n >= 0)
            counts.verified = n;
    }
}

bool PassEvidence::Written() const {
    // The sign is tested before the cast, because -1 as size_t would be a huge count.
    return ran && exitCode == 0 && written >= 0 && static_cast<size_t>(written) == expectedWritten &&
           (rowComplete || !rowExpected) && (Verified() || !verifyExpected);
}

// Tests the same conditions as Written, so the text is empty exactly when Written is true; a
// change to one needs the other.
std::string PassEvidence::Missing(Memory memory) const {
    const std::string name = MemoryName(memory);
    if (!ran)
        return "the programmer did not run";
    if (exitCode != 0)
        return "the programmer did not exit with 0";
    std::string missing;
    const auto add = [&missing](const std::string& what) { missing += (missing.empty() ? "" : "; ") + what; };
    const std::string wanted = "\"" + std::to_string(expectedWritten) + " bytes of " + name + " written\"";
    if (written < 0)
        add("no " + wanted);
    else if (static_cast<size_t>(written) != expectedWritten)
        add("\"" + std::to_string(written) + " bytes of " + name + " written\" instead of " + wanted);
    if (rowExpected && !rowComplete)
        add("no complete \"Writing | \" row before it");
    if (verifyExpected && verified < 0)
        add("no \"" + std::to_string(imageBytes) + " bytes of " + name + " verified\"");
    else if (verifyExpected && !Verified())
        add("\"" + std::to_string(verified) + " bytes of " + name + " verified\" instead of " +
            std::to_string(imageBytes));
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

PassEvidence JudgePass(Memory memory, int exitCode, const OutputEvidence& output, const FirmwareImage& image,
                       const AvrdudeFlags& flags) {
    PassEvidence pass;
    pass.ran = true;
    pass.exitCode = exitCode;
    const OutputEvidence::Counts& counts = output.Of(memory);
    pass.written = counts.written;
    pass.verified = counts.verified;
    pass.rowComplete = counts.rowComplete;
    pass.imageBytes = image.dataBytes;
    // Differs from imageBytes when trailing 0xFF bytes are left out of the write; Verified still
    // compares with imageBytes.
    pass.expectedWritten = image.BytesAvrdudeWrites(memory, flags.keepsTrailingFill);
    // A single -q already removes the rows, so their absence proves nothing then.
    pass.rowExpected = flags.quiet == 0;
    pass.verifyExpected = !flags.skipsVerify;
    pass.image = image.path;
    pass.sha256 = image.sha256;
    return pass;
}
