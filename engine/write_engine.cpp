#include "write_engine.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "avrdude_command.h"
#include "board_line.h"
#include "controls.h"
#include "exit_status.h"
#include "files.h"
#include "image_file.h"
#include "interrupt.h"
#include "port_errors.h"
#include "settings.h"
#include "string_table.h"

namespace {
constexpr int32_t kRestartDrainMs = 100;
constexpr uint32_t kAfterEnterMs = 500; // the board's firmware hands over to its loader
constexpr uint32_t kAfterLeaveMs = 500;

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
std::string Text(const std::string& s) { return s.c_str(); }

bool EndsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && std::string_view(s).substr(s.size() - tail.size()) == tail;
}

std::string Hex(long long n, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, n);
    return text;
}

// The runner's log view and detail bar, as the observer sees them.
class ObservedLog : public LogView {
public:
    explicit ObservedLog(WriteObserver& o) : o_(o) {}
    void Enable(bool) override {}
    bool IsEnabled() const override { return true; }
    void SetFocus() override {}
    void SetText(std::string_view text) override { o_.LogText(text); }
    void Append(std::string_view more) override { o_.LogAppend(more); }
    void ScrollToEnd() override {}
    void RepaintNow() override {}
    void Output(std::string_view bytes) override { o_.Output(bytes); }

private:
    WriteObserver& o_;
};

class ObservedBar : public ProgressBar {
public:
    explicit ObservedBar(WriteObserver& o) : o_(o) {}
    void Enable(bool) override {}
    bool IsEnabled() const override { return true; }
    void SetFocus() override {}
    void SetRange(int low, int high) override { o_.DetailRange(low, high); }
    void SetPos(int pos) override {
        pos_ = pos;
        o_.Detail(pos);
    }
    int Pos() const override { return pos_; }
    void RepaintNow() override {}

private:
    WriteObserver& o_;
    int pos_ = 0;
};

// One run of a job. Each pass starts with its errors cleared and ends when it has
// shown one; the run's outcome keeps the first.
class Engine {
public:
    Engine(const WriteJob& job, RunLog& log, WriteObserver& observer, BoardLine& line)
        : job_(job), log_(log), o_(observer), line_(line), view_(observer), bar_(observer) {
        eepromFile_ = job.eepromFile;
        out_.progress = job.startProgress;
    }

    WriteOutcome Run();

private:
    enum class Kind { Flash, Eeprom, EepromAfterFlash, Check };

    bool RunPass(Kind kind);
    void Say(std::string_view text, std::string_view caption);
    void ShowError(PassError error, const std::string& text, const char* caption);
    void ShowPortOpenError();
    void SetProgress(int32_t value);
    void Note(const std::string& line) { AddLogNote(line, log_, view_); }
    int RunAvrdude(const std::vector<std::string>& args);
    bool ReadImages();
    bool HoldPort();
    void ReleasePort();
    bool CheckConnection();
    bool RunReads();
    bool ReadMemory(Memory memory, const std::string& target);
    void RunVerify();
    bool PrepareWrite();
    void Program(Memory memory);
    void RestartBoard(Kind kind);

    const WriteJob& job_;
    RunLog& log_;
    WriteObserver& o_;
    BoardLine& line_;
    ObservedLog view_;
    ObservedBar bar_;
    WriteOutcome out_;
    bool errorFlag_ = false; // set by every message of the running pass
    FirmwareImage flashImage_, eepromImage_; // as read just before the pass
    std::string eepromFile_;                 // the job's, or the board's numbered copy
    bool readsDone_ = false;
    bool prepared_ = false;
};

// Every avrdude run of the write starts its progress row's count afresh and
// notes whether avrdude could be started at all.
int Engine::RunAvrdude(const std::vector<std::string>& args) {
    ResetMarkCounter(log_);
    const int result = RunProgrammer(args, log_, view_, bar_);
    out_.programmerMissing |= log_.startError != 0;
    out_.programmerStopped |= log_.stopped;
    return result;
}

void Engine::Say(std::string_view text, std::string_view caption) {
    out_.caption = caption;
    out_.message = text;
    o_.Message(text, caption);
}

void Engine::ShowError(PassError error, const std::string& text, const char* caption) {
    if (!errorFlag_ && out_.error == PassError::None)
        out_.error = error;
    errorFlag_ = true;
    Say(text, caption);
}

