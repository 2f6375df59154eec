// What the programmer's output proves about a pass, and the write's evidence that
// the batch mode reports: a pass counts only when avrdude exited with 0 and its own
// lines show that the operation for the memory of the pass ran to its end.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "avrdude_options.h"
#include "image_file.h"

// The lines of avrdude 7.1 that a pass is judged by, read from its output as it
// comes: "Writing | ####...#### | 100% 0.07s", "avrdude: 122880 bytes of flash
// written", "avrdude: 122880 bytes of flash verified"; for reads "avrdude: reading
// flash memory ..." and "avrdude: writing output file FILE"; for comparisons
// "avrdude: verifying flash memory against FILE" and, when they differ,
// "device 0x68 != input 0x9b at addr 0x0007 (error)".
class OutputEvidence {
public:
    struct Counts {
        long long written = -1;  // -1: no such line
        long long verified = -1;
        bool rowComplete = false; // the "Writing | " row before the written line had all its marks and 100%
        bool read = false;        // "reading <memory> memory ..." and then "writing output file ..."
        // The first "device 0x68 != input 0x9b at addr 0x0007" after "verifying <memory> memory against ...":
        long long mismatchAddress = -1;
        int boardByte = -1, imageByte = -1;
    };

    void Feed(std::string_view bytes);
    // The last line, also without its line end.
    void Finish();
    const Counts& Of(Memory memory) const { return memory == Memory::Flash ? flash_ : eeprom_; }

private:
    void TakeLine(std::string_view line);

    std::string line_;
    bool longLine_ = false;
    bool lastRowComplete_ = false;
    Counts* current_ = nullptr; // the memory that avrdude said it reads or verifies
    Counts flash_, eeprom_;
};

// One pass as it ended.
struct PassEvidence {
    bool ran = false;          // the programmer was started for this pass
    int exitCode = -1;         // RunProgrammer's result: 0 when it exited with 0
    long long written = -1;    // "N bytes of <memory> written", -1: not printed
    long long verified = -1;   // "N bytes of <memory> verified", -1: not printed
    bool rowComplete = false;  // a complete "Writing | " row came before the written line
    size_t imageBytes = 0;     // the data bytes of the image
    size_t expectedWritten = 0; // what avrdude reports written for it (trailing 0xFF cut on flash)
    bool rowExpected = true;   // the options leave avrdude's progress rows on (no -q)
    bool verifyExpected = true; // the options ask for the read-back (no -V)
    std::string image;         // its path as the settings name it
    std::string sha256;        // of the image file as it was read for this pass

    bool Written() const;
    // avrdude read back and compared every byte of the image.
    bool Verified() const { return verified >= 0 && static_cast<size_t>(verified) == imageBytes; }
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
