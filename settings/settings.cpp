#include "settings.h"

#include <tuple>

#include "controls.h"
#include "file_kind.h"
#include "image_file.h"
#include "ini.h"
#include "portmap.h"

#include <cstdio>
#include <variant>

#include "file_peek.h"
#include "files.h"

namespace {
using Field =
    std::variant<int32_t WriterSettings::*, uint32_t WriterSettings::*, std::string WriterSettings::*>;

// One row per key, in the order the keys are read. An integer key uses number, a
// text key text and size (its buffer, counting the terminating zero).
struct KeyRow {
    const char* section;
    const char* key;
    Field field;
    int number;
    const char* text;
    size_t size;
};

using W = WriterSettings;
// Debian's avrdude takes "-c stk500" for STK500 version 2 only; the board's boot
// loader speaks version 1, hence "stk500v1" in both option defaults. No -V: the
// loader's protocol has no checksum, so only avrdude's read-back finds a byte
// that the line corrupted.
// clang-format off
constexpr KeyRow kKeys[] = {
    // section   key            field            number    text                                                    size
    {"SYSTEM",  "PORT",        &W::PORT,        1,        nullptr,                                                   0},
    {"SYSTEM",  "FLASH_OP",    &W::FLASH_OP,    0,        "-p " KZB_AVRDUDE_PART " -c stk500v1 -U",               1024},
    {"SYSTEM",  "EEPROM_OP",   &W::EEPROM_OP,   0,        "-p " KZB_AVRDUDE_PART " -c stk500v1 -D -U",            1024},
    // The largest boot section the fuses allow, unless the owner knows the board's.
    {"SYSTEM",  "BOOT_START",  &W::BOOT_START,  kLargestBootSectionStart, nullptr,                                   0},
    {"DISPLAY", "FONTL_W",     &W::FONTL_W,     32,       nullptr,                                                   0},
    {"DISPLAY", "FONTL_H",     &W::FONTL_H,     24,       nullptr,                                                   0},
    {"DISPLAY", "FONTS_W",     &W::FONTS_W,     18,       nullptr,                                                   0},
    {"DISPLAY", "FONTS_H",     &W::FONTS_H,     12,       nullptr,                                                   0},
    {"DISPLAY", "FONTC_W",     &W::FONTC_W,     10,       nullptr,                                                   0},
    {"DISPLAY", "FONTC_H",     &W::FONTC_H,     8,        nullptr,                                                   0},
    {"DISPLAY", "BACK_COLOR",  &W::BACK_COLOR,  0xFFFFFF, nullptr,                                                   0},
    {"DISPLAY", "FONT_COLOR",  &W::FONT_COLOR,  0,        nullptr,                                                   0},
    {"DISPLAY", "OEM_X",       &W::OEM_X,       5,        nullptr,                                                   0},
    {"DISPLAY", "OEM_Y",       &W::OEM_Y,       5,        nullptr,                                                   0},
    {"DISPLAY", "VER_X",       &W::VER_X,       5,        nullptr,                                                   0},
    {"DISPLAY", "VER_Y",       &W::VER_Y,       65,       nullptr,                                                   0},
    {"DISPLAY", "CPY_X",       &W::CPY_X,       5,        nullptr,                                                   0},
    {"DISPLAY", "CPY_Y",       &W::CPY_Y,       80,       nullptr,                                                   0},
    {"DISPLAY", "FONT_NAME",   &W::FONT_NAME,   0,        "",                                                      128},
    {"DISPLAY", "OEM",         &W::OEM,         0,        "KZB7 Updater",                                          512},
    {"DISPLAY", "VER",         &W::VER,         0,        "Ver.0.8000 - 2007/04/12",                               512},
    {"DISPLAY", "CPY",         &W::CPY,         0,        "Copyright (C) 2007 KZB Project. All rights reserved.",  512},
    {"FILE",    "FLUSH_FILE",  &W::FLUSH_FILE,  0,        "kzb7_flush_20070412_1.hex",                            1024},
    {"FILE",    "EEPROM_FILE", &W::EEPROM_FILE, 0,        "kzb7_eeprom_20070412_1.hex",                           1024},
};
// clang-format on

void ReadKey(const IniFile& ini, const KeyRow& row, int32_t& value) {
    value = ini.GetInt(row.section, row.key, row.number);
}

void ReadKey(const IniFile& ini, const KeyRow& row, uint32_t& value) {
    value = static_cast<uint32_t>(ini.GetInt(row.section, row.key, row.number));
}

void ReadKey(const IniFile& ini, const KeyRow& row, std::string& value) {
    value = ini.GetString(row.section, row.key, row.text, row.size);
}

// The longest current folder a settings path or a message names, in bytes.
constexpr size_t kLongestFolder = 2000;

void ReadFrom(WriterSettings& settings, const IniFile& ini) {
    for (const KeyRow& row : kKeys)
        std::visit([&](auto member) { ReadKey(ini, row, settings.*member); }, row.field);

    settings.ports.Clear();
    for (const auto& [name, device] : ini.Section("PORTS"))
        if (const int port = PortMap::ComNumber(name); port > 0 && !device.empty())
            settings.ports.Set(port, device);
}

// The first image file that does not open for reading, or null when both do.
const std::string* FindUnreadableImage(const WriterSettings& settings) {
    for (const std::string* name : {&settings.FLUSH_FILE, &settings.EEPROM_FILE})
        if (!ImageReadable(*name))
            return name;
    return nullptr;
}
bool nameFolderInImageError = false;
} // namespace

