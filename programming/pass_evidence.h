// What the programmer's output proves about a pass, and the write's evidence that
// the batch mode reports: a pass counts only when avrdude exited with 0 and its own
// lines show that the operation for the memory of the pass ran to its end.
#pragma once
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "avrdude_options.h"
#include "image_file.h"

// The lines of avrdude 7.1 that a run is judged by, read from its output as it
// comes. Counted lines carry avrdude's own prefix and nothing else:
// "avrdude: 122880 bytes of flash written", "avrdude: 1 byte of eeprom verified";
// the "Writing | ####...#### | 100% 0.07s" row comes before the written line;
// reads are "avrdude: reading flash memory ..." and then "avrdude: writing output
// file FILE"; comparisons "avrdude: verifying flash memory against FILE" and, when
// they differ, "device 0x68 != input 0x9b at addr 0x0007 (error)". A line that
// speaks of an error or a mismatch is an alarm: whatever else the run printed, it
// proves nothing then.
class OutputEvidence {
public:
    struct Counts {
        long long written = -1;  // -1: no such line
        // The last verified line after the written line (or of a run that wrote
        // nothing of this memory); -1: none.
        long long verified = -1;
        bool verifiedBeforeWritten = false; // a verified line came before the written one
        bool rowComplete = false; // the "Writing | " row before the written line had all its marks and 100%
        bool read = false;        // "reading <memory> memory ..." and then "writing output file ..."
        // The first "device 0x68 != input 0x9b at addr 0x0007" after "verifying <memory> memory against ...":
        long long mismatchAddress = -1;
        int boardByte = -1, imageByte = -1;
    };

    // Text that is no part of avrdude's own words (the files and the device the
    // program named), left out when the lines are looked at for alarms.
    void Ignore(std::string text);
    void Feed(std::string_view bytes);
    // The last line, also without its line end.
    void Finish();
    const Counts& Of(Memory memory) const { return memory == Memory::Flash ? flash_ : eeprom_; }
    // The lines that speak of an error or a mismatch, in order.
    const std::vector<std::string>& Alarms() const { return alarms_; }

private:
    void TakeLine(std::string_view line);
    bool IsAlarm(std::string_view line) const;

    std::string line_;
    bool longLine_ = false;
    bool lastRowComplete_ = false;
    Counts* current_ = nullptr; // the memory that avrdude said it reads or verifies
    Counts flash_, eeprom_;
    std::vector<std::string> ignored_;
    std::vector<std::string> alarms_;
};

// What a run of avrdude must show for one memory it writes.
struct PassExpectation {
    bool writeExpected = true;  // the run writes the memory (else it only compares it)
    size_t written = 0;         // what avrdude reports written (trailing 0xFF cut on flash)
    size_t verified = 0;        // the data bytes it must report verified afterwards
    bool rowExpected = true;    // the options leave avrdude's progress rows on (no -q)
    bool verifyExpected = true; // a read-back is asked for (no -V, or an explicit comparison)
};

// One pass as it ended.
struct PassEvidence {
    bool ran = false;          // the programmer was started for this pass
    int exitCode = -1;         // RunProgrammer's result: 0 when it exited with 0
    long long written = -1;    // "N bytes of <memory> written", -1: not printed
    long long verified = -1;   // "N bytes of <memory> verified" after it, -1: not printed
    bool rowComplete = false;  // a complete "Writing | " row came before the written line
    bool disorder = false;     // a verified line came before the written one
    std::string otherMemory;   // a written or verified line of the other memory, as avrdude printed it
    std::string alarm;         // the first line that speaks of an error or a mismatch
    size_t imageBytes = 0;     // the data bytes of the image
    size_t expectedWritten = 0; // what avrdude reports written for it (trailing 0xFF cut on flash)
    size_t expectedVerified = 0; // what it must report verified (the whole image)
    bool rowExpected = true;   // the options leave avrdude's progress rows on (no -q)
    bool verifyExpected = true; // the options ask for the read-back (no -V)
    std::string image;         // its path as the settings name it
    // What the pass did not write because the board held it already, as a first
    // read of the board showed: the image's bytes outside the pages written.
    bool writeExpected = true;   // a run wrote (part of) the image; false: the board held all of it
    long long heldBytes = 0;     // image bytes the board held already and that were not written

    bool Written() const;
    // avrdude read back and compared what it had to (the whole image, or what the
    // pass wrote when the rest was proven by the first read).
    bool Verified() const {
        return expectedVerified == 0 ? !writeExpected
                                     : verified >= 0 && static_cast<size_t>(verified) == expectedVerified;
    }
    // What avrdude reported written: the bytes this pass sent (0 when none).
    long long BytesWritten() const { return writeExpected ? std::max(written, 0LL) : 0; }
    // Empty when the pass is proven; else what its output lacks, for the log.
    std::string Missing(Memory memory) const;
};

// The evidence of the last write: the pass of each memory that ran.
struct WriteEvidence {
    PassEvidence flash, eeprom;
    // Every pass that ran was proven, and avrdude verified each one.
    bool Verified() const;
};

// The evidence of a pass from the programmer's result and output, the image read
// for it and the options it ran with.
PassEvidence JudgePass(Memory memory, int exitCode, const OutputEvidence& output, const FirmwareImage& image,
                       const AvrdudeFlags& flags);
// The same against what the run was to show (a run that writes part of an image
// and compares the whole).
PassEvidence JudgeAgainst(Memory memory, int exitCode, const OutputEvidence& output, const FirmwareImage& image,
                          const PassExpectation& expected);
// What a run that writes the whole image with these options must show.
PassExpectation ExpectationOf(Memory memory, const FirmwareImage& image, const AvrdudeFlags& flags);
