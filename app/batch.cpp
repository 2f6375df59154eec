#include "batch.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "batch_view.h"
#include "command_line.h"
#include "event_loop.h"
#include "interrupt.h"
#include "ids.h"
#include "msgbox.h"
#include "portmap.h"
#include "avrdude_options.h"
#include "pass_evidence.h"
#include "process.h"
#include "runner.h"
#include "settings.h"
#include "start_path.h"
#include "station.h"
#include "write_report.h"
#include "write_sequence.h"

namespace {
// --verify and --no-verify act on the options as loaded: a settings file's own
// texts otherwise stand as written.
void ApplyVerify(WriterSettings& settings, Verify verify) {
    for (std::string* options : {&settings.FLASH_OP, &settings.EEPROM_OP}) {
        if (verify == Verify::On)
            *options = WithVerify(*options);
        else if (verify == Verify::Off)
            *options = WithoutVerify(*options);
    }
}

// How a pass's read-back showed in avrdude's output.
std::string VerificationOf(const PassEvidence& pass) {
    if (pass.Written() && pass.Verified())
        return "on";
    return pass.verifyExpected ? "not shown" : "off (-V)";
}

// The last line of a batch run: whether it wrote, and whether avrdude's output
// showed every byte of each pass that ran read back and compared.
void PrintSummary(const WriteEvidence& evidence, bool written) {
    std::string verification;
    const bool flash = evidence.flash.ran, eeprom = evidence.eeprom.ran;
    if (!flash && !eeprom)
        verification = "off (nothing was written)";
    else if (!eeprom || (flash && VerificationOf(evidence.flash) == VerificationOf(evidence.eeprom)))
        verification = VerificationOf(flash ? evidence.flash : evidence.eeprom);
    else if (!flash)
        verification = VerificationOf(evidence.eeprom);
    else
        verification = "flash " + VerificationOf(evidence.flash) + ", EEPROM " + VerificationOf(evidence.eeprom);
    std::printf("summary: %s; verification: %s\n", written ? "written" : "failed", verification.c_str());
    std::fflush(stdout);
}

// A run that reads or compares must not write or erase through the settings'
// options: refused before the board is touched.
std::string ReadOnlyProblem(const CommandLine& o, const WriterSettings& settings) {
    const bool flash = !o.readFlash.empty() || (o.verifyOnly && o.pass != Pass::EepromOnly);
    const bool eeprom = !o.readEeprom.empty() || (o.verifyOnly && o.pass != Pass::FlashOnly);
    std::string refusal;
    if (flash && (ReadOnlyOptions(settings.FLASH_OP, refusal), !refusal.empty()))
        return "the settings' FLASH_OP " + refusal + "; --verify-only and the reads never write or erase";
    if (eeprom && (ReadOnlyOptions(settings.EEPROM_OP, refusal), !refusal.empty()))
        return "the settings' EEPROM_OP " + refusal + "; --verify-only and the reads never write or erase";
    for (const std::string* image : {&settings.FLUSH_FILE, &settings.EEPROM_FILE})
        for (const std::string* target : {&o.readFlash, &o.readEeprom})
            if (!target->empty() && MakeAbsolute(*image) == WithPort(*target, "COM" + std::to_string(settings.PORT)))
                return *target + " is an image of the settings and the file of a read: the read would replace it";
    return {};
}

int ExitFor(PassError error) {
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
    case PassError::CommandTooLong:
        return kExitProgrammer;
    case PassError::Differs:
        return kExitDiffers;
    }
    return kExitProgrammer;
}
} // namespace

