#include "write_engine.h"

#include "engine.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter_note.h"
#include "avrdude_command.h"
#include "board_line.h"
#include "changed_pages.h"
#include "controls.h"
#include "directories.h"
#include "exit_status.h"
#include "files.h"
#include "ihex.h"
#include "interrupt.h"
#include "job_options.h"
#include "port_errors.h"
#include "process.h"
#include "scratch_files.h"
#include "settings.h"
#include "string_table.h"

namespace engine_detail {
void Engine::Say(std::string_view text, std::string_view caption) {
    out_.caption = caption;
    out_.message = text;
    o_.Message(text, caption);
}

// Once the board's line has gone away, whatever a step then failed at, its
// message says so on a line of its own, and the board is not asked for anything
// more.
void Engine::ShowError(PassError error, const std::string& text, const char* caption) {
    if (!errorFlag_ && out_.error == PassError::None)
        out_.error = error;
    errorFlag_ = true;
    if (LineGone()) {
        lost_ = true;
        Say(text + "\n" + lineLost_, caption);
    } else {
        Say(text, caption);
    }
}

bool Engine::LineGone() {
    if (lineLost_.empty())
        lineLost_ = line_.Lost();
    out_.lineLost = !lineLost_.empty();
    return out_.lineLost;
}

// About how many round trips the job's avrdude runs make: STK500v1 sends two
// commands for each page it writes or reads (load address, then the page) and
// waits for each answer.
long Engine::RoundTripsOfJob() const {
    const long flashPages = static_cast<long>((flash_.bytes.size() + kFlashPageBytes - 1) / kFlashPageBytes);
    const long eepromPages = static_cast<long>(kEepromBytes / kEepromPageBytes);
    const bool writesFlash = job_.passes == Passes::Complete || job_.passes == Passes::FlashOnly;
    const bool writesEeprom = job_.passes == Passes::Complete || job_.passes == Passes::EepromOnly;
    long flashRuns = !job_.readFlash.empty() + (job_.verifyOnly && job_.verifyFlash);
    long eepromRuns = !job_.readEeprom.empty() + (job_.verifyOnly && job_.verifyEeprom);
    if (writesFlash)
        flashRuns += 1 + !options_.flashWrite.flags.skipsVerify + job_.changedOnly;
    if (writesEeprom)
        eepromRuns += 2; // its read, and avrdude's comparison of the whole image
    const long readPages = static_cast<long>(kFlashBytes / kFlashPageBytes);
    return 2 * (flashRuns * (flashPages > 0 ? flashPages : readPages) + eepromRuns * eepromPages);
}

// Once per write, as the boot loader first answers: what the board's adapter is,
// what the program asked of it, and what its round trips cost.
void Engine::NoteAdapter() {
    if (adapterNoted_)
        return;
    adapterNoted_ = true;
    AdapterReport report;
    report.port = ComName(job_.port);
    report.device = line_.Device();
    report.hold = line_.Facts();
    report.roundTripMs = line_.RoundTripMs();
    report.roundTrips = RoundTripsOfJob();
    Note(AdapterNote(report));
}

void Engine::ShowPortOpenError() {
    ShowError(PassError::PortOpen, PortOpenErrorText(ComName(job_.port), line_.OpenError()), kCaptionError);
}

void Engine::SetProgress(int32_t value) {
    out_.progress = value;
    o_.Progress(value);
}

// What the log should know of a run's options: what the program passes in place of
// what the settings say.
void Engine::NoteOptions(const CheckedOptions& options, const char* key) {
    if (options.stk500Replaced)
        Note("the settings name the programmer -c stk500; this board's loader speaks STK500 version 1, "
             "so -c stk500v1 is passed in its place.");
    for (const std::string& left : options.leftOut)
        Note(std::string(key) + "'s " + left + " is left out.");
}

// Every avrdude run is preceded by a connection check of its own: a board whose
// loader hands back to its firmware when avrdude leaves it must be brought back
// first. The check of the pass serves its first run.
bool Engine::Ready() {
    if (checked_)
        return true;
    o_.Stage(LoadUiText(UiText::StageCheck));
    lost_ = !CheckConnection(false);
    return !lost_;
}

// Every avrdude run of the write starts its progress row's count afresh and
// notes whether avrdude could be started at all.
int Engine::RunAvrdude(const std::vector<std::string>& args, std::vector<std::string> named) {
    named.push_back(line_.Device());
    if (!scratch_.Folder().empty())
        named.push_back(scratch_.Folder());
    log_.named = std::move(named);
    ResetMarkCounter(log_);
    checked_ = false;
    log_.limits.runMs = job_.limits.runMs > 0 ? job_.limits.runMs : RunLimitMs(args);
    for (const std::string& arg : args)
        if (!wrote_ && (arg.rfind("flash:w:", 0) == 0 || arg.rfind("eeprom:w:", 0) == 0)) {
            wrote_ = true;
            o_.Writing();
        }
    const int result = RunProgrammer(args, log_, view_, bar_);
    out_.programmerMissing |= log_.startError != 0;
    out_.programmerStopped |= log_.stopped;
    return result;
}

// Both images, read once and checked before anything goes to the board: avrdude
// erases the flash before it finds out that its file is bad, and what is written
// must be what was checked, whatever becomes of the files meanwhile.
bool Engine::ReadImages() {
    if (imagesRead_)
        return true;
    for (Memory memory : {Memory::Flash, Memory::Eeprom}) {
        const bool flash = memory == Memory::Flash;
        FirmwareImage& image = flash ? flash_ : eeprom_;
        const std::optional<FirmwareImage>& given = flash ? job_.flashImage : job_.eepromImage;
        const std::string name = Text(flash ? job_.flashFile : job_.eepromFile);
        std::string reason;
        if (given) {
            image = *given;
        } else if (!ReadFirmwareImage(name, memory, image, reason)) {
            ShowError(PassError::File, ImageErrorText(name, reason), kCaptionError);
            return false;
        }
        if (flash && !(reason = BootSectionProblem(image, job_.bootStart)).empty()) {
            ShowError(PassError::File, ImageErrorText(image.path, reason), kCaptionError);
            return false;
        }
    }
    imagesRead_ = true;
    out_.flashSha256 = flash_.sha256;
    out_.eepromSha256 = eeprom_.sha256;
    return true;
}

// avrdude, found and runnable before the board is touched: without it the board
// would be brought into its loader and left there.
bool Engine::FindAvrdude() {
    const std::string avrdude = FindProgram("avrdude");
    const int runnable = avrdude.empty() ? ENOENT : ProgramRunnable(avrdude);
    if (runnable == 0)
        return true;
    out_.programmerMissing = true;
    if (avrdude.empty())
        Note("avrdude was not found (looked for in this program's folder and on PATH, never in the current folder). "
             "Install it with: sudo apt-get install avrdude");
    else
        Note(avrdude + " cannot be run: " + std::strerror(runnable) + ". Install avrdude again with: sudo apt-get "
             "install --reinstall avrdude");
    ShowError(PassError::Programmer, kWriteError, kWriteErrorCaption);
    return false;
}

// The program's own copy of the image as it was read and checked, as plain Intel
// HEX for avrdude, written into its reserved file (again after the EEPROM's bytes
// changed). False after its message.
bool Engine::WriteCopy(Memory memory) {
    const bool flash = memory == Memory::Flash;
    std::string& copy = flash ? flashCopy_ : eepromCopy_;
    const bool first = copy.empty();
    const FirmwareImage& image = ImageOf(memory);
    const std::string text = intelhex::FormatIntelHex(image.bytes, image.given);
    int error = 0;
    copy = scratch_.Write(flash ? "flash.hex" : "eeprom.hex", text, error);
    (flash ? flashCopyBytes_ : eepromCopyBytes_) = text.size();
    if (copy.empty()) {
        ShowScratchError(image.path, scratch_.Folder() + ": " + std::strerror(error));
        return false;
    }
    if (first && !image.foundAs.empty())
        Note(ImageFoundAsNote(image, memory));
    if (first)
        Note("avrdude is given the program's copy of " + image.path + " as it was read and checked (" +
             std::to_string(image.dataBytes) + " data bytes, SHA-256 " + image.sha256 + "): " + copy);
    return true;
}

// Every file the run gives avrdude or has it write is made now, before the board is
// touched, in a private folder that nobody else can replace: the copies of the
// images, and room for the reads, the pages to write and their comparisons.
bool Engine::PrepareScratch() {
    const bool complete = job_.passes == Passes::Complete;
    const bool writesFlash = complete || job_.passes == Passes::FlashOnly;
    const bool writesEeprom = complete || job_.passes == Passes::EepromOnly;
    const bool comparesFlash = job_.verifyOnly && job_.verifyFlash, comparesEeprom = job_.verifyOnly && job_.verifyEeprom;
    const bool flashCopy = writesFlash || comparesFlash, eepromCopy = writesEeprom || comparesEeprom;
    // The name the File Error gives: the first image the run uses, else the first read's file.
    const std::string named = flashCopy               ? flash_.path
                              : eepromCopy            ? eeprom_.path
                              : !job_.readFlash.empty() ? job_.readFlash
                                                      : job_.readEeprom;
    std::string problem;
    if (!scratch_.Open(problem)) {
        ShowScratchError(named, problem);
        return false;
    }
    if ((flashCopy && !WriteCopy(Memory::Flash)) || (eepromCopy && !WriteCopy(Memory::Eeprom)))
        return false;
    std::vector<std::pair<std::string, size_t>> room;
    if (writesEeprom)
        room.insert(room.end(), {{"board-eeprom.bin", kEepromBytes},
                                 {"eeprom-changes.hex", LargestHexBytes(Memory::Eeprom)},
                                 {"eeprom-compared.hex", eepromCopyBytes_ + LargestHexBytes(Memory::Eeprom)}});
    if (writesFlash && job_.changedOnly)
        room.insert(room.end(), {{"board-flash.bin", kFlashBytes},
                                 {"flash-changes.hex", LargestHexBytes(Memory::Flash)},
                                 {"flash-compared.hex", flashCopyBytes_ + LargestHexBytes(Memory::Flash)}});
    for (const auto& [memory, target] :
         {std::pair{Memory::Flash, &job_.readFlash}, std::pair{Memory::Eeprom, &job_.readEeprom}})
        if (!target->empty())
            room.emplace_back(ReadFileName(memory, *target),
                              EndsWith(*target, ".bin") ? MemoryBytes(memory) : LargestHexBytes(memory));
    for (const auto& [name, bytes] : room) {
        int error = 0;
        if (scratch_.Reserve(name, bytes, error).empty()) {
            ShowScratchError(named, scratch_.Folder() + ": " + std::strerror(error));
            return false;
        }
    }
    return true;
}

// What the program can know before the board is touched, it checks first: avrdude,
// the folder of its private files with room for all of them, the files the reads
// go into. (The images and the settings' options are checked before this; the
// records location as the program starts.)
bool Engine::CheckBeforeTheBoard() {
    if (!FindAvrdude() || !PrepareScratch())
        return false;
    for (const std::string* target : {&job_.readFlash, &job_.readEeprom})
        if (const std::string problem = target->empty() ? std::string() : TargetProblem(*target); !problem.empty()) {
            ShowError(PassError::File, ImageErrorText(*target, problem + "; the board was not read"), kCaptionError);
            return false;
        }
    return true;
}

// What the run has written to the board so far, for a write that stops after it
// began: "the flash was written; the EEPROM was not".
std::string Engine::WrittenSoFar() const {
    const PassEvidence& flash = out_.evidence.flash;
    const PassEvidence& eeprom = out_.evidence.eeprom;
    const auto said = [](const PassEvidence& pass, const char* name) {
        return std::string("the ") + name + (pass.ran && pass.Written() ? " was written" : pass.ran ? " may be half-written" : " was not");
    };
    return said(flash, "flash") + "; " + said(eeprom, "EEPROM");
}

void Engine::ShowScratchError(const std::string& file, const std::string& reason) {
    const std::string where = TemporaryFolder();
    std::string why = reason.rfind(where + ": ", 0) == 0 || reason.rfind(scratch_.Folder() + ": ", 0) == 0
                          ? reason
                          : where + ": " + reason;
    if (reason.find("other user") != std::string::npos)
        why += ", who could put files of their own in the place of the program's; set TMPDIR to a folder of your own";
    if (!wrote_) {
        ShowError(PassError::File,
                  ImageErrorText(file, "the program's private files for avrdude cannot be written in " + why),
                  kCaptionError);
        return;
    }
    out_.privateFilesFailed = true;
    Note("the program's file for avrdude cannot be written in " + why + ": " + WrittenSoFar() +
         ". Write the board again.");
    o_.LogText(log_.Text());
    ShowError(PassError::Programmer, kWriteError, kWriteErrorCaption);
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

// Brings the board into its boot loader; true when the loader answered. The check
// a pass begins with moves the overall bar by its two steps; one before a further
// run of the same pass leaves it.
bool Engine::CheckConnection(bool advance) {
    if (LineGone()) {
        ShowError(PassError::Connect, kConnectError, kCaptionError);
        return false;
    }
    if (!line_.Open()) {
        ShowPortOpenError();
        return false;
    }
    const int32_t firmware = line_.ProbeFirmware();
    // The firmware ran since the last look: it may have written its EEPROM as it started.
    if (firmware == 1)
        boardEepromFresh_ = false;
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
    if (advance)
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
    if (advance)
        SetProgress(out_.progress + 10);
    line_.Close();
    checked_ = ready;
    if (ready)
        NoteAdapter();
    return ready;
}

// avrdude writes the memory into the program's private folder; the program then
// puts it in place as the target, only when avrdude exited with 0 and said it read
// the memory and wrote the file: a failed read leaves the target as it was. The
// target is never followed through a symbolic link, and another user's file there
// is never replaced.
bool Engine::ReadMemory(Memory memory, const std::string& target) {
    const bool eeprom = memory == Memory::Eeprom;
    const CheckedOptions& options = eeprom ? options_.eepromRead : options_.flashRead;
    if (!Ready())
        return false;
    NoteOptions(options, eeprom ? "EEPROM_OP" : "FLASH_OP");
    const std::string name = NameOf(memory);
    const std::string temp = scratch_.PathOf(ReadFileName(memory, target));
    o_.Stage(LoadUiText(eeprom ? UiText::StageReadEeprom : UiText::StageReadFlash));
    const int result = RunAvrdude(
        AvrdudeCommand(options.words, {MemoryOperation(memory, 'r', temp, EndsWith(target, ".bin") ? 'r' : 'i')},
                       line_.Device()),
        {temp});
    std::string bytes;
    const bool read = result == 0 && log_.output.Of(memory).read && log_.output.Alarms().empty() &&
                      ReadRegularFile(temp, bytes, LargestHexBytes(memory) + MemoryBytes(memory)).Ok();
    std::string problem;
    if (read && PlaceFile(target, bytes, problem) == 0) {
        Note("the " + name + " was saved in " + target + ".");
        return true;
    }
    const std::string why = result == -1  ? "avrdude could not be started"
                            : result != 0 ? "avrdude failed"
                            : !read       ? "avrdude's output does not show the memory read and its file written"
                                          : "its file cannot be put in place: " + problem;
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

// avrdude compares each memory with the program's copy of its image; nothing is
// written or erased. Both memories are compared, so that the message names every
// one that differs.
void Engine::RunVerify() {
    std::string differs;
    for (const auto& [memory, on] :
         {std::pair{Memory::Flash, job_.verifyFlash}, std::pair{Memory::Eeprom, job_.verifyEeprom}}) {
        if (!on)
            continue;
        const bool eeprom = memory == Memory::Eeprom;
        const CheckedOptions& options = eeprom ? options_.eepromRead : options_.flashRead;
        const std::string name = NameOf(memory);
        const FirmwareImage& image = ImageOf(memory);
        if (!Ready())
            return;
        const std::string copy = CopyOf(memory);
        NoteOptions(options, eeprom ? "EEPROM_OP" : "FLASH_OP");
        o_.Stage(LoadUiText(eeprom ? UiText::StageVerifyEeprom : UiText::StageVerifyFlash));
        const int result =
            RunAvrdude(AvrdudeCommand(options.words, {MemoryOperation(memory, 'v', copy, 'i')}, line_.Device()), {copy});
        const OutputEvidence::Counts& counts = log_.output.Of(memory);
        if (result == 0 && log_.output.Alarms().empty() && counts.verified >= 0 &&
            static_cast<size_t>(counts.verified) == image.dataBytes)
            continue;
        if (result == -2 && counts.mismatchAddress >= 0) {
            differs += (differs.empty() ? "" : "; ") + name + " at address " + Hex(counts.mismatchAddress, 4) +
                       " (board " + Hex(counts.boardByte, 2) + ", image " + Hex(counts.imageByte, 2) + ")";
            continue;
        }
        ShowError(PassError::Programmer,
                  "the board's " + name + " could not be compared with " + image.path +
                      (result == -1  ? " (avrdude could not be started)"
                       : result != 0 ? " (avrdude failed)"
                       : !log_.output.Alarms().empty()
                           ? " (avrdude said \"" + log_.output.Alarms().front() + "\")"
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
    if (!job_.beforeWrite(eeprom_, text)) {
        ShowError(PassError::SerialNumber, text, kSerialNumberCaption);
        return false;
    }
    if (!WriteCopy(Memory::Eeprom)) // the EEPROM's bytes may have changed
        return false;
    if (!text.empty())
        Note(text);
    return true;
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
    const bool success = !errorFlag_ && (eepromPass || kind == Kind::Check);
    // The outcome stands now: what keeps its record keeps it before the message waits.
    if (success && job_.beforeSuccess)
        job_.beforeSuccess(out_);
    if (success && eepromPass) // "rewritten" only when a pass wrote
        Say(LoadUiText(out_.Unchanged() ? UiText::Unchanged : UiText::Success), kSuccessCaption);
    if (success && kind == Kind::Check)
        Say(job_.verifyOnly ? kEqual : kRead, job_.verifyOnly ? kEqualCaption : kSuccessCaption);
    line_.Drain(kRestartDrainMs);
    line_.LeaveBootLoader();
    line_.Sleep(kAfterLeaveMs);
    line_.Close();
}

// One pass: its wait, the connection check, the reads the job asks for (once per
// run), and then its write, or the comparison; the board is restarted at the end
// of every pass but the flash pass of a complete write. True when it ended without
// error. A connection check that fails ends the pass as it stands.
bool Engine::RunPass(Kind kind) {
    line_.Sleep(kPassDelayMs);
    errorFlag_ = false;
    checked_ = lost_ = false;
    o_.Stage(LoadUiText(UiText::StageCheck));
    if (kind == Kind::Check) {
        if (HoldPort() && CheckConnection(true)) {
            if (RunReads() && job_.verifyOnly)
                RunVerify();
            if (!lost_)
                RestartBoard(kind);
        }
    } else if (HoldPort() && CheckConnection(true)) {
        // The reads come first, before anything is written: a backup of the board.
        if ((readsDone_ || RunReads()) && PrepareWrite()) {
            if (kind == Kind::Flash)
                WriteFlash(job_.passes == Passes::Complete);
            else
                WriteEeprom();
            if (!lost_ && (job_.passes != Passes::Complete || kind != Kind::Flash))
                RestartBoard(kind);
        } else if (!lost_) {
            RestartBoard(kind); // nothing was written: the board goes back to its firmware
        }
    }
    return !errorFlag_;
}

void Engine::RunPasses() {
    switch (job_.passes) {
    case Passes::Complete:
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
}

WriteOutcome Engine::Run() {
    log_.limits = job_.limits;
    log_.message = [this](std::string_view text, std::string_view caption) { Say(text, caption); };
    log_.lineWatch = [this] { return line_.Lost(); };
    if (const std::string problem = CheckJobOptions(job_, options_); !problem.empty()) {
        // Said before anything is touched: the board, the port, the images.
        ShowError(PassError::Settings, problem + ". Change it in the settings file; nothing was written.",
                  kSettingsErrorCaption);
    } else {
        if (job_.passes == Passes::Complete) {
            ResetMarkCounter(log_);
            ClearLogBuffer(log_);
            SetProgress(1);
            o_.Stage(LoadUiText(UiText::StageInit));
        }
        // A run that only reads needs no images; a comparison reads them first.
        // Whatever fails here is said before the board is touched.
        const bool needsImages = job_.passes != Passes::CheckOnly || job_.verifyOnly;
        if ((!needsImages || ReadImages()) && CheckBeforeTheBoard())
            RunPasses();
    }
    ReleasePort();
    SetProgress(100);
    log_.message = nullptr;
    log_.lineWatch = nullptr;
    return out_;
}
} // namespace engine_detail

using engine_detail::Engine;

WriteOutcome RunWrite(const WriteJob& job, RunLog& log, WriteObserver& observer, BoardLine& line) {
    Engine engine(job, log, observer, line);
    return engine.Run();
}

WriteOutcome RunWrite(const WriteJob& job, RunLog& log, WriteObserver& observer) {
    const std::unique_ptr<BoardLine> line = SerialBoardLine(job.port, job.device);
    return RunWrite(job, log, observer, *line);
}

int ExitStatusOf(PassError error) {
    switch (error) {
    case PassError::None:
        return kExitOk;
    case PassError::Settings:
        return kExitUsage;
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