void Engine::ShowPortOpenError() {
    ShowError(PassError::PortOpen, PortOpenErrorText(ComName(job_.port), line_.OpenError()), kCaptionError);
}

void Engine::SetProgress(int32_t value) {
    out_.progress = value;
    o_.Progress(value);
}

// Both images, read and checked before anything goes to the board, for every pass:
// a file may change between passes, and avrdude erases the flash before it finds
// out that its file is bad.
bool Engine::ReadImages() {
    for (const auto& [image, name, memory] : {std::tuple{&flashImage_, static_cast<const std::string*>(&job_.flashFile), Memory::Flash},
                                              std::tuple{&eepromImage_, static_cast<const std::string*>(&eepromFile_), Memory::Eeprom}}) {
        std::string reason;
        if (!ReadFirmwareImage(Text(*name), memory, *image, reason)) {
            ShowError(PassError::File, ImageErrorText(Text(*name), reason), kCaptionError);
            return false;
        }
    }
    return true;
}

// The port stays ours from the first open of a write to its last close, also while
// avrdude has it: a second writer started meanwhile is turned away at once instead
// of probing the board in the middle of the write.
bool Engine::HoldPort() {
    if (line_.Hold())
        return true;
    ShowPortOpenError();
    return false;
}

void Engine::ReleasePort() {
    line_.Release();
}

// Brings the board into its boot loader; true when the loader answered.
bool Engine::CheckConnection() {
    if (!line_.Open()) {
        ShowPortOpenError();
        return false;
    }
    const int32_t firmware = line_.ProbeFirmware();
    int32_t loader = 0;
    bool ready = false;
    if (firmware == -1) {
        ShowError(PassError::Connect, kConnectError, kCaptionError);
    } else if (firmware == 0) {
        loader = line_.CheckBootLoader();
        if (loader == -1)
            ShowError(PassError::Connect, kConnectError, kCaptionError);
        ready = loader == 1;
    }
    SetProgress(out_.progress + 10);

    if (firmware == 0 && loader == 0) {
        ShowError(PassError::Connect, kConnectError, kCaptionError);
    } else if (!ready && firmware == 1) {
        line_.EnterBootLoader();
        line_.Sleep(kAfterEnterMs);
        loader = line_.CheckBootLoader();
        // The firmware let go but no loader answered: the board is in no state to
        // program, so this is a connection error too.
        if (loader != 1)
            ShowError(PassError::Connect, kConnectError, kCaptionError);
        ready = loader == 1;
    }
    SetProgress(out_.progress + 10);
    line_.Close();
    return ready;
}

void Engine::Program(Memory memory) {
    const bool eeprom = memory == Memory::Eeprom;
    OptionWords options = eeprom ? job_.eepromOptions : job_.flashOptions;
    if (PassStk500v1(options))
        Note("the settings name the programmer -c stk500; this board's loader speaks STK500 version 1, "
             "so -c stk500v1 is passed in its place.");
    const std::vector<std::string> command =
        PassCommand(eeprom ? "eeprom" : "flash", options, eeprom ? eepromFile_ : job_.flashFile, line_.Device());
    o_.Stage(LoadUiText(eeprom ? UiText::StageEeprom : UiText::StageFlash));
    const int result = RunAvrdude(command);
    if (result == -1) {
        ShowError(PassError::Programmer, kWriteError, kWriteErrorCaption);
        return;
    }
    PassEvidence& pass = eeprom ? out_.evidence.eeprom : out_.evidence.flash;
    pass = JudgePass(memory, result, log_.output, eeprom ? eepromImage_ : flashImage_, ReadAvrdudeFlags(options));
    // An exit status of 0 alone proves nothing: without -U avrdude only reads the
    // signature, and a truncated image is written as far as it goes.
    if (result == 0 && !pass.Written()) {
        Note(pass.Missing(memory));
        o_.LogText(log_.Text());
    }
    if (!pass.Written())
        ShowError(PassError::Programmer, kWriteError, kWriteErrorCaption);
}

