#include "write_sequence.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <tuple>

#include "avrdude_options.h"
#include "files.h"
#include "handshake.h"
#include "interrupt.h"
#include "ids.h"
#include "msgbox.h"
#include "port_errors.h"
#include "portmap.h"
#include "process.h"
#include "runner.h"
#include "serial_port.h"
#include "string_table.h"
#include "tick.h"

int32_t BusyFlag = 0;

namespace {
constexpr uint32_t kBaudRate = 115200;
constexpr int32_t kRestartDrainMs = 100;
constexpr uint32_t kAfterEnterMs = 500; // the board's firmware hands over to its loader
constexpr uint32_t kAfterLeaveMs = 500;
// The longest command line is 1023 bytes: settings files are made for that limit.
constexpr size_t kCommandLineBuffer = 1024;

constexpr const char* kCaptionError = "Error!!";
constexpr const char* kConnectError = "Connect Error!!";
constexpr const char* kWriteError = "Write Error!!";
constexpr const char* kWriteErrorCaption = "ERROR!!";
constexpr const char* kSuccessCaption = "SUCCESS";
constexpr const char* kReadErrorCaption = "Read Error!!";
constexpr const char* kVerifyErrorCaption = "Verify Error!!";
constexpr const char* kDiffers = "the board differs from the images";
constexpr const char* kDiffersCaption = "DIFFERS";
constexpr const char* kEqual = "the board holds the images";
constexpr const char* kEqualCaption = "VERIFIED";
constexpr const char* kRead = "the board was read";
constexpr const char* kSerialNumberCaption = "Serial Number Error!!";

std::string ComName(int port) { return "COM" + std::to_string(port); }

// A text of the settings as the zero-terminated string it is: up to its first NUL.
std::string_view Text(const std::string& s) { return s.c_str(); }

// The board's loader has just answered the handshake as an STK500 version 1
// loader, so a programmer type "stk500" (which avrdude 7 takes for version 2, and
// then prints timeouts for ever) can only mean version 1 here. True when the
// options named it, as "-c stk500" or "-cstk500"; they then name stk500v1.
bool PassStk500v1(std::string& options) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    bool replaced = false, afterC = false;
    size_t at = 0;
    while (at < options.size()) {
        while (at < options.size() && isBlank(options[at]))
            ++at;
        size_t end = at;
        while (end < options.size() && !isBlank(options[end]))
            ++end;
        const std::string_view word(options.data() + at, end - at);
        if ((afterC && word == "stk500") || word == "-cstk500") {
            options.insert(end, "v1");
            end += 2;
            replaced = true;
        }
        afterC = word == "-c";
        at = end;
    }
    return replaced;
}

// The mapped device stands where "-P com%d" stood: avrdude on Linux needs a path.
// The command line is split at blanks and quotes, so an image name or a device
// path with either is quoted to reach avrdude whole. Each text goes in up to its
// end, so the line holds no NUL that would cut off what follows it, and its
// length is the length handed on.
std::string CommandLine(const char* memory, const std::string& options, const std::string& image, int port) {
    const std::string device(Text(CurrentPortMap().DevicePath(port)));
    std::string line = "avrdude ";
    line.append(Text(options)).append(" ").append(memory).append(":w:").append(QuoteArgument(Text(image)));
    return line.append(" -P ").append(QuoteArgument(device));
}
// "avrdude OPTIONS -U memory:op:FILE:format -P device" for a run that only reads.
std::string ReadOnlyCommand(const std::string& options, const std::string& operation, int port) {
    const std::string device(Text(CurrentPortMap().DevicePath(port)));
    std::string line = "avrdude ";
    line.append(options).append(options.empty() ? "" : " ").append("-U ").append(QuoteArgument(operation));
    return line.append(" -P ").append(QuoteArgument(device));
}

bool EndsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && std::string_view(s).substr(s.size() - tail.size()) == tail;
}

std::string Hex(long long n, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, n);
    return text;
}
} // namespace

WriteSequence::~WriteSequence() {
    ReleasePort();
}

