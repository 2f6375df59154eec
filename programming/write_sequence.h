// The write sequence: a click on the write button becomes a connection check, the
// flash pass, a second check, the EEPROM pass and the restart of the board, driven
// by one-shot timers on the dialog's thread.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "controls.h"
#include "image_file.h"
#include "pass_evidence.h"
#include "settings.h"

struct SerialHold;

constexpr int IDT_FLASH_PASS = 100;
constexpr int IDT_EEPROM_PASS = 101;
constexpr int IDT_FULL_WRITE = 102;
constexpr int IDT_CHECK_ONLY = 103; // reads and comparisons without a write
constexpr int kPassDelayMs = 300;

// 1 while OnTimer runs a pass; turns away timers that a message box's nested event
// loop delivers meanwhile.
extern int32_t BusyFlag;

// The dialog's controls that the sequence acts on.
struct WriterControls {
    Control& flashWrite;   // IDC_FLASH_WRITE (hidden)
    Control& eepromWrite;  // IDC_EEPROM_WRITE (hidden)
    Control& close;        // IDCANCEL
    Control& write;        // IDC_WRITE
    ComboBox& port;        // IDC_PORT
    LogView& log;          // IDC_LOG
    ProgressBar& progress; // IDC_PROGRESS
    TextControl& stage;    // IDC_STAGE
    ProgressBar& detailProgress; // IDC_DETAIL_PROGRESS
    Control& details;      // IDC_DETAILS
};

// What stopped the last pass, for callers that report more than the message box
// (the batch mode's exit status).
enum class PassError { None, File, PortOpen, Connect, Programmer, CommandTooLong, Differs, SerialNumber };

// What a batch run does besides a write, or instead of one.
struct BoardJob {
    // Where the memories are saved before anything else (Intel HEX; a name ending in
    // ".bin": raw bytes); empty: not read.
    std::string readFlash, readEeprom;
    bool verifyOnly = false;             // compare with the images instead of writing
    bool verifyFlash = true, verifyEeprom = true; // the memories a verify-only compares
};

// How the board compared with the images in a verify-only run.
enum class CheckResult { None, Equal, Differs };

class WriteSequence {
public:
    WriteSequence(WriterSettings& settings, const WriterControls& controls, TimerHost& host)
        : settings_(settings), c_(controls), host_(host) {}
    ~WriteSequence();
    WriteSequence(const WriteSequence&) = delete;
    WriteSequence& operator=(const WriteSequence&) = delete;

    void OnWrite();
    void OnFlashWrite();
    void OnEepromWrite();
    // Reads and comparisons of the job, without a write (IDT_CHECK_ONLY).
    void OnCheckOnly();
    void OnTimer(int timerId);

    // Reads (and a verify-only) that the next runs do; the window sets none.
    void SetJob(const BoardJob& job) { job_ = job; }
    CheckResult Check() const { return check_; }

    // The overall bar's last position. 1 before any complete write, so a single
    // pass started first still shows sane positions.
    int32_t ProgressValue = 1;

    // The first error of the last pass that ran; None when it ended cleanly.
    PassError LastError() const { return lastError_; }

    // What the programmer's output proved about each pass of the last write (a
    // complete write, or the one pass that ran); a pass that did not run has ran
    // false.
    const WriteEvidence& Evidence() const { return evidence_; }

    // Called as a write (complete, or one pass) starts and once it has ended,
    // whether it succeeded or not: where its record is made.
    std::function<void()> onWriteStarted, onWriteEnded;

    // Called once a write's board has answered and its reads are done, just before
    // anything is written: may give the EEPROM pass another image file (the board's
    // own numbered copy). True: text, if any, goes to the log; false: the write
    // stops with text as its error, nothing written.
    std::function<bool(std::string& text)> beforeWrite;

private:
    void DisableCommands();
    void SetProgress(int32_t value);
    void ShowError(PassError error, const std::string& text, const char* caption);
    void ShowPortOpenError();
    bool ReadImages();
    bool CheckConnection();
    bool HoldPort();
    void ReleasePort();
    void RunPass(int timerId);
    void RestartBoard(int timerId);
    bool RunReads();
    bool PrepareWrite();
    bool ReadMemory(Memory memory, const std::string& target);
    void RunVerify();
    bool RunChecked(const std::string& command);

    WriterSettings& settings_;
    WriterControls c_;
    TimerHost& host_;
    bool errorFlag_ = false; // set by every message of the running pass
    PassError lastError_ = PassError::None;
    SerialHold* hold_ = nullptr; // the port, from the first open of a write to its last close
    FirmwareImage flashImage_, eepromImage_; // as read just before the pass
    WriteEvidence evidence_;
    bool eepromFollows_ = false; // the EEPROM pass is the second half of a complete write
    BoardJob job_;
    bool readsDone_ = false; // the reads of this run are behind it: a complete write reads once
    bool prepared_ = false;  // beforeWrite has run for this write
    CheckResult check_ = CheckResult::None;
};
