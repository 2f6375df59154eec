// The main window: template IDD_WRITER_DIALOG (IDD_WRITER_DIALOG_EN with --lang en)
// with the port list, the write button, both progress bars, the stage text, the log
// view and the details button. Its handlers act on the controls directly; the write
// itself is WriteSequence's.
#pragma once
#include <cstdint>
#include <memory>

#include "dialog.h"
#include "events.h"
#include "icon.h"
#include "qt_controls.h"
#include "qt_fd_notifier.h"
#include "qt_log_view.h"
#include "settings.h"
#include "window_records.h"
#include "write_sequence.h"

class CKZBWriterDlg : public Dialog {
public:
    CKZBWriterDlg();

    // The handlers, also called by tests and by the command routing below.
    void OnWrite() { Sequence.OnWrite(); }
    void OnFlashWrite() { Sequence.OnFlashWrite(); }
    void OnEepromWrite() { Sequence.OnEepromWrite(); }
    void OnPortSelChange();
    void ShowPortDevices();
    void ShowSelectedDevice();
    void OnDetails();

    const ::WriterSettings& Settings() const { return WriterSettings; }
    int32_t IsDetailsShown() const { return DetailsShown; }
    const Rect& FullRect() const { return FullWindowRect; }
    int32_t OverallProgress() const { return Sequence.ProgressValue; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange() override;
    void OnCommand(int id, int code) override;
    void OnTimer(int id) override { Sequence.OnTimer(id); }
    void OnPaint(PaintContext& dc) override;
    void OnSysCommand(int command) override;
    void OnHelp() override;
    void OnDestroy() override;
    bool PreTranslateKeyDown(int key) override;

private:
    struct CommandEntry {
        int id;
        int code;
        void (CKZBWriterDlg::*handler)();
    };
    static const CommandEntry kCommandMap[];

    void AddAboutItem();
    void WatchPortDevices();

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
    RecordingLog Log{LogEdit};        // the log the sequence writes to
    RecordingStage Stage{StageText}; // the stage text the sequence sets
    WriteSequence Sequence; // holds ProgressValue
    WindowRecords Records{Sequence, WriterSettings, Log, Stage};
    std::unique_ptr<DirWatch> DeviceWatch; // the folders of the mapped devices
    std::unique_ptr<FdNotifier> DeviceNotifier;
};
