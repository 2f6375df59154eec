// The settings file "KZBWriter.ini": what it holds, its start-up checks, and the one
// value written back at exit. Texts are UTF-8 (Shift-JIS files are converted on
// load) and keep at most their buffer size minus one bytes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image_file.h"
#include "portmap.h"

class ComboBox;

inline constexpr const char* kSettingsFileName = "KZBWriter.ini";

struct WriterSettings {
    std::string SettingsPath;   // 2048
    std::string FONT_NAME;      // 128
    std::string FLUSH_FILE;     // 1024
    std::string EEPROM_FILE;    // 1024
    int32_t PORT = 1;
    int32_t FONTL_W = 32, FONTL_H = 24;
    int32_t FONTS_W = 18, FONTS_H = 12;
    int32_t FONTC_W = 10, FONTC_H = 8;
    std::string OEM, VER, CPY;  // 512 each
    int32_t OEM_X = 5, OEM_Y = 5, VER_X = 5, VER_Y = 65, CPY_X = 5, CPY_Y = 80;
    uint32_t BACK_COLOR = 0xFFFFFF; // red in bits 0-7, green 8-15, blue 16-23
    uint32_t FONT_COLOR = 0;
    std::string FLASH_OP, EEPROM_OP; // 1024 each
    int32_t BOOT_START = kLargestBootSectionStart; // where the board's boot section begins (part_table.h)
    PortMap ports; // [PORTS] over the default table

    bool operator==(const WriterSettings&) const = default;
};

// Builds SettingsPath from the current directory and reads all 24 keys, with their
// defaults, and the [PORTS] section into ports. Never fails.
void LoadSettings(WriterSettings& settings);
// The same, from a given file (--ini, or PATH naming a file). Why not, when the file
// cannot be read or is no regular file (the defaults are then loaded).
Result<void> LoadSettingsFrom(WriterSettings& settings, const std::string& path);

// Every key with its section and its default as text (numbers in decimal).
struct SettingDefault {
    std::string section, key, text;
};
std::vector<SettingDefault> SettingDefaults();

// Makes the image check's message name the current directory under the file name,
// for starts where the folder is not plain to see (from the desktop, or with a
// folder or settings file given on the command line).
void NameFolderInImageError(bool on);
// The image check's message for the image file name: "File Error:[name]", the
// reason on the next line when there is one, and the folder on a line of its own
// when NameFolderInImageError asked for it.
std::string ImageErrorText(const std::string& name, const std::string& reason = {});

// The port rule: PORT 1..10 selects list index PORT-1; anything else sets PORT to 1
// and selects COM1. Returns the selected index.
int ApplyPortRule(WriterSettings& settings, ComboBox& portList);

// An image that cannot be written: its name as the settings give it, and why
// (empty when the file does not open for reading).
struct ImageProblem {
    std::string name;
    std::string reason;
};
// The first image, flash then EEPROM, that does not open or is no valid image for
// its memory (ReadFirmwareImage); nullopt when both are good. The images as read
// go into flash and eeprom when given: a write takes these bytes, read once.
std::optional<ImageProblem> FirstBadImage(const WriterSettings& settings, FirmwareImage* flash = nullptr,
                                          FirmwareImage* eeprom = nullptr);
// The name of the first image that does not open for reading, or nullopt when both do.
std::optional<std::string> FirstUnreadableImage(const WriterSettings& settings);
// Whether a file of that name is a regular file that opens for reading. A FIFO, a
// device or a folder is not; opening never waits.
bool ImageReadable(const std::string& name);

// Writes PORT back to section SYSTEM; a failure is silent.
void SavePort(const WriterSettings& settings);
