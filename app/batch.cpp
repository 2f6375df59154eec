#include "batch.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "batch_summary.h"
#include "batch_view.h"
#include "board_numbering.h"
#include "command_line.h"
#include "export.h"
#include "files.h"
#include "interrupt.h"
#include "msgbox.h"
#include "protocol.h"
#include "record_store.h"
#include "records_commands.h"
#include "result_codes.h"
#include "run_setup.h"
#include "settings.h"
#include "start_path.h"
#include "station.h"
#include "terminal_size.h"
#include "text.h"
#include "timestamps.h"
#include "write_engine.h"
#include "write_events.h"
#include "write_report.h"

namespace {

// The engine's run shown on the terminal: the status line, avrdude's output as a
// stream, and the messages through the batch mode's message handler.
class BatchObserver : public WriteObserver {
public:
    explicit BatchObserver(BatchView& view) : view_(view) {}
    void Stage(std::string_view text) override { view_.stage.SetText(text); }
    void Progress(int value) override { view_.overall.SetPos(value); }
    void Begin(int steps) override {
        view_.detail.SetRange(0, steps);
        view_.detail.SetPos(0);
    }
    void Advance(int position) override { view_.detail.SetPos(position); }
    void Log(std::string_view, LogChange) override {} // the terminal gets the stream
    void Output(std::string_view bytes) override { view_.log.Output(bytes); }
    void Note(std::string_view text) override { view_.log.Output(text); }
    void Message(std::string_view text, std::string_view caption) override { MessageBox(text, caption); }
    // From the first run that writes the board on, a stop may leave it half-written.
    void Writing() override {
        if (halfWrittenNote != nullptr)
            SetStopNote(halfWrittenNote);
    }
    const char* halfWrittenNote = nullptr;

private:
    BatchView& view_;
};

// A message for people with the names in it escaped, line by line: a name's
// control bytes never reach the terminal as such.
std::string ShownText(std::string_view text) {
    std::string shown;
    for (size_t start = 0;;) {
        const size_t end = text.find('\n', start);
        shown += EscapeControls(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return shown;
        shown += '\n';
        start = end + 1;
    }
}

// The write's start as the {time} of a file name: "2026-12-16T08:15:02.123Z"
// becomes "20261216T081502Z".
std::string FileTime(const std::string& iso8601) {
    std::string time;
    for (const char c : iso8601.substr(0, 19))
        if (c != '-' && c != ':')
            time += c;
    return time + "Z";
}

// A read must not replace an image of the settings: refused before the board is
// touched.
Result<void> CheckReadTargets(const CommandLine& o, const WriterSettings& settings, const std::string& time) {
    for (const std::string* image : {&settings.FLUSH_FILE, &settings.EEPROM_FILE})
        for (const std::string* target : {&o.readFlash, &o.readEeprom})
            if (!target->empty() &&
                MakeAbsolute(*image) == BoardFileName(*target, "COM" + std::to_string(settings.PORT), time))
                return Fail(*target + " is an image of the settings and the file of a read: the read would replace it");
    return Done();
}

// The write the command line asks for on the board at settings.PORT (on device),
// without its images (read once, later) and serial number; time is the {time} of
// the reads' names.
WriteJob BatchJob(const CommandLine& options, const WriterSettings& settings, std::string device,
                  const std::string& time) {
    const Passes passes = options.verifyOnly || ReadsAlone(options) ? Passes::CheckOnly
                          : options.pass == Pass::FlashOnly          ? Passes::FlashOnly
                          : options.pass == Pass::EepromOnly         ? Passes::EepromOnly
                                                                     : Passes::Complete;
    WriteJob job = SettingsJob(settings, settings.PORT, std::move(device), passes, options.verify);
    const std::string port = "COM" + std::to_string(settings.PORT);
    job.readFlash = options.readFlash.empty() ? std::string() : BoardFileName(options.readFlash, port, time);
    job.readEeprom = options.readEeprom.empty() ? std::string() : BoardFileName(options.readEeprom, port, time);
    job.verifyOnly = options.verifyOnly;
    job.changedOnly = options.changedOnly;
    job.verifyFlash = options.pass != Pass::EepromOnly;
    job.verifyEeprom = options.pass != Pass::FlashOnly;
    return job;
}

// The message of settings whose options cannot serve the run ("FLASH_OP: -n ...").
std::string SettingsErrorText(const std::string& problem) {
    return problem + ". Change it in the settings file; nothing was written.";
}

// The write's record (kept unless --no-records), its result event, and its report
// to the station. A record that cannot be kept fails the run (EndWrite's status).
class WriteEnd {
public:
    WriteEnd(const CommandLine& options, WriteFacts& facts, std::optional<WriteEvents>& events,
             std::optional<BoardNumbering>& numbering)
        : options_(options), facts_(facts), events_(events), numbering_(numbering) {
        PrepareRecord(RecordsChoiceOf(options_));
    }

    int operator()(int status) {
        facts_.exitStatus = status;
        WriteRecord record = RecordOfWrite(facts_);
        facts_.recordKept = KeptOf(KeepRecord(RecordsChoiceOf(options_), record));
        if (numbering_)
            numbering_->Release(); // the write's own record holds the number now
        if (events_)
            events_->Result(Board(), record, facts_.recordKept);
        facts_.record = RecordJson(record);
        return EndWrite(options_.resultFile, facts_);
    }
    std::string Board() const { return facts_.port > 0 ? "COM" + std::to_string(facts_.port) : "COM?"; }

private:
    const CommandLine& options_;
    WriteFacts& facts_;
    std::optional<WriteEvents>& events_;
    std::optional<BoardNumbering>& numbering_;
};

// The result event of a write that a signal stops while it holds a serial number,
// from the thread that kept its record: on a stream of its own, so that it never
// waits for the one the stopped thread may hold.
void StoppedEvent(const std::string& board, const WriteRecord& record, RecordKept kept) {
    FILE* out = SecondStream(stdout);
    if (out == nullptr)
        return;
    WriteEvents(out).Result(board, record, kept);
    std::fclose(out);
}

// What no board of a station may be written with is said once, before any board is
// touched, rather than by every board: a --serial-at that would replace data of the
// EEPROM image, options the runs would refuse. A settings file that cannot be read
// is said by each board's write.
int RunStationOf(const CommandLine& options, const SettingsChoice& chosen, int argc, char** argv) {
    WriterSettings settings;
    if (LoadChosenSettings(chosen, settings)) {
        if (options.serialAt)
            if (const Result<void> free = CheckSerialPlaceOf(settings, *options.serialAt); !free) {
                std::fprintf(stderr, "kzbwriter: --serial-at 0x%X: %s\n", *options.serialAt,
                             EscapeControls(free.Reason()).c_str());
                return kExitUsage;
            }
        if (const Result<void> fit = CheckRunOptions(BatchJob(options, settings, "", "")); !fit) {
            MessageBox(SettingsErrorText(fit.Reason()), "Settings Error");
            return kExitUsage;
        }
    }
    // The boards' COM numbers come from the settings' map, as their writes see it.
    return RunStation(options, settings.ports, argc, argv);
}

// The notes a stop leaves, on a line of their own below a status line on a
// terminal: until a run of avrdude begins to write, the board is as it was.
struct StopNotes {
    explicit StopNotes(bool statusOnTerminal) {
        const std::string start = statusOnTerminal ? "\nkzbwriter: Interrupted: " : "kzbwriter: Interrupted: ";
        untouched = start + "nothing was written; the board may still be in its boot loader.\n";
        halfWritten = start + "the write was stopped; the board may be half-written. A new write will recover it.\n";
    }
    // Once the board holds a serial number, both say so.
    void Name(const std::string& number) {
        const std::string said = "kzbwriter: serial number " + number +
                                 " was reserved for this board; its record names it, and it is never given again.\n";
        untouched += said;
        halfWritten += said;
    }
    std::string untouched, halfWritten;
};

// One board's batch write, step by step: its settings and port, what is checked
// before the board is touched, the write, and the lines that end it. Every run that
// has read its settings ends with the images it was to write and its summary.
class BatchRun {
public:
    BatchRun(const CommandLine& options, const SettingsChoice& chosen);
    int Run();

private:
    using Ended = std::optional<int>; // the run's exit status when it ends at a step

    Ended LoadTheSettings();
    void ShowOnTheTerminal();
    Ended ChooseThePort();
    Ended CheckBeforeTheBoard(WriteJob& job);
    void SayTheStart();
    void NumberTheBoard(WriteJob& job);
    int EndReads(const WriteOutcome& outcome);
    int EndTheWrite(const WriteOutcome& outcome, const WriteJob& job);
    // A run that read its settings and stops before the board is touched.
    int EndUntouched(int status);
    void EndStage();

    const CommandLine& options_;
    const SettingsChoice& chosen_;
    WriteFacts facts_;
    const bool ownSummary_; // not a station's board: the station names the numbers' store itself, once
    // With --events the standard output carries the events; lines for people go to
    // the error stream.
    FILE* const people_;
    std::optional<WriteEvents> events_;
    std::optional<BoardNumbering> numbering_;
    WriteEnd endWrite_;
    WriterSettings settings_;
    BatchView view_;
    std::string device_; // the board's, resolved once from --device or the settings' map
    std::string time_;   // {time} in the reads' names: the write's start
    FirmwareImage flashImage_, eepromImage_;
    std::string numberSource_;
    StopNotes notes_;
    BatchObserver observer_{view_};
    std::chrono::steady_clock::time_point stageStart_ = std::chrono::steady_clock::now();
    std::string stage_;
};

// The facts a write has from its start: when it started, and its record's id, one
// from the start, so that a serial number's provisional record and the write's own
// are one row.
WriteFacts FactsAtTheStart(const CommandLine& options) {
    WriteFacts facts;
    facts.startedAt = NowIso8601Ms();
    facts.recordId = options.recordId.empty() ? NewUuid() : options.recordId;
    return facts;
}

BatchRun::BatchRun(const CommandLine& options, const SettingsChoice& chosen)
    : options_(options), chosen_(chosen), facts_(FactsAtTheStart(options)), ownSummary_(options.resultFile.empty()),
      people_(options.events ? stderr : stdout), endWrite_(options, facts_, events_, numbering_),
      view_(people_, stderr, IsTerminal(people_)), notes_(IsTerminal(stdout) && IsTerminal(stderr)) {
    if (options.events)
        events_.emplace(stdout);
}

BatchRun::Ended BatchRun::LoadTheSettings() {
    if (const Result<void> loaded = LoadChosenSettings(chosen_, settings_); !loaded) {
        // A file named on the command line must be read; only ./KZBWriter.ini may be absent.
        std::fprintf(stderr, "kzbwriter: %s: %s\n", EscapeControls(options_.ini).c_str(),
                     EscapeControls(loaded.Reason()).c_str());
        facts_.resultCode = result_code::kSettingsError;
        facts_.message = loaded.Reason();
        return endWrite_(kExitUsage);
    }
    if (std::error_code ec; std::filesystem::is_regular_file(settings_.SettingsPath, ec))
        facts_.settingsFile = MakeAbsolute(settings_.SettingsPath);
    return std::nullopt;
}

// The stages timed for the record and said as events; the output kept; messages
// printed, their names escaped.
void BatchRun::ShowOnTheTerminal() {
    view_.onStage = [this](const std::string& text) {
        EndStage();
        stage_ = text;
        if (events_)
            events_->Stage(endWrite_.Board(), text);
    };
    view_.onPercent = [this](int percent) {
        if (events_)
            events_->Progress(endWrite_.Board(), percent);
    };
    view_.onOutput = [this](std::string_view bytes) { facts_.output.append(bytes); };
    SetMessageBoxHandler([this](std::string_view text, std::string_view caption) {
        view_.Message(ShownText(text), caption);
        facts_.caption = caption;
        facts_.message = text;
    });
}

void BatchRun::EndStage() {
    const auto now = std::chrono::steady_clock::now();
    if (!stage_.empty())
        facts_.stages.emplace_back(stage_, std::chrono::duration<double>(now - stageStart_).count());
    stageStart_ = now;
}

BatchRun::Ended BatchRun::ChooseThePort() {
    for (int n = 1; n <= 127; ++n)
        view_.port.AddString("COM" + std::to_string(n));
    if (!options_.ports.empty()) {
        settings_.PORT = options_.ports.front();
        view_.port.SetCurSel(settings_.PORT - 1);
    } else if (settings_.PORT < 1 || settings_.PORT > 10) {
        // The window turns such a PORT into COM1 and shows it before the write;
        // here nobody would see that another board is being written.
        std::fprintf(stderr,
                     "kzbwriter: the settings file says PORT=%d; only 1 to 10 are taken from it. "
                     "Name the port with --port N (1 to 127).\n",
                     static_cast<int>(settings_.PORT));
        return endWrite_(kExitUsage); // a usage error: the command line must name the port
    } else {
        ApplyPortRule(settings_, view_.port);
    }
    // The board's device: the one given with --device, else the one the settings map
    // the port to. Resolved here once; the write and its record take it from the job.
    device_ = options_.devices.empty() ? settings_.ports.DevicePath(settings_.PORT) : options_.devices.front();
    return std::nullopt;
}

// Everything that can be known before the board is touched.
BatchRun::Ended BatchRun::CheckBeforeTheBoard(WriteJob& job) {
    time_ = FileTime(facts_.startedAt);
    if (const Result<void> targets = CheckReadTargets(options_, settings_, time_); !targets) {
        std::fprintf(stderr, "kzbwriter: %s\n", EscapeControls(targets.Reason()).c_str());
        facts_.message = targets.Reason();
        return EndUntouched(kExitUsage);
    }
    job = BatchJob(options_, settings_, device_, time_);
    if (const Result<void> fit = CheckRunOptions(job); !fit) {
        MessageBox(SettingsErrorText(fit.Reason()), "Settings Error");
        facts_.resultCode = result_code::kSettingsError;
        return EndUntouched(kExitUsage);
    }
    // Both images must be readable and whole, as the window demands at start-up;
    // what is written is the bytes read now.
    if (const auto problem = ReadsAlone(options_) ? std::nullopt : FirstBadImage(settings_, &flashImage_, &eepromImage_)) {
        MessageBox(ImageErrorText(problem->name, problem->reason), "Error!!");
        facts_.port = settings_.PORT;
        facts_.device = device_;
        return EndUntouched(kExitFile);
    }
    if (const Result<void> free =
            options_.serialAt ? CheckSerialPlace(eepromImage_, *options_.serialAt) : Done();
        !free) {
        std::fprintf(stderr, "kzbwriter: --serial-at 0x%X: %s\n", *options_.serialAt,
                     EscapeControls(free.Reason()).c_str());
        facts_.message = free.Reason();
        return EndUntouched(kExitUsage);
    }
    return std::nullopt;
}

// The port and device (the station reads them), the store the numbers come from.
void BatchRun::SayTheStart() {
    facts_.port = settings_.PORT;
    facts_.device = device_;
    if (ReadsAlone(options_))
        NoteImages(settings_, facts_);
    else
        NoteImages(settings_, facts_, &flashImage_, &eepromImage_);
    std::fprintf(people_, "%s\n", PortLine(facts_.port, EscapeControls(facts_.device)).c_str());
    numberSource_ = SerialNumberSource(ChooseRecordsLocation(options_.records));
    if (options_.serialAt && ownSummary_)
        std::fprintf(people_, "serial numbers from %s\n", EscapeControls(numberSource_).c_str());
    std::fflush(people_);
    if (events_)
        events_->Started(endWrite_.Board(), facts_.device);
}

// The board's serial number, reserved once it has answered, just before the EEPROM
// pass is written.
void BatchRun::NumberTheBoard(WriteJob& job) {
    numbering_.emplace(SerialNumbering{*options_.serialAt, *options_.serialFirst}, RecordsChoiceOf(options_));
    if (options_.events)
        numbering_->stopped = [board = endWrite_.Board()](const WriteRecord& record, RecordKept kept) {
            StoppedEvent(board, record, kept);
        };
    job.beforeWrite = [this](FirmwareImage& eeprom) {
        Result<std::string> prepared = numbering_->Prepare(eeprom, facts_);
        if (!prepared)
            return prepared;
        // Said at once (the station reads it): whatever ends the write now, the
        // number is in its record.
        const std::string number = std::to_string(*numbering_->Number());
        view_.Message(number, protocol::kSerialCaption);
        notes_.Name(number);
        observer_.halfWrittenNote = notes_.halfWritten.c_str();
        SetStopNote(notes_.untouched.c_str());
        return prepared;
    };
}

int BatchRun::EndUntouched(int status) {
    NoteImages(settings_, facts_);
    PrintImageLines(people_, options_, facts_);
    if (options_.verifyOnly || ReadsAlone(options_))
        std::fprintf(people_, "summary: failed; nothing was written\n");
    else
        PrintSummary(people_, WriteEvidence{}, "failed", false);
    std::fflush(people_);
    return endWrite_(status);
}

// A run that wrote nothing: a comparison, or reads alone.
int BatchRun::EndReads(const WriteOutcome& outcome) {
    const bool ok = outcome.Ok();
    const std::string result = !facts_.check.empty() ? facts_.check : ok ? "read" : "failed";
    view_.Finish(result);
    EndStage();
    stage_.clear();
    PrintImageLines(people_, options_, facts_);
    std::fprintf(people_, "summary: %s; nothing was written\n", result.c_str());
    std::fflush(people_);
    facts_.verified = outcome.check == CheckResult::Equal;
    if (ok && facts_.check.empty())
        facts_.resultCode = result_code::kRead;
    return endWrite_(ExitStatusOf(outcome.error));
}

int BatchRun::EndTheWrite(const WriteOutcome& outcome, const WriteJob& job) {
    const bool ok = outcome.Ok();
    const char* result = outcome.lineLost ? "unplugged" : !ok ? "failed" : outcome.Unchanged() ? "unchanged" : "written";
    view_.Finish(result);
    // The images of the passes that ran, with their full paths (the settings name
    // them relative to the folder), just above the summary.
    EndStage();
    stage_.clear();
    PrintImageLines(people_, options_, facts_);
    if (numbering_ && numbering_->Number())
        std::fprintf(people_, "serial number: %u at EEPROM address 0x%04X%s\n", *numbering_->Number(),
                     numbering_->Address(), ok ? "" : " (not written; never given again)");
    if (numbering_ && ownSummary_)
        std::fprintf(people_, "serial numbers from %s\n", EscapeControls(numberSource_).c_str());
    PrintWrittenPart(people_, outcome.evidence, options_.changedOnly);
    PrintSummary(people_, outcome.evidence, result, job.passes == Passes::Complete);
    return endWrite_(ExitStatusOf(outcome.error));
}

int BatchRun::Run() {
    if (const Ended ended = LoadTheSettings())
        return *ended;
    ShowOnTheTerminal();
    if (const Ended ended = ChooseThePort())
        return *ended;
    WriteJob job;
    if (const Ended ended = CheckBeforeTheBoard(job))
        return *ended;
    SayTheStart();
    if (!ReadsAlone(options_)) {
        job.flashImage = std::move(flashImage_);
        job.eepromImage = std::move(eepromImage_);
    }
    // Until a run of avrdude begins to write, a stop leaves the board as it was.
    SetStopNote(notes_.untouched.c_str());
    observer_.halfWrittenNote = notes_.halfWritten.c_str();
    if (options_.serialAt)
        NumberTheBoard(job);
    if (job.passes == Passes::Complete)
        view_.overall.SetRange(1, 100);
    RunLog log;
    const WriteOutcome outcome = RunWrite(job, log, observer_);
    SetStopNote(nullptr);
    NoteOutcome(outcome, facts_);
    return options_.verifyOnly || ReadsAlone(options_) ? EndReads(outcome) : EndTheWrite(outcome, job);
}

} // namespace

int RunBatch(const CommandLine& options, int argc, char** argv) {
    const Result<std::string> pathFile = EnterStartPath(options.path);
    if (!pathFile) {
        std::fprintf(stderr, "kzbwriter: %s\n", pathFile.Reason().c_str());
        return kExitUsage;
    }
    const SettingsChoice chosen = SettingsChoiceOf(options, *pathFile);
    if (options.mode == Mode::Station)
        return RunStationOf(options, chosen, argc, argv);
    BatchRun run(options, chosen);
    return run.Run();
}
