#include "string_table.h"

#include "ids.h"

namespace {
struct StringResource {
    int id;
    std::string_view text;
};

// "&A" makes A the item's mnemonic. The English string is kept but never loaded.
constexpr StringResource kStrings[] = {
    {IDS_ABOUTBOX, "バージョン情報 KZBWriter(&A)..."},
    {IDS_ABOUTBOX_EN, "About KZBWriter(&A)..."},
};
} // namespace

std::string_view LoadResString(int id) {
    for (const StringResource& s : kStrings)
        if (s.id == id)
            return s.text;
    return {};
}

const VersionRecord kVersionRecord = {
    .fileVersion = {4, 0, 0, 0},
    .productVersion = {4, 0, 0, 0},
    .companyName = "KZB Project",
    .fileVersionText = "4.0.0.0",
    .internalName = "KZBWriter.exe",
    .legalCopyright = "Copyright (C) 2007 KZB Project",
    .originalFilename = "KZBWriter.exe",
    .productName = "Flash ROM&EEPROM writer for KZB",
    .productVersionText = "4.0.0.0",
};
