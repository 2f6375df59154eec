// The main window: template IDD_WRITER_DIALOG (IDD_WRITER_DIALOG_EN with --lang en)
// with the port list, the write button, both progress bars, the stage text, the log
// view and the details button. Its handlers act on the controls directly; the write
// itself is the write engine's, on a thread of its own, so that the window keeps
// answering while the board is written.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "dialog.h"
#include "events.h"
#include "icon.h"
#include "qt_controls.h"
#include "qt_fd_notifier.h"
#include "qt_log_view.h"
#include "run_setup.h"
#include "settings.h"
#include "runner.h"
#include "ui_thread.h"
#include "window_records.h"
#include "window_run_view.h"
#include "write_job.h"

// What the command line chose for the window.
struct WindowChoices {
    SettingsChoice settings;  // the settings file and the images read at start
    bool changedOnly = false; // --changed-only for the window's writes
};

class CKZBWriterDlg : public Dialog {
public:
    explicit CKZBWriterDlg(WindowChoices choices = {});
    // A write still running is left to finish first.
    ~CKZBWriterDlg() override;

    // The handlers, also called by tests and by the command routing below. While a
    // write runs they do nothing: its controls are disabled.
    void OnWrite() { StartWrite(Passes::Complete); }
    void OnFlashWrite() { StartWrite(Passes::FlashOnly); }
    void OnEepromWrite() { StartWrite(Passes::EepromOnly); }
    bool IsWriting() const { return Writing; }
    void OnPortSelChange();
    void ShowPortDevices();
    void ShowSelectedDevice();
    void OnDetails();

    const ::WriterSettings& Settings() const { return WriterSettings; }
    int32_t IsDetailsShown() const { return DetailsShown; }
    const Rect& FullRect() const { return FullWindowRect; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange() override;
    void OnCommand(int id, int code) override;
    void OnPaint(PaintContext& dc) override;
    void OnSysCommand(int command) override;
    void OnHelp() override;
    void OnDestroy() override;
    bool PreTranslateKeyDown(int key) override;
    void OnCloseRefused() override;

private:
    struct CommandEntry {
        int id;
        int code;
        void (CKZBWriterDlg::*handler)();
    };
    static const CommandEntry kCommandMap[];

    void AddAboutItem();
    void WatchPortDevices();
    void StartWrite(Passes passes);
    void WriteEnded(const WriteOutcome& outcome);
    class Observer;

    WindowChoices Choices;
    Icon AppIcon;
    QtButton FlashWriteButton;  // IDC_FLASH_WRITE, hidden
    QtButton EepromWriteButton; // IDC_EEPROM_WRITE, hidden
    QtButton CloseButton;       // IDCANCEL
    QtButton WriteButton;       // IDC_WRITE
    QtComboBox PortList;        // IDC_PORT
    QtLogView LogEdit;          // IDC_LOG
    QtProgressBar OverallBar;   // IDC_PROGRESS
    QtStatic StageText;         // IDC_STAGE
    QtProgressBar DetailBar;    // IDC_DETAIL_PROGRESS
    QtButton DetailsButton;     // IDC_DETAILS
    ::WriterSettings WriterSettings;
    int32_t DetailsShown = 0;
    Rect FullWindowRect;
    RecordingLog Log{LogEdit};        // the log the write shows
    WindowRunView RunView{Log, DetailBar}; // each avrdude run's progress, drawn
    RecordingStage Stage{StageText}; // the stage text the write sets
    WindowRecords Records{WriterSettings, Log, Stage};
    // The overall bar's last position. 1 before any complete write, so a single
    // pass started first still shows sane positions.
    int32_t ProgressValue = 1;
    RunLog WriteLog; // the running write's, kept for a single pass that follows
    std::atomic<bool> Writing{false};
    bool CloseNoted = false; // the log was told that a close is turned away during this write
    bool RecordKept = false; // this write's record is kept (before its success box); window thread only
    std::unique_ptr<UiBridge> Ui;
    std::thread Worker;
    std::unique_ptr<DirWatch> DeviceWatch; // the folders of the mapped devices
    std::unique_ptr<FdNotifier> DeviceNotifier;
};