// avrdude writes the memory into a temporary file beside the target, which takes
// the target's name only when avrdude exited with 0 and said it read the memory
// and wrote the file: a failed read leaves neither file.
bool Engine::ReadMemory(Memory memory, const std::string& target) {
    const bool eeprom = memory == Memory::Eeprom;
    std::string refusal;
    OptionWords options = ReadOnlyOptions(eeprom ? job_.eepromOptions : job_.flashOptions, refusal);
    PassStk500v1(options);
    const std::string name = eeprom ? "EEPROM" : "flash";
    if (!refusal.empty()) {
        ShowError(PassError::Programmer, "the " + name + " is not read: its options " + refusal, kReadErrorCaption);
        return false;
    }
    const std::string temp = TemporaryBeside(target);
    const std::string operation =
        std::string(MemoryName(memory)) + ":r:" + temp + (EndsWith(target, ".bin") ? ":r" : ":i");
    o_.Stage(LoadUiText(eeprom ? UiText::StageReadEeprom : UiText::StageReadFlash));
    RemoveFile(temp);
    SetStopRemove(temp.c_str()); // a stopped read leaves no file either
    const int result = RunAvrdude(ReadOnlyCommand(options, operation, line_.Device()));
    const bool read = result == 0 && log_.output.Of(memory).read && OpenRegularFile(temp).Ok();
    int renamed = 0;
    if (read && (renamed = RenameFile(temp, target)) == 0) {
        SetStopRemove(nullptr);
        Note("the " + name + " was saved in " + target + ".");
        return true;
    }
    RemoveFile(temp);
    SetStopRemove(nullptr);
    const std::string why = result == -1  ? "avrdude could not be started"
                            : result != 0 ? "avrdude failed"
                            : !read       ? "avrdude's output does not show the memory read and its file written"
                                          : std::string("the file cannot take its name: ") + std::strerror(renamed);
    ShowError(PassError::Programmer,
              "the board's " + name + " could not be read (" + why + "); " + target + " was not written",
              kReadErrorCaption);
    return false;
}

bool Engine::RunReads() {
    readsDone_ = true;
    for (const auto& [memory, target] :
         {std::pair{Memory::Flash, &job_.readFlash}, std::pair{Memory::Eeprom, &job_.readEeprom}})
        if (!target->empty() && !ReadMemory(memory, *target))
            return false;
    return true;
}

// avrdude compares each memory with its image; nothing is written or erased (the
// options keep no -e, -D or -U of their own). Both memories are compared, so that
// the message names every one that differs.
void Engine::RunVerify() {
    std::string differs;
    for (const auto& [memory, on] :
         {std::pair{Memory::Flash, job_.verifyFlash}, std::pair{Memory::Eeprom, job_.verifyEeprom}}) {
        if (!on)
            continue;
        const bool eeprom = memory == Memory::Eeprom;
        const std::string name = eeprom ? "EEPROM" : "flash";
        std::string refusal;
        OptionWords options = ReadOnlyOptions(eeprom ? job_.eepromOptions : job_.flashOptions, refusal);
        PassStk500v1(options); // as for a write: this board's loader speaks version 1
        if (!refusal.empty()) {
            ShowError(PassError::Programmer, "the " + name + " is not compared: its options " + refusal,
                      kVerifyErrorCaption);
            return;
        }
        const FirmwareImage& image = eeprom ? eepromImage_ : flashImage_;
        const std::string file = Text(eeprom ? eepromFile_ : job_.flashFile);
        o_.Stage(LoadUiText(eeprom ? UiText::StageVerifyEeprom : UiText::StageVerifyFlash));
        const int result =
            RunAvrdude(ReadOnlyCommand(options, std::string(MemoryName(memory)) + ":v:" + file + ":i", line_.Device()));
        const OutputEvidence::Counts& counts = log_.output.Of(memory);
        if (result == 0 && counts.verified >= 0 && static_cast<size_t>(counts.verified) == image.dataBytes)
            continue;
        if (result == -2 && counts.mismatchAddress >= 0) {
            differs += (differs.empty() ? "" : "; ") + name + " at address " + Hex(counts.mismatchAddress, 4) +
                       " (board " + Hex(counts.boardByte, 2) + ", image " + Hex(counts.imageByte, 2) + ")";
            continue;
        }
        ShowError(PassError::Programmer,
                  "the board's " + name + " could not be compared with " + file +
                      (result == -1  ? " (avrdude could not be started)"
                       : result != 0 ? " (avrdude failed)"
                                     : " (avrdude's output does not show every byte of the image verified)"),
                  kVerifyErrorCaption);
        return;
    }
    if (differs.empty()) {
        out_.check = CheckResult::Equal;
    } else {
        out_.check = CheckResult::Differs;
        ShowError(PassError::Differs, std::string(kDiffers) + ": " + differs, kDiffersCaption);
    }
}

