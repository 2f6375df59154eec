#include "kzbwriter_dlg.h"

#include <cstdio>
#include <filesystem>
#include <set>

#include "about_dlg.h"
#include "files.h"
#include "ids.h"
#include "interrupt.h"
#include "language.h"
#include "msgbox.h"
#include "image_check.h"
#include "process.h"
#include "serial_ports.h"
#include "string_table.h"
#include "write_engine.h"

namespace {
constexpr int kPortCount = 127; // COM1 .. COM127
} // namespace

CKZBWriterDlg::CKZBWriterDlg(WindowChoices choices)
    : Dialog(InEnglish() ? IDD_WRITER_DIALOG_EN : IDD_WRITER_DIALOG), Choices(std::move(choices)),
      AppIcon(Icon::Load(IDR_MAINFRAME)), Ui(std::make_unique<UiBridge>()) {}

// Nobody answers a message any more: the write goes on without waiting for one, and
// what it posts to the window is dropped with the bridge.
CKZBWriterDlg::~CKZBWriterDlg() {
    Ui->Cancel();
    if (Worker.joinable())
        Worker.join();
}

// The engine's run shown in the window: every call is carried to the window's thread
// and made there, in order; a message waits until its box has been closed.
class CKZBWriterDlg::Observer : public WriteObserver {
public:
    explicit Observer(CKZBWriterDlg& dlg) : d_(dlg) {}
    void Stage(std::string_view text) override {
        d_.Ui->Post([&d = d_, t = std::string(text)] { d.Stage.SetText(t); });
    }
    void Progress(int value) override {
        d_.Ui->Post([&d = d_, value] {
            d.ProgressValue = value;
            d.OverallBar.SetPos(value);
        });
    }
    void Begin(int steps) override {
        d_.Ui->Post([&d = d_, steps] { d.RunView.Begin(steps); });
    }
    void Advance(int position) override {
        d_.Ui->Post([&d = d_, position] { d.RunView.Advance(position); });
    }
    void Log(std::string_view text, LogChange change) override {
        d_.Ui->Post([&d = d_, t = std::string(text), change] { d.RunView.Log(t, change); });
    }
    void Output(std::string_view bytes) override {
        d_.Ui->Post([&d = d_, t = std::string(bytes)] { d.RunView.Output(t); });
    }
    void Note(std::string_view text) override {
        d_.Ui->Post([&d = d_, t = std::string(text)] { d.RunView.Note(t); });
    }
    void Message(std::string_view text, std::string_view caption) override {
        d_.Ui->Call([t = std::string(text), c = std::string(caption)] { MessageBox(t, c); });
    }

private:
    CKZBWriterDlg& d_;
};

// The controls of a write are disabled in the order the window has always used; the
// details button stays usable during a single pass.
void CKZBWriterDlg::StartWrite(Passes passes) {
    if (Writing)
        return;
    WriteButton.Enable(false);
    PortList.Enable(false);
    FlashWriteButton.Enable(false);
    EepromWriteButton.Enable(false);
    CloseButton.Enable(false);
    if (passes == Passes::Complete) {
        DetailsButton.Enable(false);
        OverallBar.SetRange(1, 100);
    }
    WriterSettings.PORT = PortList.CurSel() + 1;
    WriteJob job = SettingsJob(WriterSettings, WriterSettings.PORT, WriterSettings.ports.DevicePath(WriterSettings.PORT),
                               passes);
    job.changedOnly = Choices.changedOnly;
    job.startProgress = ProgressValue;
    CloseNoted = false;
    // The record is kept before the success box waits for its OK: a window closed
    // meanwhile (or killed) has kept it.
    job.beforeSuccess = [this](const WriteOutcome& outcome) {
        Ui->Call([this, outcome] {
            Records.Ended(outcome);
            RecordKept = true;
        });
    };
    RecordKept = false;
    Records.Started(job.port, job.device);
    Writing = true;
    if (Worker.joinable())
        Worker.join();
    // The write's thread never takes the stop signals: they stay with the window's.
    Worker = StartQuietThread([this, job = std::move(job)] {
        Observer observer(*this);
        const WriteOutcome outcome = RunWrite(job, WriteLog, observer);
        Ui->Post([this, outcome] { WriteEnded(outcome); });
    });
}