int RunBatch(const CommandLine& options, int argc, char** argv) {
    if (!options.path.empty() && !EnterStartPath(options.path))
        return kExitUsage;
    if (options.mode == Mode::Station)
        return RunStation(options, argc, argv);
    WriteFacts facts;

    WriterSettings settings;
    std::string problem;
    if (options.ini.empty()) {
        LoadSettings(settings);
    } else if (!LoadSettingsFrom(settings, options.ini, &problem)) {
        // A file named on the command line must be read; only ./KZBWriter.ini may be absent.
        std::fprintf(stderr, "kzbwriter: %s: %s\n", options.ini.c_str(), problem.c_str());
        return kExitUsage;
    }
    ApplyVerify(settings, options.verify);

    BatchView view(stdout, stderr, isatty(STDOUT_FILENO) == 1);
    SetMessageBoxHandler([&view, &facts](std::string_view text, std::string_view caption) {
        view.Message(text, caption);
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
        return EndWrite(options.resultFile, facts, kExitUsage);
    } else {
        ApplyPortRule(settings, view.port);
    }
    if (!options.devices.empty())
        CurrentPortMap().Set(settings.PORT, options.devices.front());

    if (const std::string problem = ReadOnlyProblem(options, settings); !problem.empty()) {
        std::fprintf(stderr, "kzbwriter: %s\n", problem.c_str());
        return EndWrite(options.resultFile, facts, kExitUsage);
    }
    const bool readOnly = !options.verifyOnly && !options.write && (!options.readFlash.empty() || !options.readEeprom.empty());
    // Both images must be readable and whole, as the window demands at start-up.
    if (const auto problem = readOnly ? std::nullopt : FirstBadImage(settings)) {
        MessageBox(ImageErrorText(problem->name, problem->reason), "Error!!");
        return EndWrite(options.resultFile, facts, kExitFile);
    }
    facts.port = settings.PORT;
    facts.device = CurrentPortMap().DevicePath(settings.PORT);
    NoteImages(settings, facts);
    std::printf("%s\n", PortLine(facts.port, facts.device).c_str());

    WriteSequence* sequence = nullptr;
    EventLoop loop([&](int id) { sequence->OnTimer(id); },
                   [&](int id) {
                       if (id == IDC_EEPROM_WRITE)
                           sequence->OnEepromWrite();
                       else if (id == IDC_FLASH_WRITE)
                           sequence->OnFlashWrite();
                   });
    WriteSequence seq(settings,
                      WriterControls{view.plain, view.plain, view.plain, view.plain, view.port, view.log, view.overall,
                                     view.stage, view.detail, view.plain},
                      loop);
    sequence = &seq;
    BoardJob job;
    const std::string port = "COM" + std::to_string(settings.PORT);
    job.readFlash = options.readFlash.empty() ? std::string() : WithPort(options.readFlash, port);
    job.readEeprom = options.readEeprom.empty() ? std::string() : WithPort(options.readEeprom, port);
    job.verifyOnly = options.verifyOnly;
    job.verifyFlash = options.pass != Pass::EepromOnly;
    job.verifyEeprom = options.pass != Pass::FlashOnly;
    seq.SetJob(job);

    // On a terminal the note starts below the status line, which stays as it was.
    const bool statusOnTerminal = isatty(STDOUT_FILENO) == 1 && isatty(STDERR_FILENO) == 1;
    if (options.verifyOnly || readOnly)
        SetStopNote(statusOnTerminal ? "\nkzbwriter: Interrupted: nothing was written; the board may still be in its "
                                       "boot loader.\n"
                                     : "kzbwriter: Interrupted: nothing was written; the board may still be in its "
                                       "boot loader.\n");
    else
        SetStopNote(statusOnTerminal ? "\nkzbwriter: Interrupted: the write was stopped; the board may be half-written. "
                                       "A new write will recover it.\n"
                                     : "kzbwriter: Interrupted: the write was stopped; the board may be half-written. "
                                       "A new write will recover it.\n");
    if (options.verifyOnly || readOnly)
        seq.OnCheckOnly();
    else switch (options.pass) {
    case Pass::Complete:
        seq.OnWrite();
        break;
    case Pass::FlashOnly:
        seq.OnFlashWrite();
        break;
    case Pass::EepromOnly:
        seq.OnEepromWrite();
        break;
    }
    loop.RunUntilIdle();
    SetStopNote(nullptr);
    const bool ok = seq.LastError() == PassError::None;
    if (options.verifyOnly || readOnly) {
        facts.check = seq.Check() == CheckResult::Equal     ? "verified-equal"
                      : seq.Check() == CheckResult::Differs ? "differs"
                                                            : "";
        const std::string result = !facts.check.empty() ? facts.check : ok ? "read" : "failed";
        view.Finish(result);
        if (options.verifyOnly) {
            if (options.pass != Pass::EepromOnly)
                std::printf("flash image: %s\n", facts.flashFile.c_str());
            if (options.pass != Pass::FlashOnly)
                std::printf("eeprom image: %s\n", facts.eepromFile.c_str());
        }
        std::printf("summary: %s; nothing was written\n", result.c_str());
        std::fflush(stdout);
        facts.verified = seq.Check() == CheckResult::Equal;
        return EndWrite(options.resultFile, facts, ExitFor(seq.LastError()));
    }
    view.Finish(ok ? "written" : "failed");
    // The images of the passes that ran, with their full paths (the settings name
    // them relative to the folder), just above the summary.
    if (options.pass != Pass::EepromOnly)
        std::printf("flash image: %s\n", facts.flashFile.c_str());
    if (options.pass != Pass::FlashOnly)
        std::printf("eeprom image: %s\n", facts.eepromFile.c_str());
    PrintSummary(seq.Evidence(), seq.LastError() == PassError::None);
    NoteEvidence(seq.Evidence(), facts);
    return EndWrite(options.resultFile, facts, ExitFor(seq.LastError()));
}
