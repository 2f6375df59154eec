#include "batch.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "batch_view.h"
#include "board_numbering.h"
#include "record_store.h"
#include "records_commands.h"
#include "timestamps.h"
#include "write_events.h"
#include "command_line.h"
#include "interrupt.h"
#include "msgbox.h"
#include "run_setup.h"
#include "pass_evidence.h"
#include "process.h"
#include "settings.h"
#include "start_path.h"
#include "station.h"
#include "protocol.h"
#include "write_report.h"
#include "write_engine.h"
#include "export.h"
#include "files.h"
#include "terminal_size.h"
#include "result_codes.h"
#include "text.h"

namespace {

// The engine's run shown on the terminal: the status line, avrdude's output as a
// stream, and the messages through the batch mode's message handler.
class BatchObserver : public WriteObserver {
public:
    explicit BatchObserver(BatchView& view) : view_(view) {}
    void Stage(std::string_view text) override { view_.stage.SetText(text); }
    void Progress(int value) override { view_.overall.SetPos(value); }
    void DetailRange(int low, int high) override { view_.detail.SetRange(low, high); }
    void Detail(int position) override { view_.detail.SetPos(position); }
    void LogText(std::string_view) override {} // the terminal gets the stream
    void LogAppend(std::string_view) override {}
    void Output(std::string_view bytes) override { view_.log.Output(bytes); }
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

// How a pass's read-back showed in avrdude's output; "not written" for a pass the
// run was to make that did not run.
std::string VerificationOf(const PassEvidence& pass) {
    if (!pass.ran)
        return "not written";
    if (pass.Written() && pass.Verified())
        return "on";
    return pass.verifyExpected ? "not shown" : "off (-V)";
}

// What a pass wrote of its image when the board held some of it already, as a
// first read showed: the EEPROM always, the flash with --changed-only.
void PrintWrittenPart(FILE* out, const WriteEvidence& evidence, bool changedOnly) {
    const PassEvidence& flash = evidence.flash;
    if (flash.ran && changedOnly && flash.Written()) {
        const long long pages = (flash.BytesWritten() + 255) / 256;
        if (pages == 0)
            std::fprintf(out, "flash pages written: 0 (the board held the image; the whole image was verified)\n");
        else
            std::fprintf(out,
                         "flash pages written: %lld (the board held the other %lld bytes of the image; the whole image "
                         "was verified)\n",
                         pages, flash.heldBytes);
    }
    const PassEvidence& eeprom = evidence.eeprom;
    if (eeprom.ran && eeprom.Written())
        std::fprintf(out, "eeprom bytes written: %lld of the image's %zu%s\n", eeprom.BytesWritten(), eeprom.imageBytes,
                     eeprom.heldBytes == 0       ? ""
                     : eeprom.BytesWritten() == 0 ? " (the board held it; the whole image was verified)"
                                                  : " (the board held the rest; the whole image was verified)");
}

// The last line of a batch run: whether it wrote, and whether avrdude's output
// showed every byte of each pass that ran read back and compared. A complete write
// whose EEPROM pass never ran says so beside a flash pass that was proven: "on"
// alone would claim both.
void PrintSummary(FILE* out, const WriteEvidence& evidence, const char* result, bool complete) {
    std::string verification;
    const bool flash = evidence.flash.ran, eeprom = evidence.eeprom.ran;
    if (complete && flash && !eeprom && VerificationOf(evidence.flash) == "on")
        verification = "flash on, EEPROM not written";
    else if (!flash && !eeprom)
        verification = "off (nothing was written)";
    else if (!eeprom || (flash && VerificationOf(evidence.flash) == VerificationOf(evidence.eeprom)))
        verification = VerificationOf(flash ? evidence.flash : evidence.eeprom);
    else if (!flash)
        verification = VerificationOf(evidence.eeprom);
    else
        verification = "flash " + VerificationOf(evidence.flash) + ", EEPROM " + VerificationOf(evidence.eeprom);
    std::fprintf(out, "summary: %s; verification: %s\n", result, verification.c_str());
    std::fflush(out);
}

// An image as the summary names it: its full path, and the SHA-256 of the bytes the
// run read from it once (and wrote), which sha256sum gives for the file.
std::string ImageLine(const std::string& file, const std::string& sha256) {
    return sha256.empty() ? EscapeControls(file) : EscapeControls(file) + " (sha256 " + sha256 + ")";
}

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

// Whether the command line asks only for reads: nothing is written, no image needed.
bool ReadsAlone(const CommandLine& o) {
    return !o.verifyOnly && !o.write && (!o.readFlash.empty() || !o.readEeprom.empty());
}

// The images of the passes the command line asks for, with their full paths, as
// the last lines of a run name them above its summary; a run of reads alone has none.
void PrintImageLines(FILE* out, const CommandLine& options, const WriteFacts& facts) {
    if (ReadsAlone(options))
        return;
    if (options.pass != Pass::EepromOnly)
        std::fprintf(out, "flash image: %s\n", ImageLine(facts.flashFile, facts.flashSha256).c_str());
    if (options.pass != Pass::FlashOnly)
        std::fprintf(out, "eeprom image: %s\n", ImageLine(facts.eepromFile, facts.eepromSha256).c_str());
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
std::string ReadOnlyProblem(const CommandLine& o, const WriterSettings& settings, const std::string& time) {
    for (const std::string* image : {&settings.FLUSH_FILE, &settings.EEPROM_FILE})
        for (const std::string* target : {&o.readFlash, &o.readEeprom})
            if (!target->empty() && MakeAbsolute(*image) == BoardFileName(*target, "COM" + std::to_string(settings.PORT), time))
                return *target + " is an image of the settings and the file of a read: the read would replace it";
    return {};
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
    WriteEnd(const CommandLine& options, WriteFacts& facts, WriteEvents* events, std::optional<BoardNumbering>& numbering)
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
    WriteEvents* events_;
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

} // namespace

int RunBatch(const CommandLine& options, int argc, char** argv) {
    std::string pathFile;
    if (!options.path.empty()) {
        const Result<std::string> entered = EnterStartPath(options.path);
        if (!entered) {
            std::fprintf(stderr, "kzbwriter: %s\n", entered.Reason().c_str());
            return kExitUsage;
        }
        pathFile = *entered;
    }
    const SettingsChoice chosen = SettingsChoiceOf(options, pathFile);
    if (options.mode == Mode::Station) {
        // What no board may be written with is said once, before any board is
        // touched, rather than by every board: a --serial-at that would replace data
        // of the EEPROM image, options the runs would refuse. A settings file that
        // cannot be read is said by each board's write.
        WriterSettings settings;
        if (LoadChosenSettings(chosen, settings)) {
            if (const std::string problem = options.serialAt ? SerialPlaceProblemOf(settings, *options.serialAt) : "";
                !problem.empty()) {
                std::fprintf(stderr, "kzbwriter: --serial-at 0x%X: %s\n", *options.serialAt,
                             EscapeControls(problem).c_str());
                return kExitUsage;
            }
            if (const std::string problem = OptionsProblem(BatchJob(options, settings, "", "")); !problem.empty()) {
                MessageBox(SettingsErrorText(problem), "Settings Error");
                return kExitUsage;
            }
        }
        // The boards' COM numbers come from the settings' map, as their writes see it.
        return RunStation(options, settings.ports, argc, argv);
    }
    WriteFacts facts;
    facts.startedAt = NowIso8601Ms();
    // One id from the start: a serial number's provisional record and the write's
    // own are one row.
    facts.recordId = options.recordId.empty() ? NewUuid() : options.recordId;
    // A station's board: the station names the numbers' store itself, once.
    const bool ownSummary = options.resultFile.empty();
    // With --events the standard output carries the events; lines for people go to
    // the error stream.
    FILE* people = options.events ? stderr : stdout;
    std::optional<WriteEvents> events;
    if (options.events)
        events.emplace(stdout);
    std::optional<BoardNumbering> numbering;
    WriteEnd endWrite(options, facts, events ? &*events : nullptr, numbering);

    WriterSettings settings;
    if (const Result<void> loaded = LoadChosenSettings(chosen, settings); !loaded) {
        // A file named on the command line must be read; only ./KZBWriter.ini may be absent.
        std::fprintf(stderr, "kzbwriter: %s: %s\n", EscapeControls(options.ini).c_str(),
                     EscapeControls(loaded.Reason()).c_str());
        facts.resultCode = result_code::kSettingsError;
        facts.message = loaded.Reason();
        return endWrite(kExitUsage);
    }
    if (std::error_code ec; std::filesystem::is_regular_file(settings.SettingsPath, ec))
        facts.settingsFile = MakeAbsolute(settings.SettingsPath);
    // A run that read its settings and stops before the board is touched still ends
    // as every such run does: with the images it was to write and its summary.
    const auto endUntouched = [&](int status) {
        NoteImages(settings, facts);
        PrintImageLines(people, options, facts);
        if (options.verifyOnly || ReadsAlone(options))
            std::fprintf(people, "summary: failed; nothing was written\n");
        else
            PrintSummary(people, WriteEvidence{}, "failed", false);
        std::fflush(people);
        return endWrite(status);
    };

    BatchView view(people, stderr, IsTerminal(people));
    auto stageStart = std::chrono::steady_clock::now();
    std::string stage;
    auto endStage = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (!stage.empty())
            facts.stages.emplace_back(stage, std::chrono::duration<double>(now - stageStart).count());
        stageStart = now;
    };
    view.onStage = [&](const std::string& text) {
        endStage();
        stage = text;
        if (events)
            events->Stage(endWrite.Board(), text);
    };
    view.onPercent = [&](int percent) {
        if (events)
            events->Progress(endWrite.Board(), percent);
    };
    view.onOutput = [&](std::string_view bytes) { facts.output.append(bytes); };
    SetMessageBoxHandler([&view, &facts](std::string_view text, std::string_view caption) {
        view.Message(ShownText(text), caption);
        facts.caption = caption;
        facts.message = text;
    });

    for (int n = 1; n <= 127; ++n)
        view.port.AddString("COM" + std::to_string(n));
    if (!options.ports.empty()) {
        settings.PORT = options.ports.front();
        view.port.SetCurSel(settings.PORT - 1);
    } else if (settings.PORT < 1 || settings.PORT > 10) {
        // The window turns such a PORT into COM1 and shows it before the write;
        // here nobody would see that another board is being written.
        std::fprintf(stderr,
                     "kzbwriter: the settings file says PORT=%d; only 1 to 10 are taken from it. "
                     "Name the port with --port N (1 to 127).\n",
                     static_cast<int>(settings.PORT));
        return endWrite(kExitUsage); // a usage error: the command line must name the port
    } else {
        ApplyPortRule(settings, view.port);
    }
    // The board's device: the one given with --device, else the one the settings map
    // the port to. Resolved here once; the write and its record take it from the job.
    const std::string device = options.devices.empty() ? settings.ports.DevicePath(settings.PORT) : options.devices.front();

    // {time} in the reads' names: the write's start.
    const std::string time = FileTime(facts.startedAt);
    if (const std::string problem = ReadOnlyProblem(options, settings, time); !problem.empty()) {
        std::fprintf(stderr, "kzbwriter: %s\n", EscapeControls(problem).c_str());
        facts.message = problem;
        return endUntouched(kExitUsage);
    }
    WriteJob job = BatchJob(options, settings, device, time);
    if (const std::string problem = OptionsProblem(job); !problem.empty()) {
        MessageBox(SettingsErrorText(problem), "Settings Error");
        facts.resultCode = result_code::kSettingsError;
        return endUntouched(kExitUsage);
    }
    const bool readOnly = ReadsAlone(options);
    // Both images must be readable and whole, as the window demands at start-up;
    // what is written is the bytes read now.
    FirmwareImage flashImage, eepromImage;
    if (const auto problem = readOnly ? std::nullopt : FirstBadImage(settings, &flashImage, &eepromImage)) {
        MessageBox(ImageErrorText(problem->name, problem->reason), "Error!!");
        facts.port = settings.PORT;
        facts.device = device;
        return endUntouched(kExitFile);
    }
    if (const std::string problem = options.serialAt ? SerialPlaceProblem(eepromImage, *options.serialAt) : "";
        !problem.empty()) {
        std::fprintf(stderr, "kzbwriter: --serial-at 0x%X: %s\n", *options.serialAt, EscapeControls(problem).c_str());
        facts.message = problem;
        return endUntouched(kExitUsage);
    }
    facts.port = settings.PORT;
    facts.device = device;
    if (readOnly)
        NoteImages(settings, facts);
    else
        NoteImages(settings, facts, &flashImage, &eepromImage);
    std::fprintf(people, "%s\n", PortLine(facts.port, EscapeControls(facts.device)).c_str());
    const std::string numberSource = SerialNumberSource(ChooseRecordsLocation(options.records));
    if (options.serialAt && ownSummary)
        std::fprintf(people, "serial numbers from %s\n", EscapeControls(numberSource).c_str());
    std::fflush(people);
    if (events)
        events->Started(endWrite.Board(), facts.device);

    if (!readOnly) {
        job.flashImage = std::move(flashImage);
        job.eepromImage = std::move(eepromImage);
    }
    // On a terminal the note starts below the status line, which stays as it was.
    const bool statusOnTerminal = IsTerminal(stdout) && IsTerminal(stderr);
    const char* const untouchedNote =
        statusOnTerminal ? "\nkzbwriter: Interrupted: nothing was written; the board may still be in its boot loader.\n"
                         : "kzbwriter: Interrupted: nothing was written; the board may still be in its boot loader.\n";
    const char* const halfWrittenNote =
        statusOnTerminal ? "\nkzbwriter: Interrupted: the write was stopped; the board may be half-written. "
                           "A new write will recover it.\n"
                         : "kzbwriter: Interrupted: the write was stopped; the board may be half-written. "
                           "A new write will recover it.\n";
    // Until a run of avrdude begins to write, a stop leaves the board as it was.
    SetStopNote(untouchedNote);
    BatchObserver observer(view);
    observer.halfWrittenNote = halfWrittenNote;
    std::string numberedUntouched, numberedHalf; // the notes once the board holds a number
    if (options.serialAt) {
        numbering.emplace(SerialNumbering{*options.serialAt, *options.serialFirst}, RecordsChoiceOf(options));
        if (options.events)
            numbering->stopped = [board = endWrite.Board()](const WriteRecord& record, RecordKept kept) {
                StoppedEvent(board, record, kept);
            };
        job.beforeWrite = [&](FirmwareImage& eeprom, std::string& text) {
            if (!numbering->Prepare(eeprom, facts, text))
                return false;
            // Said at once (the station reads it): whatever ends the write now, the
            // number is in its record.
            const std::string number = std::to_string(*numbering->Number());
            view.Message(number, protocol::kSerialCaption);
            const std::string said = "kzbwriter: serial number " + number +
                                     " was reserved for this board; its record names it, and it is never given again.\n";
            numberedUntouched = untouchedNote + said;
            numberedHalf = halfWrittenNote + said;
            observer.halfWrittenNote = numberedHalf.c_str();
            SetStopNote(numberedUntouched.c_str());
            return true;
        };
    }
    if (job.passes == Passes::Complete)
        view.overall.SetRange(1, 100);
    RunLog log;
    const WriteOutcome outcome = RunWrite(job, log, observer);
    SetStopNote(nullptr);
    const bool ok = outcome.Ok();
    NoteOutcome(outcome, facts);
    if (options.verifyOnly || readOnly) {
        const std::string result = !facts.check.empty() ? facts.check : ok ? "read" : "failed";
        view.Finish(result);
        endStage();
        stage.clear();
        PrintImageLines(people, options, facts);
        std::fprintf(people, "summary: %s; nothing was written\n", result.c_str());
        std::fflush(people);
        facts.verified = outcome.check == CheckResult::Equal;
        if (ok && facts.check.empty())
            facts.resultCode = result_code::kRead;
        return endWrite(ExitStatusOf(outcome.error));
    }
    const char* result = outcome.lineLost ? "unplugged" : !ok ? "failed" : outcome.Unchanged() ? "unchanged" : "written";
    view.Finish(result);
    // The images of the passes that ran, with their full paths (the settings name
    // them relative to the folder), just above the summary.
    endStage();
    stage.clear();
    PrintImageLines(people, options, facts);
    if (numbering && numbering->Number())
        std::fprintf(people, "serial number: %u at EEPROM address 0x%04X%s\n", *numbering->Number(),
                     numbering->Address(), ok ? "" : " (not written; never given again)");
    if (numbering && ownSummary)
        std::fprintf(people, "serial numbers from %s\n", EscapeControls(numberSource).c_str());
    PrintWrittenPart(people, outcome.evidence, options.changedOnly);
    PrintSummary(people, outcome.evidence, result, job.passes == Passes::Complete);
    return endWrite(ExitStatusOf(outcome.error));
}
