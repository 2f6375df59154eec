// What a write's run of avrdude must show for one memory, and what it showed: the
// pass evidence that the batch mode, the records and the station report. The judge
// (run_judge.h) makes it.
#pragma once
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "avrdude_options.h"
#include "image_file.h"

// What a run of avrdude must show for one memory it writes.
struct PassExpectation {
    bool writeExpected = true;  // the run writes the memory (else it only compares it)
    size_t written = 0;         // what avrdude reports written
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
    size_t expectedWritten = 0; // what avrdude reports written for it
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

// What a run that writes the whole image with these options must show: every byte
// it gives written (a flash write always has -A or -D, so avrdude cuts no
// trailing 0xFF bytes), and verified unless -V.
PassExpectation ExpectationOf(const FirmwareImage& image, const AvrdudeFlags& flags);
