// The string table and the version record.
#pragma once
#include <string_view>

#include "language.h"

// The text of string resource id; empty when there is none.
std::string_view LoadResString(int id);

// Texts the program sets while it runs (stages, messages, the details button, the
// window menu), Japanese and English side by side.
enum class UiText {
    StageInit,
    StageCheck,
    StageFlash,
    StageEeprom,
    StageIdle, // the stage text between writes: the template's own text
    StageReadFlash,
    StageReadEeprom,
    StageVerifyFlash,
    StageVerifyEeprom,
    Success,
    Unchanged, // the end of a write that found the board holding what it was to write
    ShowDetails,
    HideDetails,
    MenuMinimize,
    MenuClose,
    LogCopy,
    LogSelectAll,
    RecordNotKept, // the window's line and message for a record the store did not keep
};
constexpr int kUiTextCount = static_cast<int>(UiText::RecordNotKept) + 1;

// The text in the current language (language.h), or in the one given.
std::string_view LoadUiText(UiText id);
std::string_view LoadUiTextIn(Language language, UiText id);

struct VersionRecord {
    int fileVersion[4];
    int productVersion[4];
    std::string_view companyName;
    std::string_view fileVersionText;
    std::string_view internalName;
    std::string_view legalCopyright;
    std::string_view originalFilename;
    std::string_view productName;
    std::string_view productVersionText;
};

extern const VersionRecord kVersionRecord;
