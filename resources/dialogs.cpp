// The four dialog templates. The program builds 102 and 100; with --lang en the
// English variants 129 and 130 instead.
#include "dialog_template.h"
#include "ids.h"

// clang-format off
namespace {
// These short names serve the class column of the tables below, so that a row stays on one line.
// They sit in the unnamed namespace, so names as common as Button and Edit cannot clash with those
// of another source file.
constexpr ControlClass Button = ControlClass::Button;
constexpr ControlClass Static = ControlClass::Static;
constexpr ControlClass Edit = ControlClass::Edit;
constexpr ControlClass Combo = ControlClass::ComboBox;
constexpr ControlClass Progress = ControlClass::Progress;

// kShown is part of the style, so the main window is visible from the start. kModalFrame keeps its
// size fixed, which the tables rely on: they give each control one position and nothing for a
// resized window. The bits add up to 0x1F0001.
constexpr uint32_t kMainStyle = kShown | kCaption | kSysMenu | kMinimizeBox | kModalFrame | kAppWindow;
// Without kShown the about box starts hidden, and whoever builds it has to show it. It also has no
// minimise box and no taskbar entry of its own, unlike the main window.
constexpr uint32_t kAboutStyle = kCaption | kSysMenu | kModalFrame;

// Japanese main window. The hidden buttons' positions lie in the banner band;
// IDC_FLASH_WRITE's top edge (y 92) marks the band's bottom.
constexpr ControlTemplate kWriterControls[] = {
    // id                   class     text                x    y    cx   cy   style
    {IDOK,                  Button,   "OK",               182, 20,  50,  16,  kTabStop},
    {IDCANCEL,              Button,   "閉じる",           210, 133, 58,  31,  kTabStop | kShown},
    {IDC_BANNER_FRAME,      Static,   nullptr,            7,   7,   261, 81,  kOwnerDraw},
    {IDC_FLASH_WRITE,       Button,   "FLASHROM WRITE",   185, 92,  58,  14,  kMultiline | kTabStop},
    {IDC_EEPROM_WRITE,      Button,   "EEPROM WRITE",     180, 57,  58,  16,  kMultiline | kTabStop},
    {IDC_WRITE,             Button,   "書き換え",         7,   133, 58,  30,  kTabStop | kShown},
    {IDC_PORT,              Combo,    nullptr,            135, 138, 63,  52,  kDropDownList | kVScroll | kTabStop | kShown},
    {IDC_STATIC,            Static,   "COM Port",         85,  141, 46,  8,   kGroup | kShown},
    {IDC_LOG,               Edit,     nullptr,            7,   173, 260, 35,  kMultiline | kAutoVScroll | kReadOnly | kBorder | kShown},
    {IDC_PROGRESS,          Progress, nullptr,            103, 96,  163, 14,  kSmooth | kBorder | kShown},
    {IDC_STATIC,            Static,   "書き換え状況",     10,  100, 86,  8,   kGroup | kShown},
    {IDC_STAGE,             Static,   "詳細",             11,  118, 87,  8,   kGroup | kShown},
    {IDC_DETAIL_PROGRESS,   Progress, nullptr,            103, 114, 163, 14,  kSmooth | kBorder | kShown},
    {IDC_DETAILS,           Button,   "詳細表示>>",       135, 151, 63,  14,  kTabStop | kShown},
};

// English main window: the same controls with English texts.
constexpr ControlTemplate kWriterControlsEn[] = {
    {IDOK,                  Button,   "OK",               182, 20,  50,  16,  kTabStop},
    {IDCANCEL,              Button,   "CLOSE",            210, 133, 58,  31,  kTabStop | kShown},
    {IDC_BANNER_FRAME,      Static,   nullptr,            7,   7,   261, 81,  kOwnerDraw},
    {IDC_FLASH_WRITE,       Button,   "FLASHROM WRITE",   185, 92,  58,  14,  kMultiline | kTabStop},
    {IDC_EEPROM_WRITE,      Button,   "EEPROM WRITE",     180, 57,  58,  16,  kMultiline | kTabStop},
    {IDC_WRITE,             Button,   "WRITE",            7,   133, 58,  30,  kTabStop | kShown},
    {IDC_PORT,              Combo,    nullptr,            135, 138, 63,  52,  kDropDownList | kVScroll | kTabStop | kShown},
    {IDC_STATIC,            Static,   "COM Port",         85,  141, 46,  8,   kGroup | kShown},
    {IDC_LOG,               Edit,     nullptr,            7,   173, 260, 35,  kMultiline | kAutoVScroll | kReadOnly | kBorder | kShown},
    {IDC_PROGRESS,          Progress, nullptr,            103, 96,  163, 14,  kSmooth | kBorder | kShown},
    {IDC_STATIC,            Static,   "Write Status",     10,  100, 86,  8,   kGroup | kShown},
    {IDC_STAGE,             Static,   "Write Details",    11,  118, 87,  8,   kGroup | kShown},
    {IDC_DETAIL_PROGRESS,   Progress, nullptr,            103, 114, 163, 14,  kSmooth | kBorder | kShown},
    {IDC_DETAILS,           Button,   "Details>>",        135, 151, 63,  14,  kTabStop | kShown},
};

// About box; the English variant differs only in its font.
constexpr ControlTemplate kAboutControls[] = {
    {IDC_STATIC,            Static,   nullptr,            11,  17,  20,  20,  kIconImage | kShown, IDR_MAINFRAME},
    {IDC_STATIC,            Static,   "KZBWriter Version 4.0.0.0", 40, 10, 119, 8, kNoPrefix | kGroup | kShown},
    {IDC_STATIC,            Static,   "Copyright (C) 2007 KZB Project", 40, 25, 119, 8, kGroup | kShown},
    {IDOK,                  Button,   "OK",               178, 7,   50,  16,  kDefPush | kGroup | kTabStop | kShown},
};

// The first row with a matching id wins, so ids must stay unique; the language field plays no part
// in the lookup. Each span takes its length from its array, so a control added there needs no
// count changed here, but it must fit the client area: the log ends at 173 + 35 = 208 of 215, the
// close button at 210 + 58 = 268 of 275. Both about rows share one array, so a text changed there
// changes in both languages. The same units can give different pixel sizes, as the fonts differ.
constexpr DialogTemplate kDialogs[] = {
    {IDD_WRITER_DIALOG,    1041, "KZBWriter",       "MS UI Gothic", 9, 0, 0, 275, 215, kMainStyle,  kWriterControls},
    {IDD_WRITER_DIALOG_EN, 1033, "KZBWriter",       "Tahoma",       9, 0, 0, 275, 215, kMainStyle,  kWriterControlsEn},
    {IDD_ABOUTBOX,         1041, "About KZBWriter", "MS UI Gothic", 9, 0, 0, 235, 55,  kAboutStyle, kAboutControls},
    {IDD_ABOUTBOX_EN,      1033, "About KZBWriter", "Tahoma",       9, 0, 0, 235, 55,  kAboutStyle, kAboutControls},
};
} // namespace
// clang-format on

const DialogTemplate* FindDialogTemplate(int id) {
    // The loop variable is a reference because its address is returned: a copy would be gone after
    // the return. The pointer leads into the constant table, so it stays valid for the whole run
    // and is not to be freed. Id 129, for example, passes the row of 102 and returns the second
    // row.
    for (const DialogTemplate& dialog : kDialogs)
        if (dialog.id == id)
            return &dialog;
    // Ids of other resources, such as the string 101 or the icon 128, also end here, so the result
    // must be tested before use.
    return nullptr;
}
