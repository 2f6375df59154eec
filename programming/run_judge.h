// The one judge of a run of avrdude: what the run was to do with one memory goes
// in, a verdict and the facts behind it come out. A run counts only when avrdude
// exited with 0 and its own lines show the operation done whole; whatever else it
// printed, a line that speaks of an error or a mismatch proves nothing.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "output_evidence.h"
#include "pass_evidence.h"

// What a run was to do with its memory.
enum class RunAim {
    Write,        // write (part of) an image, and have avrdude verify or compare it
    ReadIntoFile, // read the memory into a file the user named
    ReadForPages, // read the memory whole, to find the pages a write must change
    Compare,      // compare the memory with an image, writing nothing
};

struct RunExpectation {
    RunExpectation(RunAim aim, Memory memory, const FirmwareImage* image = nullptr, PassExpectation pass = {})
        : aim(aim), memory(memory), image(image), pass(pass) {}
    RunAim aim;
    Memory memory;
    const FirmwareImage* image; // Write and Compare: the image as read and checked
    PassExpectation pass;       // Write: what avrdude must report
};

enum class Verdict {
    Proven,     // exited with 0, and its output shows the run done whole
    NotStarted, // avrdude could not be started
    Failed,     // it exited otherwise, or was stopped
    Unproven,   // it exited with 0, but its output does not show the run done whole
    Differs,    // a comparison found a byte of the board other than the image's
};

// The run as it ended.
struct RunFacts {
    RunFacts(int exitCode, const OutputEvidence& output, std::optional<size_t> savedBytes = std::nullopt)
        : exitCode(exitCode), output(output), savedBytes(savedBytes) {}
    int exitCode; // RunProgrammer's result
    const OutputEvidence& output;
    // Reads: the size of the file avrdude wrote, when it can be read.
    std::optional<size_t> savedBytes;
};

struct RunJudgement {
    RunAim aim = RunAim::Write;
    Memory memory = Memory::Flash;
    Verdict verdict = Verdict::NotStarted;
    PassEvidence pass;                  // Write: the pass as its lines show it
    std::string alarm;                  // the first line that speaks of an error or a mismatch
    long long mismatchAddress = -1;     // Differs: the first address that differs,
    int boardByte = -1, imageByte = -1; // and the bytes there

    bool Proven() const { return verdict == Verdict::Proven; }
    // Why the run is not proven, for the log or the message: "avrdude failed",
    // what a write's output lacks, or for Differs where the memory differs
    // ("flash at address 0x1234 (board 0x68, image 0x9B)"); empty when proven.
    std::string Why() const;
};

RunJudgement JudgeRun(const RunExpectation& expected, const RunFacts& facts);
