// What a run of the window or of the batch mode starts from: the settings the
// command line chose, and the write job made of them and of the port the user chose.
#pragma once
#include <string>

#include "command_line.h"
#include "result.h"
#include "settings.h"
#include "write_job.h"

// The settings file the command line names (--ini, which must be read, else PATH
// when it names a file), else KZBWriter.ini in the current directory; the images it
// names stand above the file's [FILE].
struct SettingsChoice {
    std::string ini;           // --ini
    std::string pathFile;      // PATH, when it names a settings file
    std::string flash, eeprom; // --flash, --eeprom
};
SettingsChoice SettingsChoiceOf(const CommandLine& line, const std::string& pathFile);

// Loads the chosen settings. Fails only for an --ini that cannot be read, with the
// reason; the defaults (and the given images) are loaded then.
Result<void> LoadChosenSettings(const SettingsChoice& choice, WriterSettings& settings);

// The write of the settings' images with the settings' options (--verify and
// --no-verify applied) on port, whose device was resolved where the port was chosen.
WriteJob SettingsJob(const WriterSettings& settings, int port, std::string device, Passes passes,
                     Verify verify = Verify::AsSet);