void CKZBWriterDlg::WriteEnded(const WriteOutcome& outcome) {
    if (Worker.joinable())
        Worker.join();
    // A note that came after the write's last output goes in now, before the record
    // takes the log.
    if (TakePostedNotes(WriteLog, RunView)) {
        Log.SetText(WriteLog.Text());
        Log.ScrollToEnd();
    }
    Writing = false;
    FlashWriteButton.Enable(true);
    EepromWriteButton.Enable(true);
    CloseButton.Enable(true);
    WriteButton.Enable(true);
    PortList.Enable(true);
    DetailsButton.Enable(true);
    ProgressValue = 100;
    OverallBar.SetPos(100);
    CloseButton.SetFocus();
    if (!RecordKept)
        Records.Ended(outcome);
}

// Closing now would stop avrdude in the middle of the board: the write goes on, and
// the log says why the window stays, on a line of its own where avrdude's output
// leaves room for it (a progress row is never cut in two).
void CKZBWriterDlg::OnCloseRefused() {
    if (!Writing || CloseNoted)
        return;
    CloseNoted = true;
    PostLogNote(WriteLog, "the write goes on: closing the window now would leave the board half-written. Close it "
                          "once the write has ended.");
}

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

    (void)LoadChosenSettings(Choices.settings, WriterSettings); // --ini was found readable before
    char name[16];
    for (int n = 1; n <= kPortCount; ++n) {
        std::snprintf(name, sizeof name, "COM%d", n);
        PortList.AddString(name);
    }
    ApplyPortRule(WriterSettings, PortList);
    ShowPortDevices();
    WatchPortDevices();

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

namespace {
// " (FT232R USB UART, FTDI, serial A1B2C3)" for a USB adapter; "" otherwise.
std::string UsbNamesText(const std::string& device, const std::vector<SerialPortInfo>& ports) {
    const SerialPortInfo* p = UsbAdapterOf(device, ports);
    if (p == nullptr)
        return "";
    std::string names;
    for (const std::string* part : {&p->product, &p->vendor})
        if (!part->empty())
            names += (names.empty() ? "" : ", ") + *part;
    if (!p->serial.empty())
        names += (names.empty() ? "serial " : ", serial ") + p->serial;
    return names.empty() ? "" : " (" + names + ")";
}
} // namespace

// On Linux a COM number stands for a device: each entry tells which (with its USB
// names), and the ones whose device is there now are drawn in bold. Looked at again
// whenever the list opens and whenever a device comes or goes.
void CKZBWriterDlg::ShowPortDevices() {
    const std::vector<SerialPortInfo> usb = ListSerialPorts();
    for (int n = 1; n <= kPortCount; ++n) {
        const std::string device = WriterSettings.ports.DevicePath(n);
        if (device.empty())
            continue;
        const bool present = PathExists(device);
        PortList.SetItemToolTip(n - 1, device + (present ? UsbNamesText(device, usb) : " (not present)"));
        PortList.SetItemMarked(n - 1, present);
    }
    ShowSelectedDevice();
}

// The folders of the mapped devices (/dev, or the folder of a [PORTS] device) are
// watched for entries that come and go; the list is also refreshed when it opens.
void CKZBWriterDlg::WatchPortDevices() {
    PortList.OnPopup([this] { ShowPortDevices(); });
    DeviceWatch = std::make_unique<DirWatch>();
    std::set<std::string> folders;
    for (int n = 1; n <= kPortCount; ++n)
        if (const std::string device = WriterSettings.ports.DevicePath(n); !device.empty())
            folders.insert(std::filesystem::path(device).parent_path().string());
    for (const std::string& folder : folders)
        (void)DeviceWatch->Add(folder); // a folder that is not there yet is looked at on opening
    if (DeviceWatch->Fd() >= 0)
        DeviceNotifier = std::make_unique<FdNotifier>(DeviceWatch->Fd(), [this] {
            DeviceWatch->Take();
            ShowPortDevices();
        });
}

void CKZBWriterDlg::ShowSelectedDevice() {
    const int port = PortList.CurSel() + 1;
    const std::string device = WriterSettings.ports.DevicePath(port);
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
    const std::string_view text = LoadResString(InEnglish() ? IDS_ABOUTBOX_EN : IDS_ABOUTBOX);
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