std::vector<SettingDefault> SettingDefaults() {
    std::vector<SettingDefault> rows;
    for (const KeyRow& row : kKeys)
        rows.push_back({row.section, row.key, row.text != nullptr ? row.text : std::to_string(row.number)});
    return rows;
}

void NameFolderInImageError(bool on) {
    nameFolderInImageError = on;
}

void LoadSettings(WriterSettings& settings) {
    // A directory too long for the buffer, or one removed under us, leaves the name
    // relative: it still means the file in the current directory.
    const std::string dir = CurrentFolder();
    const bool haveDir = !dir.empty() && dir.size() < kLongestFolder;
    // A missing file gives the defaults.
    (void)LoadSettingsFrom(settings, haveDir ? dir + "/" + kSettingsFileName : kSettingsFileName);
}

Result<void> LoadSettingsFrom(WriterSettings& settings, const std::string& path) {
    settings.SettingsPath = path;
    std::string reason;
    ReadFrom(settings, IniFile::Load(path, &reason));
    if (!reason.empty())
        return Fail(reason);
    return Done();
}

int ApplyPortRule(WriterSettings& settings, ComboBox& portList) {
    // 10, not 127: only COM1 to COM10 come back at start, though the list goes further.
    if (settings.PORT < 1 || settings.PORT > 10)
        settings.PORT = 1;
    portList.SetCurSel(settings.PORT - 1);
    return settings.PORT - 1;
}

bool ImageReadable(const std::string& name) {
    const ImageOnDisk onDisk = FindImageOnDisk(name);
    return CanReadRegularFile(onDisk.name.empty() ? name : onDisk.name).Ok();
}

std::optional<std::string> FirstUnreadableImage(const WriterSettings& settings) {
    if (const std::string* name = FindUnreadableImage(settings))
        return *name;
    return std::nullopt;
}

std::optional<ImageProblem> FirstBadImage(const WriterSettings& settings, FirmwareImage* flash, FirmwareImage* eeprom) {
    if (const std::string* name = FindUnreadableImage(settings))
        return ImageProblem{*name, CheckImageFound(*name).Reason()};
    for (const auto& [name, memory, out] : {std::tuple{&settings.FLUSH_FILE, Memory::Flash, flash},
                                            std::tuple{&settings.EEPROM_FILE, Memory::Eeprom, eeprom}}) {
        Result<FirmwareImage> image = ReadFirmwareImage(*name, memory);
        if (!image)
            return ImageProblem{*name, image.Reason()};
        if (memory == Memory::Flash)
            if (const Result<> fits = CheckBootSection(*image, settings.BOOT_START); !fits)
                return ImageProblem{*name, fits.Reason()};
        if (out != nullptr)
            *out = std::move(*image);
    }
    return std::nullopt;
}

std::string ImageErrorText(const std::string& name, const std::string& reason) {
    std::string text = "File Error:[" + name + "]";
    if (!reason.empty())
        text += "\n" + reason;
    const std::string dir = nameFolderInImageError ? CurrentFolder() : std::string();
    if (!dir.empty() && dir.size() < kLongestFolder)
        text += "\nFolder: " + dir;
    return text;
}

void SavePort(const WriterSettings& settings) {
    // A firmware image or a binary file taken for the settings is never written to.
    if (KindOfSettingsFile(settings.SettingsPath) != FileKind::Settings)
        return;
    IniWriteString(settings.SettingsPath, "SYSTEM", "PORT", std::to_string(settings.PORT));
}
