#include "kzbwriter_dlg.h"

#include <cstdio>
#include <sys/stat.h>

#include "about_dlg.h"
#include "ids.h"
#include "portmap.h"
#include "string_table.h"

namespace {
constexpr int kPortCount = 127; // COM1 .. COM127
} // namespace

CKZBWriterDlg::CKZBWriterDlg()
    : Dialog(IDD_WRITER_DIALOG), AppIcon(Icon::Load(IDR_MAINFRAME)),
      Sequence(WriterSettings,
               WriterControls{FlashWriteButton, EepromWriteButton, CloseButton, WriteButton, PortList,
                              LogEdit, OverallBar, StageText, DetailBar, DetailsButton},
               Timers()) {}

// The message map: button clicks and the port list's selection change. Posted
// commands come the same way (the flash pass posts IDC_EEPROM_WRITE's click).
const CKZBWriterDlg::CommandEntry CKZBWriterDlg::kCommandMap[] = {
    {IDC_FLASH_WRITE, kBnClicked, &CKZBWriterDlg::OnFlashWrite},
    {IDC_EEPROM_WRITE, kBnClicked, &CKZBWriterDlg::OnEepromWrite},
    {IDC_WRITE, kBnClicked, &CKZBWriterDlg::OnWrite},
    {IDC_PORT, kCbnSelChange, &CKZBWriterDlg::OnPortSelChange},
    {IDC_DETAILS, kBnClicked, &CKZBWriterDlg::OnDetails},
};

void CKZBWriterDlg::OnCommand(int id, int code) {
    for (const CommandEntry& entry : kCommandMap) {
        if (entry.id == id && entry.code == code) {
            (this->*entry.handler)();
            return;
        }
    }
    Dialog::OnCommand(id, code); // IDOK and IDCANCEL end the dialog
}

void CKZBWriterDlg::DoDataExchange() {
    Bind(IDC_FLASH_WRITE, FlashWriteButton);
    Bind(IDC_EEPROM_WRITE, EepromWriteButton);
    Bind(IDCANCEL, CloseButton);
    Bind(IDC_WRITE, WriteButton);
    Bind(IDC_PORT, PortList);
    Bind(IDC_LOG, LogEdit);
    Bind(IDC_PROGRESS, OverallBar);
    Bind(IDC_STAGE, StageText);
    Bind(IDC_DETAIL_PROGRESS, DetailBar);
    Bind(IDC_DETAILS, DetailsButton);
}

bool CKZBWriterDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    AddAboutItem();
    SetIcon(AppIcon);

    // The window has the template's full size now; the first toggle collapses it.
    FullWindowRect = WindowRect();
    DetailsShown = 1;
    OnDetails();

    LoadSettings(WriterSettings);
    char name[16];
    for (int n = 1; n <= kPortCount; ++n) {
        std::snprintf(name, sizeof name, "COM%d", n);
        PortList.AddString(name);
    }
    ApplyPortRule(WriterSettings, PortList);
    ShowPortDevices();

    WriteButton.SetFocus();
    // Ends the process with a message when an image is missing, before the window
    // is ever shown.
    CheckImageFiles(WriterSettings);
    return false; // the focus is placed
}

void CKZBWriterDlg::OnPortSelChange() {
    WriterSettings.PORT = PortList.CurSel() + 1;
    ShowSelectedDevice();
}

// On Linux a COM number stands for a device: each entry tells which, and the ones
// whose device is there now are drawn in bold.
void CKZBWriterDlg::ShowPortDevices() {
    for (int n = 1; n <= kPortCount; ++n) {
        const std::string device = CurrentPortMap().DevicePath(n);
        if (device.empty())
            continue;
        struct stat st {};
        const bool present = stat(device.c_str(), &st) == 0;
        PortList.SetItemToolTip(n - 1, device + (present ? "" : " (not present)"));
        PortList.SetItemMarked(n - 1, present);
    }
    ShowSelectedDevice();
}

void CKZBWriterDlg::ShowSelectedDevice() {
    const int port = PortList.CurSel() + 1;
    const std::string device = CurrentPortMap().DevicePath(port);
    PortList.SetToolTip(device.empty() ? "COM" + std::to_string(port) + ": no device; add one under [PORTS] in KZBWriter.ini"
                                       : "COM" + std::to_string(port) + " = " + device);
}

void CKZBWriterDlg::OnDestroy() {
    Dialog::OnDestroy();
    SavePort(WriterSettings);
}

// Enter on one of the hidden pass buttons starts its pass and goes no further: the
// dialog's default button does not act on it.
bool CKZBWriterDlg::PreTranslateKeyDown(int key) {
    if (key == kVkReturn) {
        const int focus = FocusedItem();
        if (focus == IDC_FLASH_WRITE) {
            OnFlashWrite();
            return true;
        }
        if (focus == IDC_EEPROM_WRITE) {
            OnEepromWrite();
            return true;
        }
    }
    return Dialog::PreTranslateKeyDown(key);
}

// --- About box ---
void CKZBWriterDlg::AddAboutItem() {
    const std::string_view text = LoadResString(IDS_ABOUTBOX);
    if (!text.empty()) {
        AppendMenuSeparator();
        AppendMenuItem(IDM_ABOUTBOX, text);
    }
}

void CKZBWriterDlg::OnSysCommand(int command) {
    if ((command & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal();
        return;
    }
    Dialog::OnSysCommand(command);
}

// F1 opens the About box as well: the window menu is not where this desktop keeps it.
void CKZBWriterDlg::OnHelp() {
    OnSysCommand(IDM_ABOUTBOX);
}
