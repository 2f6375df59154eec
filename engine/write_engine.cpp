// The run of a job: its passes, each with its connection check, and the restart of
// the board; every avrdude run of the job goes through RunAvrdude.
#include "write_engine.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter_note.h"
#include "avrdude_command.h"
#include "board_line.h"
#include "engine.h"
#include "job_options.h"
#include "port_errors.h"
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
    long flashRuns = !job_.readFlash.empty() + (job_.verifyOnly && job_.verifyFlash);
    long eepromRuns = !job_.readEeprom.empty() + (job_.verifyOnly && job_.verifyEeprom);
    if (WritesMemory(job_.passes, Memory::Flash))
        flashRuns += 1 + !options_.flashWrite.flags.skipsVerify + job_.changedOnly;
    if (WritesMemory(job_.passes, Memory::Eeprom))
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
    const int result = RunProgrammer(args, log_, o_);
    if (!log_.setupError.empty())
        Say(log_.setupError, "ERROR");
    out_.programmerMissing |= log_.startFailure.has_value();
    out_.programmerStopped |= log_.stopped;
    return result;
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

bool Engine::PrepareWrite() {
    if (prepared_ || !job_.beforeWrite)
        return true;
    prepared_ = true;
    const Result<std::string> prepared = job_.beforeWrite(eeprom_);
    if (!prepared) {
        ShowError(PassError::SerialNumber, prepared.Reason(), kSerialNumberCaption);
        return false;
    }
    if (!WriteCopy(Memory::Eeprom)) // the EEPROM's bytes may have changed
        return false;
    if (!prepared->empty())
        Note(*prepared);
    return true;
}

void Engine::RestartBoard(Kind kind) {
    if (!line_.Open()) {
        ShowPortOpenError();
        return;
    }
    SetProgress(100);
    o_.Advance(0);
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
    log_.lineWatch = [this] { return line_.Lost(); };
    if (const Result<RunOptions> runs = CheckJobOptions(job_); !runs) {
        // Said before anything is touched: the board, the port, the images.
        ShowError(PassError::Settings, runs.Reason() + ". Change it in the settings file; nothing was written.",
                  kSettingsErrorCaption);
    } else {
        options_ = *runs;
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
