// The lines of avrdude's output that a run is judged by, read as they come.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "part_table.h"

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
