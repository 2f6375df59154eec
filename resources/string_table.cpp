/*
 * Keeps the program's fixed texts in constant tables, finds them by linear search, and defines the
 * version record. Resource strings have an integer id and one text each; the texts set at run time
 * have a UiText id and two columns, of which the language picks one. The views returned point at
 * string literals, so they stay valid for the whole run. An id without a row gives an empty view,
 * not an error.
 */
#include "string_table.h"

#include "ids.h"

namespace {
// Each language version of a string has its own id here, so the caller of LoadResString chooses
// the language by choosing the id.
struct StringResource {
    int id;
    std::string_view text;
};

// "&A" makes A the item's mnemonic. The English string is the one loaded under
// --lang en.
constexpr StringResource kStrings[] = {
    {IDS_ABOUTBOX, "バージョン情報 KZBWriter(&A)..."},
    {IDS_ABOUTBOX_EN, "About KZBWriter(&A)..."},
};
// Rows are matched by id, not by position, so their order need not follow the enum.
struct UiTextEntry {
    UiText id;
    std::string_view japanese;
    std::string_view english;
};

// clang-format off
constexpr UiTextEntry kUiTexts[] = {
    {UiText::StageInit,    "初期化",                             "Starting"},
    {UiText::StageCheck,   "接続確認処理",                       "Checking connection"},
    {UiText::StageFlash,   "フラッシュ書込み",                   "Writing flash"},
    {UiText::StageEeprom,  "EEPROM書込み",                       "Writing EEPROM"},
    {UiText::StageIdle,    "詳細",                               "Write Details"},
    {UiText::StageReadFlash,    "フラッシュ読出し",              "Reading flash"},
    {UiText::StageReadEeprom,   "EEPROM読出し",                  "Reading EEPROM"},
    {UiText::StageVerifyFlash,  "フラッシュ照合",                "Comparing flash"},
    {UiText::StageVerifyEeprom, "EEPROM照合",                    "Comparing EEPROM"},
    {UiText::Success,      "KZBの書き換えが正常に終了しました！", "The KZB was rewritten successfully!"},
    {UiText::Unchanged,    "KZBはすでに同じ内容のため、書き換えませんでした。", "The KZB held these images already: nothing was rewritten."},
    {UiText::ShowDetails,  "詳細表示>>",                         "Details>>"},
    {UiText::HideDetails,  "詳細閉じる<<",                       "Details<<"},
    {UiText::MenuMinimize, "最小化(&N)",                         "Mi&nimize"},
    {UiText::MenuClose,    "閉じる(&C)\tAlt+F4",                 "&Close\tAlt+F4"},
    {UiText::LogCopy,      "コピー(&C)",                         "&Copy"},
    {UiText::LogSelectAll, "すべて選択(&A)",                     "Select &All"},
    {UiText::RecordNotKept, "この書込みの記録を保存できませんでした", "The record of this write was not kept"},
};
// clang-format on
} // namespace

std::string_view LoadUiTextIn(Language language, UiText id) {
    for (const UiTextEntry& entry : kUiTexts)
        if (entry.id == id)
            return language == Language::English ? entry.english : entry.japanese;
    return {};
}

// The language is looked up at each call; a text already fetched does not change when SetLanguage
// is called later.
std::string_view LoadUiText(UiText id) {
    return LoadUiTextIn(CurrentLanguage(), id);
}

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
