#include "write_sequence.h"

#include <string>

#include "handshake.h"
#include "ids.h"
#include "msgbox.h"
#include "port_errors.h"
#include "portmap.h"
#include "runner.h"
#include "serial_port.h"
#include "tick.h"

int32_t BusyFlag = 0;

namespace {
constexpr uint32_t kBaudRate = 115200;
constexpr int32_t kRestartDrainMs = 100;
constexpr uint32_t kAfterEnterMs = 500; // the board's firmware hands over to its loader
constexpr uint32_t kAfterLeaveMs = 500;
// The longest command line is 1023 bytes: settings files are made for that limit.
constexpr size_t kCommandLineBuffer = 1024;

constexpr const char* kStageInit = "初期化";
constexpr const char* kStageCheck = "接続確認処理";
constexpr const char* kStageFlash = "フラッシュ書込み";
constexpr const char* kStageEeprom = "EEPROM書込み";
constexpr const char* kStageIdle = "詳細";

constexpr const char* kCaptionError = "Error!!";
constexpr const char* kConnectError = "Connect Error!!";
constexpr const char* kWriteError = "Write Error!!";
constexpr const char* kWriteErrorCaption = "ERROR!!";
constexpr const char* kSuccess = "KZBの書き換えが正常に終了しました！";
constexpr const char* kSuccessCaption = "SUCCESS";

std::string ComName(int port) { return "COM" + std::to_string(port); }

// The mapped device stands where "-P com%d" stood: avrdude on Linux needs a path.
// The command line is split at blanks, so a device path with one is quoted.
std::string CommandLine(const char* memory, const std::string& options, const std::string& image, int port) {
    std::string device = CurrentPortMap().DevicePath(port);
    if (device.find_first_of(" \t") != std::string::npos)
        device = "\"" + device + "\"";
    return "avrdude " + options + " " + memory + ":w:" + image + " -P " + device;
}
} // namespace

void WriteSequence::DisableCommands() {
    c_.write.Enable(false);
    c_.port.Enable(false);
    c_.flashWrite.Enable(false);
    c_.eepromWrite.Enable(false);
    c_.close.Enable(false);
}

void WriteSequence::SetProgress(int32_t value) {
    ProgressValue = value;
    c_.progress.SetPos(value);
}

void WriteSequence::OnWrite() {
    DisableCommands();
    c_.details.Enable(false);
    c_.progress.SetRange(1, 100);
    c_.progress.SetPos(1);
    ResetMarkCounter();
    ProgressValue = 1;
    ClearLogBuffer();
    c_.stage.SetText(kStageInit);
    host_.SetTimer(IDT_FULL_WRITE, kPassDelayMs);
}

void WriteSequence::OnFlashWrite() {
    DisableCommands();
    host_.SetTimer(IDT_FLASH_PASS, kPassDelayMs);
}

void WriteSequence::OnEepromWrite() {
    DisableCommands();
    host_.SetTimer(IDT_EEPROM_PASS, kPassDelayMs);
}

void WriteSequence::ShowError(PassError error, const std::string& text, const char* caption) {
    if (!errorFlag_)
        lastError_ = error;
    errorFlag_ = true;
    MessageBox(text, caption);
}

void WriteSequence::ShowPortOpenError() {
    ShowError(PassError::PortOpen, PortOpenErrorText(ComName(settings_.PORT), LastPortOpenError()),
              kCaptionError);
}

// Brings the board into its boot loader; true when the loader answered.
bool WriteSequence::CheckConnection() {
    PortHandle port = OpenComPort(ComName(settings_.PORT).c_str(), kBaudRate, 8, NOPARITY);
    if (!port) {
        ShowPortOpenError();
        return false;
    }
    int32_t firmware = ProbeFirmware(port);
    int32_t loader = 0;
    bool ready = false;
    if (firmware == -1) {
        ShowError(PassError::Connect, kConnectError, kCaptionError);
    } else if (firmware == 0) {
        loader = CheckBootLoader(port);
        if (loader == -1)
            ShowError(PassError::Connect, kConnectError, kCaptionError);
        ready = loader == 1;
    }
    SetProgress(ProgressValue + 10);

    if (firmware == 0 && loader == 0) {
        ShowError(PassError::Connect, kConnectError, kCaptionError);
    } else if (!ready && firmware == 1) {
        EnterBootLoader(port);
        SleepMs(kAfterEnterMs);
        loader = CheckBootLoader(port);
        // The firmware let go but no loader answered: the board is in no state to
        // program, so this is a connection error too.
        if (loader != 1)
            ShowError(PassError::Connect, kConnectError, kCaptionError);
        ready = loader == 1;
    }
    SetProgress(ProgressValue + 10);
    CloseComPort(port);
    return ready;
}

void WriteSequence::RunPass(int timerId) {
    const bool eeprom = timerId == IDT_EEPROM_PASS;
    const std::string command = eeprom ? CommandLine("eeprom", settings_.EEPROM_OP, settings_.EEPROM_FILE, settings_.PORT)
                                       : CommandLine("flash", settings_.FLASH_OP, settings_.FLUSH_FILE, settings_.PORT);
    c_.stage.SetText(eeprom ? kStageEeprom : kStageFlash);
    ResetMarkCounter();
    // A command line over the limit is refused rather than cut:
    // a cut one could write the wrong file or port.
    if (command.size() >= kCommandLineBuffer) {
        ShowError(PassError::CommandTooLong, CommandTooLongText(command.size(), kCommandLineBuffer - 1), kCaptionError);
        return;
    }
    if (RunProgrammer(command.c_str(), c_.log, c_.detailProgress) != 0)
        ShowError(PassError::Programmer, kWriteError, kWriteErrorCaption);
}

void WriteSequence::RestartBoard(int timerId) {
    PortHandle port = OpenComPort(ComName(settings_.PORT).c_str(), kBaudRate, 8, NOPARITY);
    if (!port) {
        ShowPortOpenError();
        return;
    }
    SetProgress(100);
    c_.detailProgress.SetPos(0);
    c_.stage.SetText(kStageIdle);
    if (!errorFlag_ && timerId == IDT_EEPROM_PASS)
        MessageBox(kSuccess, kSuccessCaption);
    ComDrain(port, kRestartDrainMs);
    LeaveBootLoader(port);
    SleepMs(kAfterLeaveMs);
    CloseComPort(port);
}

void WriteSequence::OnTimer(int timerId) {
    host_.KillTimer(timerId);
    if (BusyFlag == 1)
        return;
    BusyFlag = 1;
    errorFlag_ = false;
    lastError_ = PassError::None;

    c_.stage.SetText(kStageCheck);
    const int sel = c_.port.CurSel();
    settings_.PORT = sel + 1;

    if (CheckConnection()) {
        RunPass(timerId);
        if (timerId != IDT_FULL_WRITE)
            RestartBoard(timerId);
    }

    if (!errorFlag_ && timerId == IDT_FULL_WRITE) {
        host_.PostCommand(IDC_EEPROM_WRITE);
        SetProgress(50);
    } else {
        c_.flashWrite.Enable(true);
        c_.eepromWrite.Enable(true);
        c_.close.Enable(true);
        c_.write.Enable(true);
        c_.port.Enable(true);
        c_.details.Enable(true);
        SetProgress(100);
        c_.close.SetFocus();
    }
    BusyFlag = 0;
}
