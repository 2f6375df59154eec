// The string table and the version record.
#pragma once
#include <string_view>

// The text of string resource id; empty when there is none.
std::string_view LoadResString(int id);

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