// The port stays ours from the first open of a write to its last close, also while
// avrdude has it: a second writer started meanwhile is turned away at once instead
// of probing the board in the middle of the write. A complete write keeps it from
// the flash pass to the EEPROM pass.
bool WriteSequence::HoldPort() {
    if (hold_ == nullptr)
        hold_ = HoldComPort(ComName(settings_.PORT).c_str());
    if (hold_ == nullptr)
        ShowPortOpenError();
    return hold_ != nullptr;
}

void WriteSequence::ReleasePort() {
    ReleaseComPort(hold_);
    hold_ = nullptr;
}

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
    if (onWriteStarted)
        onWriteStarted();
    evidence_ = {};
    readsDone_ = false;
    prepared_ = false;
    DisableCommands();
    c_.details.Enable(false);
    c_.progress.SetRange(1, 100);
    c_.progress.SetPos(1);
    ResetMarkCounter();
    ProgressValue = 1;
    ClearLogBuffer();
    c_.stage.SetText(LoadUiText(UiText::StageInit));
    host_.SetTimer(IDT_FULL_WRITE, kPassDelayMs);
}

void WriteSequence::OnCheckOnly() {
    evidence_ = {};
    readsDone_ = false;
    prepared_ = false;
    check_ = CheckResult::None;
    DisableCommands();
    host_.SetTimer(IDT_CHECK_ONLY, kPassDelayMs);
}

void WriteSequence::OnFlashWrite() {
    if (onWriteStarted)
        onWriteStarted();
    evidence_ = {};
    readsDone_ = false;
    prepared_ = false;
    DisableCommands();
    host_.SetTimer(IDT_FLASH_PASS, kPassDelayMs);
}

