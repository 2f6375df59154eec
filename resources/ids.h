// Numeric ids of the dialogs, controls, strings, icon and menu command.
#pragma once

// These three have the values that Windows gives the same names.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
// Several controls of one dialog share -1, so it cannot pick out a single one.
constexpr int IDC_STATIC = -1;

constexpr int IDD_ABOUTBOX = 100;
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDD_WRITER_DIALOG = 102;
// Equals IDD_WRITER_DIALOG without a clash, because strings and dialogs are looked up in separate
// tables.
constexpr int IDS_ABOUTBOX_EN = 102;
constexpr int IDR_MAINFRAME = 128;
constexpr int IDD_WRITER_DIALOG_EN = 129;
constexpr int IDD_ABOUTBOX_EN = 130;

constexpr int IDC_FLASH_WRITE = 1000;
constexpr int IDC_EEPROM_WRITE = 1001;
constexpr int IDC_BANNER_FRAME = 1002;
constexpr int IDC_WRITE = 1003;
constexpr int IDC_PORT = 1004;
constexpr int IDC_LOG = 1005;
constexpr int IDC_PROGRESS = 1006;
constexpr int IDC_STAGE = 1007;
constexpr int IDC_DETAIL_PROGRESS = 1008;
constexpr int IDC_DETAILS = 1009;

constexpr int IDM_ABOUTBOX = 0x0010;
