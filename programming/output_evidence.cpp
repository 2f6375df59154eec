#include "output_evidence.h"

#include <cctype>
#include <cstdlib>

namespace {
constexpr std::string_view kAvrdude = "avrdude: ";
constexpr std::string_view kRowStart = "Writing | ";
constexpr size_t kRowMarks = 50; // avrdude 7.1's rows, written to a pipe
constexpr size_t kLongestLine = 1024; // evidence lines are short; longer text is kept up to here

std::string_view Trimmed(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.remove_suffix(1);
    return line;
}

// The count of "avrdude: N bytes of <memory> <what>" (or "1 byte of"), -1 when the
// line is not exactly that: avrdude prints these lines alone, with its prefix.
long long CountIn(std::string_view line, std::string_view memory, std::string_view what) {
    line = Trimmed(line);
    if (!line.starts_with(kAvrdude))
        return -1;
    line.remove_prefix(kAvrdude.size());
    size_t digits = 0;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])) != 0)
        ++digits;
    if (digits == 0 || digits > 12)
        return -1;
    const long long n = std::stoll(std::string(line.substr(0, digits)));
    const std::string tail =
        std::string(n == 1 ? " byte of " : " bytes of ") + std::string(memory) + " " + std::string(what);
    return line.substr(digits) == tail ? n : -1;
}

bool CompleteRow(std::string_view line) {
    if (!line.starts_with(kRowStart))
        return false;
    line.remove_prefix(kRowStart.size());
    size_t marks = 0;
    while (marks < line.size() && line[marks] == '#')
        ++marks;
    return marks == kRowMarks && line.substr(marks).starts_with(" | 100%");
}

// A number in C notation ("0x0007", "0x68") at the start of text; -1 when there is none.
long long NumberAt(std::string_view text) {
    const std::string s(text.substr(0, 24));
    char* end = nullptr;
    const long long n = std::strtoll(s.c_str(), &end, 0);
    return end == s.c_str() || n < 0 ? -1 : n;
}

// Whether word stands in text as a word of its own, whatever its case.
bool HasWord(std::string_view text, std::string_view word) {
    std::string lower(text);
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1)) {
        const bool before = at == 0 || std::isalpha(static_cast<unsigned char>(lower[at - 1])) == 0;
        const size_t end = at + word.size();
        const bool after = end == lower.size() || std::isalpha(static_cast<unsigned char>(lower[end])) == 0;
        if (before && after)
            return true;
    }
    return false;
}
} // namespace

void OutputEvidence::Ignore(std::string text) {
    if (!text.empty())
        ignored_.push_back(std::move(text));
}

void OutputEvidence::Feed(std::string_view bytes) {
    for (char c : bytes) {
        if (c == '\n') {
            TakeLine(line_);
            line_.clear();
            longLine_ = false;
        } else if (line_.size() < kLongestLine) {
            line_ += c;
        } else {
            longLine_ = true;
        }
    }
}

void OutputEvidence::Finish() {
    if (!line_.empty())
        TakeLine(line_);
    line_.clear();
}

bool OutputEvidence::IsAlarm(std::string_view line) const {
    std::string own(line);
    for (const std::string& text : ignored_)
        for (size_t at; (at = own.find(text)) != std::string::npos;)
            own.erase(at, text.size());
    return HasWord(own, "error") || HasWord(own, "mismatch");
}

void OutputEvidence::TakeLine(std::string_view line) {
    if (IsAlarm(line))
        alarms_.emplace_back(Trimmed(line));
    if (line.starts_with(kAvrdude)) {
        const std::string_view rest = line.substr(kAvrdude.size());
        for (Memory memory : {Memory::Flash, Memory::Eeprom}) {
            const std::string name = MemoryName(memory);
            if (rest.starts_with("reading " + name + " memory") || rest.starts_with("verifying " + name + " memory"))
                current_ = memory == Memory::Flash ? &flash_ : &eeprom_;
        }
        if (rest.starts_with("writing output file") && current_ != nullptr)
            current_->read = true;
    }
    if (current_ != nullptr && current_->mismatchAddress < 0) {
        constexpr std::string_view kAt = " at addr ", kDevice = "device ", kInput = " != input ";
        const size_t at = line.find(kAt), device = line.find(kDevice), input = line.find(kInput);
        if (at != std::string_view::npos && device != std::string_view::npos && input != std::string_view::npos) {
            current_->mismatchAddress = NumberAt(line.substr(at + kAt.size()));
            current_->boardByte = static_cast<int>(NumberAt(line.substr(device + kDevice.size())));
            current_->imageByte = static_cast<int>(NumberAt(line.substr(input + kInput.size())));
        }
    }
    if (line.starts_with(kRowStart))
        lastRowComplete_ = !longLine_ && CompleteRow(line);
    for (Memory memory : {Memory::Flash, Memory::Eeprom}) {
        Counts& counts = memory == Memory::Flash ? flash_ : eeprom_;
        if (const long long n = CountIn(line, MemoryName(memory), "written"); n >= 0) {
            counts.verifiedBeforeWritten |= counts.verified >= 0 && counts.written < 0;
            counts.written = n;
            counts.verified = -1; // only a read-back after the write counts for it
            counts.rowComplete = lastRowComplete_;
            lastRowComplete_ = false;
        }
        if (const long long n = CountIn(line, MemoryName(memory), "verified"); n >= 0)
            counts.verified = n;
    }
}