void WriteSequence::OnEepromWrite() {
    if (eepromFollows_) {
        evidence_.eeprom = {};
    } else {
        if (onWriteStarted)
            onWriteStarted();
        evidence_ = {};
        readsDone_ = false;
    prepared_ = false;
    }
    eepromFollows_ = false;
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

// Both images, read and checked before anything goes to the board, for every pass:
// a file may change between passes, and avrdude erases the flash before it finds
// out that its file is bad.
bool WriteSequence::ReadImages() {
    for (const auto& [image, name, memory] :
         {std::tuple{&flashImage_, &settings_.FLUSH_FILE, Memory::Flash},
          std::tuple{&eepromImage_, &settings_.EEPROM_FILE, Memory::Eeprom}}) {
        std::string reason;
        if (!ReadFirmwareImage(std::string(Text(*name)), memory, *image, reason)) {
            ShowError(PassError::File, ImageErrorText(std::string(Text(*name)), reason), kCaptionError);
            return false;
        }
    }
    return true;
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
    std::string options = eeprom ? settings_.EEPROM_OP : settings_.FLASH_OP;
    if (PassStk500v1(options))
        AddLogNote("the settings name the programmer -c stk500; this board's loader speaks STK500 version 1, "
                   "so -c stk500v1 is passed in its place.",
                   c_.log);
    const std::string command = eeprom ? CommandLine("eeprom", options, settings_.EEPROM_FILE, settings_.PORT)
                                       : CommandLine("flash", options, settings_.FLUSH_FILE, settings_.PORT);
    c_.stage.SetText(LoadUiText(eeprom ? UiText::StageEeprom : UiText::StageFlash));
    ResetMarkCounter();
    // A command line over the limit is refused rather than cut:
    // a cut one could write the wrong file or port.
    if (command.size() >= kCommandLineBuffer) {
        ShowError(PassError::CommandTooLong, CommandTooLongText(command.size(), kCommandLineBuffer - 1), kCaptionError);
        return;
    }
    const int result = RunProgrammer(command.c_str(), c_.log, c_.detailProgress);
    if (result == -1) {
        ShowError(PassError::Programmer, kWriteError, kWriteErrorCaption);
        return;
    }
    const Memory memory = eeprom ? Memory::Eeprom : Memory::Flash;
    PassEvidence& pass = eeprom ? evidence_.eeprom : evidence_.flash;
    pass = JudgePass(memory, result, LastProgrammerOutput(), eeprom ? eepromImage_ : flashImage_,
                     ReadAvrdudeFlags(options));
    // An exit status of 0 alone proves nothing: without -U avrdude only reads the
    // signature, and a truncated image is written as far as it goes.
    if (result == 0 && !pass.Written()) {
        AddLogNote(pass.Missing(memory), c_.log);
        c_.log.SetText(std::string_view(LogBuffer.text, LogBuffer.length));
        c_.log.ScrollToEnd();
        c_.log.RepaintNow();
    }
    if (!pass.Written())
        ShowError(PassError::Programmer, kWriteError, kWriteErrorCaption);
}

// Runs avrdude for a read or a comparison; false (with the error shown) when the
// command cannot run at all.
bool WriteSequence::RunChecked(const std::string& command) {
    ResetMarkCounter();
    if (command.size() >= kCommandLineBuffer) {
        ShowError(PassError::CommandTooLong, CommandTooLongText(command.size(), kCommandLineBuffer - 1), kCaptionError);
        return false;
    }
    return true;
}

// avrdude writes the memory into a temporary file beside the target, which takes
// the target's name only when avrdude exited with 0 and said it read the memory
// and wrote the file: a failed read leaves neither file.
bool WriteSequence::ReadMemory(Memory memory, const std::string& target) {
    const bool eeprom = memory == Memory::Eeprom;
    std::string refusal;
    std::string options = ReadOnlyOptions(eeprom ? settings_.EEPROM_OP : settings_.FLASH_OP, refusal);
    PassStk500v1(options);
    const std::string name = eeprom ? "EEPROM" : "flash";
    if (!refusal.empty()) {
        ShowError(PassError::Programmer, "the " + name + " is not read: its options " + refusal, kReadErrorCaption);
        return false;
    }
    const std::string temp = TemporaryBeside(target);
    const std::string operation = std::string(MemoryName(memory)) + ":r:" + temp + (EndsWith(target, ".bin") ? ":r" : ":i");
    const std::string command = ReadOnlyCommand(options, operation, settings_.PORT);
    c_.stage.SetText(LoadUiText(eeprom ? UiText::StageReadEeprom : UiText::StageReadFlash));
    if (!RunChecked(command))
        return false;
    RemoveFile(temp);
    SetStopRemove(temp.c_str()); // a stopped read leaves no file either
    const int result = RunProgrammer(command.c_str(), c_.log, c_.detailProgress);
    const bool read = result == 0 && LastProgrammerOutput().Of(memory).read && OpenRegularFile(temp).Ok();
    int renamed = 0;
    if (read && (renamed = RenameFile(temp, target)) == 0) {
        SetStopRemove(nullptr);
        AddLogNote("the " + name + " was saved in " + target + ".", c_.log);
        return true;
    }
    RemoveFile(temp);
    SetStopRemove(nullptr);
    std::string why = result == -1   ? "avrdude could not be started"
                      : result != 0  ? "avrdude failed"
                      : !read        ? "avrdude's output does not show the memory read and its file written"
                                     : std::string("the file cannot take its name: ") + std::strerror(renamed);
    ShowError(PassError::Programmer, "the board's " + name + " could not be read (" + why + "); " + target +
                                         " was not written",
              kReadErrorCaption);
    return false;
}

bool WriteSequence::RunReads() {
    readsDone_ = true;
    for (const auto& [memory, target] : {std::pair{Memory::Flash, &job_.readFlash}, std::pair{Memory::Eeprom, &job_.readEeprom}})
        if (!target->empty() && !ReadMemory(memory, *target))
            return false;
    return true;
}

// avrdude compares each memory with its image; nothing is written or erased (the
// options keep no -e, -D or -U of their own). Both memories are compared, so that
// the message names every one that differs.
void WriteSequence::RunVerify() {
    std::string differs;
    for (const auto& [memory, on] : {std::pair{Memory::Flash, job_.verifyFlash}, std::pair{Memory::Eeprom, job_.verifyEeprom}}) {
        if (!on)
            continue;
        const bool eeprom = memory == Memory::Eeprom;
        const std::string name = eeprom ? "EEPROM" : "flash";
        std::string refusal;
        std::string options = ReadOnlyOptions(eeprom ? settings_.EEPROM_OP : settings_.FLASH_OP, refusal);
        PassStk500v1(options); // as for a write: this board's loader speaks version 1
        if (!refusal.empty()) {
            ShowError(PassError::Programmer, "the " + name + " is not compared: its options " + refusal,
                      kVerifyErrorCaption);
            return;
        }
        const FirmwareImage& image = eeprom ? eepromImage_ : flashImage_;
        const std::string file(Text(eeprom ? settings_.EEPROM_FILE : settings_.FLUSH_FILE));
        const std::string command =
            ReadOnlyCommand(options, std::string(MemoryName(memory)) + ":v:" + file + ":i", settings_.PORT);
        c_.stage.SetText(LoadUiText(eeprom ? UiText::StageVerifyEeprom : UiText::StageVerifyFlash));
        if (!RunChecked(command))
            return;
        const int result = RunProgrammer(command.c_str(), c_.log, c_.detailProgress);
        const OutputEvidence::Counts& counts = LastProgrammerOutput().Of(memory);
        if (result == 0 && counts.verified >= 0 && static_cast<size_t>(counts.verified) == image.dataBytes)
            continue;
        if (result == -2 && counts.mismatchAddress >= 0) {
            differs += (differs.empty() ? "" : "; ") + name + " at address " + Hex(counts.mismatchAddress, 4) +
                       " (board " + Hex(counts.boardByte, 2) + ", image " + Hex(counts.imageByte, 2) + ")";
            continue;
        }
        ShowError(PassError::Programmer,
                  "the board's " + name + " could not be compared with " + file +
                      (result == -1 ? " (avrdude could not be started)"
                       : result != 0 ? " (avrdude failed)"
                                     : " (avrdude's output does not show every byte of the image verified)"),
                  kVerifyErrorCaption);
        return;
    }
    if (differs.empty()) {
        check_ = CheckResult::Equal;
    } else {
        check_ = CheckResult::Differs;
        ShowError(PassError::Differs, std::string(kDiffers) + ": " + differs, kDiffersCaption);
    }
}

bool WriteSequence::PrepareWrite() {
    if (prepared_ || !beforeWrite)
        return true;
    prepared_ = true;
    std::string text;
    if (!beforeWrite(text)) {
        ShowError(PassError::SerialNumber, text, kSerialNumberCaption);
        return false;
    }
    if (!text.empty())
        AddLogNote(text, c_.log);
    return ReadImages(); // the EEPROM pass may have another image now
}

void WriteSequence::RestartBoard(int timerId) {
    PortHandle port = OpenComPort(ComName(settings_.PORT).c_str(), kBaudRate, 8, NOPARITY);
    if (!port) {
        ShowPortOpenError();
        return;
    }
    SetProgress(100);
    c_.detailProgress.SetPos(0);
    c_.stage.SetText(LoadUiText(UiText::StageIdle));
    if (!errorFlag_ && timerId == IDT_EEPROM_PASS)
        MessageBox(LoadUiText(UiText::Success), kSuccessCaption);
    if (!errorFlag_ && timerId == IDT_CHECK_ONLY)
        MessageBox(job_.verifyOnly ? kEqual : kRead, job_.verifyOnly ? kEqualCaption : kSuccessCaption);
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

    c_.stage.SetText(LoadUiText(UiText::StageCheck));
    const int sel = c_.port.CurSel();
    settings_.PORT = sel + 1;

    if (timerId == IDT_CHECK_ONLY) {
        // A run that only reads needs no images; a comparison reads them first.
        if ((!job_.verifyOnly || ReadImages()) && HoldPort() && CheckConnection()) {
            if (RunReads() && job_.verifyOnly)
                RunVerify();
            RestartBoard(timerId);
        }
    } else if (ReadImages() && HoldPort() && CheckConnection()) {
        // The reads come first, before anything is written: a backup of the board.
        if ((readsDone_ || RunReads()) && PrepareWrite()) {
            RunPass(timerId);
            if (timerId != IDT_FULL_WRITE)
                RestartBoard(timerId);
        } else {
            RestartBoard(timerId); // nothing was written: the board goes back to its firmware
        }
    }

    const bool ended = errorFlag_ || timerId != IDT_FULL_WRITE;
    if (!errorFlag_ && timerId == IDT_FULL_WRITE) {
        eepromFollows_ = true;
        host_.PostCommand(IDC_EEPROM_WRITE);
        SetProgress(50);
    } else {
        ReleasePort();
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
    if (ended && onWriteEnded)
        onWriteEnded();
}
