#include "run_setup.h"

#include <utility>

#include "avrdude_options.h"
#include "runner.h"

SettingsChoice SettingsChoiceOf(const CommandLine& line, const std::string& pathFile) {
    return {line.ini, pathFile, line.flash, line.eeprom};
}

Result<void> LoadChosenSettings(const SettingsChoice& choice, WriterSettings& settings) {
    // A file named by --ini must be read; PATH's was checked as the line was read.
    Result<void> read = Done();
    if (!choice.ini.empty())
        read = LoadSettingsFrom(settings, choice.ini);
    else if (!choice.pathFile.empty())
        (void)LoadSettingsFrom(settings, choice.pathFile);
    else
        LoadSettings(settings);
    if (!choice.flash.empty())
        settings.FLUSH_FILE = choice.flash;
    if (!choice.eeprom.empty())
        settings.EEPROM_FILE = choice.eeprom;
    return read;
}

namespace {
// --verify and --no-verify act on the options as loaded: a settings file's own
// texts otherwise stand as written.
OptionWords OptionsOf(const std::string& text, Verify verify) {
    const OptionWords words = SplitOptions(text);
    return verify == Verify::On ? WithVerify(words) : verify == Verify::Off ? WithoutVerify(words) : words;
}
} // namespace

WriteJob SettingsJob(const WriterSettings& settings, int port, std::string device, Passes passes, Verify verify) {
    WriteJob job;
    job.port = port;
    job.device = std::move(device);
    job.passes = passes;
    job.flashFile = settings.FLUSH_FILE;
    job.eepromFile = settings.EEPROM_FILE;
    job.flashOptions = OptionsOf(settings.FLASH_OP, verify);
    job.eepromOptions = OptionsOf(settings.EEPROM_OP, verify);
    job.limits = ProgrammerLimitsFromEnvironment();
    job.bootStart = settings.BOOT_START;
    return job;
}
