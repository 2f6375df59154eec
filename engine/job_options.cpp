#include "job_options.h"

#include <algorithm>

namespace {
// Reads into a file, comparisons, and the reads of the board a write makes to find
// what it lacks (the EEPROM's always, the flash's with --changed-only).
bool ReadsOrCompares(const WriteJob& job, Memory memory) {
    const bool flash = memory == Memory::Flash;
    return !(flash ? job.readFlash : job.readEeprom).empty() ||
           (job.verifyOnly && (flash ? job.verifyFlash : job.verifyEeprom)) ||
           (flash ? job.changedOnly && WritesMemory(job.passes, memory) : WritesMemory(job.passes, memory));
}
} // namespace

Result<RunOptions> CheckJobOptions(const WriteJob& job) {
    RunOptions runs;
    struct Run {
        Memory memory;
        RunKind kind;
        bool made;
        CheckedOptions* checked;
    };
    const Run list[] = {
        {Memory::Flash, RunKind::WriteFlash, WritesMemory(job.passes, Memory::Flash), &runs.flashWrite},
        {Memory::Flash, RunKind::ReadOrCompare, ReadsOrCompares(job, Memory::Flash), &runs.flashRead},
        {Memory::Eeprom, RunKind::WriteEeprom, WritesMemory(job.passes, Memory::Eeprom), &runs.eepromWrite},
        {Memory::Eeprom, RunKind::ReadOrCompare, ReadsOrCompares(job, Memory::Eeprom), &runs.eepromRead},
    };
    for (const Run& run : list) {
        if (!run.made)
            continue;
        const bool flash = run.memory == Memory::Flash;
        Result<CheckedOptions> checked = CheckOptions(flash ? job.flashOptions : job.eepromOptions, run.kind);
        if (!checked)
            return Failure{std::string(flash ? "FLASH_OP" : "EEPROM_OP") + ": " + checked.Reason() +
                           (run.kind == RunKind::ReadOrCompare ? " (a read or a comparison must write nothing)" : "")};
        *run.checked = std::move(*checked);
        // Said before the flash read's own refusal of -e: it is --changed-only that
        // cannot go with it.
        const std::vector<std::string>& words = run.checked->words;
        if (run.kind == RunKind::WriteFlash && job.changedOnly &&
            std::find(words.begin(), words.end(), "-e") != words.end())
            return Failure{"FLASH_OP: -e erases the whole chip, and --changed-only writes only the pages that differ "
                           "from the image"};
    }
    return runs;
}

Result<void> CheckRunOptions(const WriteJob& job) {
    if (const Result<RunOptions> runs = CheckJobOptions(job); !runs)
        return Fail(runs.Reason());
    return Done();
}