bool Engine::PrepareWrite() {
    if (prepared_ || !job_.beforeWrite)
        return true;
    prepared_ = true;
    std::string text;
    if (!job_.beforeWrite(eepromFile_, text)) {
        ShowError(PassError::SerialNumber, text, kSerialNumberCaption);
        return false;
    }
    if (!text.empty())
        Note(text);
    return ReadImages(); // the EEPROM pass may have another image now
}

void Engine::RestartBoard(Kind kind) {
    if (!line_.Open()) {
        ShowPortOpenError();
        return;
    }
    SetProgress(100);
    o_.Detail(0);
    o_.Stage(LoadUiText(UiText::StageIdle));
    const bool eepromPass = kind == Kind::Eeprom || kind == Kind::EepromAfterFlash;
    if (!errorFlag_ && eepromPass)
        Say(LoadUiText(UiText::Success), kSuccessCaption);
    if (!errorFlag_ && kind == Kind::Check)
        Say(job_.verifyOnly ? kEqual : kRead, job_.verifyOnly ? kEqualCaption : kSuccessCaption);
    line_.Drain(kRestartDrainMs);
    line_.LeaveBootLoader();
    line_.Sleep(kAfterLeaveMs);
    line_.Close();
}

// One pass: its wait, the connection check, the reads the job asks for (once per
// run), and then its write, or the comparison; the board is restarted at the end
// of every pass but the flash pass of a complete write. True when it ended without
// error.
bool Engine::RunPass(Kind kind) {
    line_.Sleep(kPassDelayMs);
    errorFlag_ = false;
    o_.Stage(LoadUiText(UiText::StageCheck));
    if (kind == Kind::Check) {
        // A run that only reads needs no images; a comparison reads them first.
        if ((!job_.verifyOnly || ReadImages()) && HoldPort() && CheckConnection()) {
            if (RunReads() && job_.verifyOnly)
                RunVerify();
            RestartBoard(kind);
        }
    } else if (ReadImages() && HoldPort() && CheckConnection()) {
        // The reads come first, before anything is written: a backup of the board.
        if ((readsDone_ || RunReads()) && PrepareWrite()) {
            Program(kind == Kind::Flash ? Memory::Flash : Memory::Eeprom);
            if (job_.passes != Passes::Complete || kind != Kind::Flash)
                RestartBoard(kind);
        } else {
            RestartBoard(kind); // nothing was written: the board goes back to its firmware
        }
    }
    return !errorFlag_;
}

WriteOutcome Engine::Run() {
    log_.limits = job_.limits;
    log_.message = [this](std::string_view text, std::string_view caption) { Say(text, caption); };
    switch (job_.passes) {
    case Passes::Complete:
        ResetMarkCounter(log_);
        ClearLogBuffer(log_);
        SetProgress(1);
        o_.Stage(LoadUiText(UiText::StageInit));
        if (RunPass(Kind::Flash)) {
            // The EEPROM pass's connection check finds the board in whatever state
            // avrdude left it.
            SetProgress(50);
            RunPass(Kind::EepromAfterFlash);
        }
        break;
    case Passes::FlashOnly:
        RunPass(Kind::Flash);
        break;
    case Passes::EepromOnly:
        RunPass(Kind::Eeprom);
        break;
    case Passes::CheckOnly:
        RunPass(Kind::Check);
        break;
    }
    ReleasePort();
    SetProgress(100);
    log_.message = nullptr;
    out_.eepromFile = eepromFile_;
    return out_;
}
} // namespace

WriteOutcome RunWrite(const WriteJob& job, RunLog& log, WriteObserver& observer, BoardLine& line) {
    Engine engine(job, log, observer, line);
    return engine.Run();
}

WriteOutcome RunWrite(const WriteJob& job, RunLog& log, WriteObserver& observer) {
    const std::unique_ptr<BoardLine> line = SerialBoardLine(job.port);
    return RunWrite(job, log, observer, *line);
}

int ExitStatusOf(PassError error) {
    switch (error) {
    case PassError::None:
        return kExitOk;
    case PassError::File:
        return kExitFile;
    case PassError::PortOpen:
        return kExitPort;
    case PassError::Connect:
        return kExitConnect;
    case PassError::Programmer:
        return kExitProgrammer;
    case PassError::Differs:
        return kExitDiffers;
    case PassError::SerialNumber:
        return kExitRecordsUnreachable;
    }
    return kExitProgrammer;
}
