// The job a write of the default settings makes on COM3, for the engine's tests.
#pragma once
#include "settings.h"
#include "write_job.h"

inline WriteJob JobOf(const WriterSettings& s, Passes passes) {
    WriteJob job;
    job.port = 3;
    job.passes = passes;
    job.flashFile = s.FLUSH_FILE;
    job.eepromFile = s.EEPROM_FILE;
    job.flashOptions = SplitOptions(s.FLASH_OP);
    job.eepromOptions = SplitOptions(s.EEPROM_OP);
    return job;
}

// The settings of a missing settings file, read once.
inline const WriterSettings& Defaults() {
    static const WriterSettings defaults = [] {
        WriterSettings s;
        (void)LoadSettingsFrom(s, "/nonexistent/KZBWriter.ini"); // the defaults
        return s;
    }();
    return defaults;
}
