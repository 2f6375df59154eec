// The rules between the batch options: what a run writes and reads, its ports and
// devices, its serial numbers, and whether one board or a station writes.
#include "parse_steps.h"

#include <utility>

namespace parse_steps {

namespace {

// True for a read with or without --write, unlike ReadsAlone; callers that need a run without
// writes test write as well.
bool Reads(const CommandLine& line) { return !line.readFlash.empty() || !line.readEeprom.empty(); }

// The ports and devices, and the images of the passes left out.
Result<void> CheckBoards(const CommandLine& line) {
    if (line.pass == Pass::EepromOnly && !line.flash.empty())
        return Fail("kzbwriter: --flash names an image that --eeprom-only does not write");
    if (line.pass == Pass::FlashOnly && !line.eeprom.empty())
        return Fail("kzbwriter: --eeprom names an image that --flash-only does not write");
    // Finding boards and naming them exclude each other, so past this check autoPort means that
    // both lists are empty.
    if (line.autoPort && (!line.ports.empty() || !line.devices.empty()))
        return Fail("kzbwriter: --port auto finds the boards itself; give no other port or device");
    if (line.watch && (!line.ports.empty() || !line.devices.empty() || line.autoPort))
        return Fail("kzbwriter: --watch writes the boards that appear; give no port or device");
    if (line.all && !line.autoPort)
        return Fail("kzbwriter: --all goes with --port auto");
    if (!line.deviceDirs.empty() && !line.autoPort && !line.watch)
        return Fail("kzbwriter: --device-dir goes with --port auto or --watch");
    // The count is limited only when ports are given. Two devices with one port are refused; two
    // devices without a port pass here, and CheckBatch then treats them as several boards.
    if (!line.ports.empty() && line.devices.size() > line.ports.size())
        return Fail("kzbwriter: more --device than --port values");
    return Done();
}

// What the run writes, compares and reads.
Result<void> CheckWhatIsWritten(const CommandLine& line) {
    const bool reads = Reads(line);
    // Either explicit choice is refused, --no-verify as well as --verify; AsSet means that neither
    // was given.
    if (line.verifyOnly && line.verify != Verify::AsSet)
        return Fail("kzbwriter: --verify and --no-verify are about writes; --verify-only writes nothing");
    if (line.write && !reads)
        return Fail("kzbwriter: --write goes with --read-flash or --read-eeprom (a write is what --batch does anyway)");
    // The check above has already tied --write to a read, so this concerns a read followed by both
    // a write and a comparison alone.
    if (line.write && line.verifyOnly)
        return Fail("kzbwriter: --write and --verify-only exclude each other");
    // A read without --write leaves the images unwritten, so there is nothing to narrow to changed
    // pages. With --write the flash pass follows the read and the option has its use.
    if (line.changedOnly && (line.verifyOnly || (reads && !line.write)))
        return Fail("kzbwriter: --changed-only is about what a write writes; this run writes nothing");
    if (line.changedOnly && line.pass == Pass::EepromOnly)
        return Fail("kzbwriter: --changed-only is about the flash pass, which --eeprom-only leaves out (the EEPROM "
                    "pass always writes only what differs)");
    return Done();
}

// Runs before any number is reserved, so a line refused here uses up none of the series.
Result<void> CheckSerialNumbering(const CommandLine& line) {
    // Both or neither: after this, a test of serialAt alone tells whether numbering is on, and
    // serialFirst has a value whenever serialAt has.
    if (line.serialAt.has_value() != line.serialFirst.has_value())
        return Fail("kzbwriter: --serial-at and --serial-first go together");
    if (!line.serialAt)
        return Done();
    if (line.verifyOnly || (Reads(line) && !line.write))
        return Fail("kzbwriter: --serial-at writes a number into each board's EEPROM; this run writes nothing");
    if (line.pass == Pass::FlashOnly)
        return Fail("kzbwriter: --serial-at writes into the EEPROM, which --flash-only does not write");
    if (line.noRecords)
        return Fail("kzbwriter: the serial numbers come from the records store, which --no-records turns off");
    return Done();
}

// The files of the reads: not an image, not one file for two memories or for
// several boards.
Result<void> CheckReadFiles(const CommandLine& line, bool several) {
    // The pass and verify choices would have no effect on a read alone. --verify-only is let
    // through because --flash-only and --eeprom-only choose the memory it compares.
    if (Reads(line) && !line.write && !line.verifyOnly && (line.pass != Pass::Complete || line.verify != Verify::AsSet))
        return Fail("kzbwriter: with --read-flash or --read-eeprom alone nothing is written; add --write to write too");
    // The first test keeps two unset names, both empty and therefore equal, from being refused.
    if (!line.readFlash.empty() && line.readFlash == line.readEeprom)
        return Fail("kzbwriter: --read-flash and --read-eeprom name the same file");
    // Names are compared as text, which relies on all four being absolute already. Either read is
    // checked against either image, so an EEPROM read into the flash image's file is refused too.
    for (const std::string* image : {&line.flash, &line.eeprom})
        if (!image->empty() && (*image == line.readFlash || *image == line.readEeprom))
            return Fail("kzbwriter: " + *image + " is an image and the file of a read: the read would replace it");
    // Checked before anything is opened: several boards read into one file would
    // leave only the last one's memory.
    for (const auto& [name, target] :
         {std::pair{"--read-flash", &line.readFlash}, std::pair{"--read-eeprom", &line.readEeprom}}) {
        if (target->empty())
            continue;
        // Only the presence of the placeholders is tested here; BoardFileName puts the values in
        // later.
        const bool port = target->find(kPortPlaceholder) != std::string::npos;
        const bool time = target->find(kTimePlaceholder) != std::string::npos;
        // Under --watch one port sees board after board: the next read would
        // replace the last board's file.
        if (line.watch && !(port && time))
            return Fail(std::string("kzbwriter: ") + name + " " + *target +
                        ": under --watch boards come one after another to each port, and each read would replace the "
                        "last; put {port} and {time} in the name (old-{port}-{time}.hex)");
        // --all counts as several because the number of boards is unknown until they answer. With
        // --port 5,6 the name old.hex is refused, and so is old-{time}.hex, since boards written
        // at once can share a start time; old-{port}.hex passes.
        if ((several || line.all) && !port)
            return Fail(std::string("kzbwriter: ") + name + " " + *target +
                        ": several boards would be read into one file; put {port} in the name (each board's "
                        "port replaces it)");
    }
    return Done();
}

} // namespace

// Stops at the first broken rule and returns its reason. The line is not const because a batch
// that passes may be turned into a station here; the caller has already set Mode::Batch.
Result<void> CheckBatch(CommandLine& line) {
    if (line.noRecords && line.records)
        return Fail("kzbwriter: --records and --no-records exclude each other");
    // Counts only boards named on the line. Those found by --port auto or --watch are covered by
    // their own flags below.
    const bool several = line.ports.size() > 1 || line.devices.size() > 1;
    if (Result<void> boards = CheckBoards(line); !boards)
        return boards;
    if (Result<void> written = CheckWhatIsWritten(line); !written)
        return written;
    if (Result<void> numbering = CheckSerialNumbering(line); !numbering)
        return numbering;
    if (Result<void> reads = CheckReadFiles(line, several); !reads)
        return reads;
    // One board is also a station's work when --log, --json, --watch or --port auto is given;
    // --events alone leaves the mode at Batch. --all needs no test, since CheckBoards lets it pass
    // only with --port auto.
    if (several || line.autoPort || line.watch || !line.log.empty() || line.json) {
        if (!line.resultFile.empty())
            return Fail("kzbwriter: --result-file goes with one board only");
        if (!line.recordId.empty())
            return Fail("kzbwriter: --record-id goes with one board only");
        // Set last, so a line refused by a rule above keeps Mode::Batch.
        line.mode = Mode::Station;
    }
    return Done();
}

} // namespace parse_steps
