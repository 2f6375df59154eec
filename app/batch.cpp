#include "batch.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "batch_view.h"
#include "command_line.h"
#include "event_loop.h"
#include "interrupt.h"
#include "ids.h"
#include "msgbox.h"
#include "portmap.h"
#include "process.h"
#include "runner.h"
#include "settings.h"
#include "start_path.h"
#include "station.h"
#include "write_sequence.h"

namespace {
// True unless avrdude is told -V (skip the read-back) among the options.
bool Verifies(const std::string& options) {
    for (const std::string& arg : SplitCommandLine(options))
        if (arg == "-V")
            return false;
    return true;
}

// The options with every "-V" word taken out; the rest stays as written.
std::string WithoutSkipVerify(std::string options) {
    for (size_t at = 0; (at = options.find("-V", at)) != std::string::npos;) {
        const size_t end = at + 2;
        const bool wordStart = at == 0 || options[at - 1] == ' ' || options[at - 1] == '\t';
        const bool wordEnd = end == options.size() || options[end] == ' ' || options[end] == '\t';
        if (!wordStart || !wordEnd) {
            at = end;
            continue;
        }
        options.erase(at, end < options.size() ? 3 : 2); // with the blank after it
    }
    return options;
}

// --verify and --no-verify act on the options as loaded: a settings file's own
// texts otherwise stand as written.
void ApplyVerify(WriterSettings& settings, Verify verify) {
    for (std::string* options : {&settings.FLASH_OP, &settings.EEPROM_OP}) {
        if (verify == Verify::On)
            *options = WithoutSkipVerify(*options);
        else if (verify == Verify::Off && Verifies(*options))
            *options = "-V " + *options;
    }
}

// The last line of a batch run: whether it wrote, and whether avrdude read back
// what it wrote in the passes that were to run.
void PrintSummary(const WriterSettings& settings, Pass pass, bool written) {
    const bool flash = Verifies(settings.FLASH_OP), eeprom = Verifies(settings.EEPROM_OP);
    std::string verification;
    if (pass == Pass::FlashOnly || (pass == Pass::Complete && flash == eeprom))
        verification = flash ? "on" : "off (-V)";
    else if (pass == Pass::EepromOnly)
        verification = eeprom ? "on" : "off (-V)";
    else
        verification = flash ? "flash on, EEPROM off (-V)" : "flash off (-V), EEPROM on";
    std::printf("summary: %s; verification: %s\n", written ? "written" : "failed", verification.c_str());
    std::fflush(stdout);
}

int ExitFor(PassError error) {
    switch (error) {
    case PassError::None:
        return kExitOk;
    case PassError::PortOpen:
        return kExitPort;
    case PassError::Connect:
        return kExitConnect;
    case PassError::Programmer:
    case PassError::CommandTooLong:
        return kExitProgrammer;
    }
    return kExitProgrammer;
}
} // namespace

int RunBatch(const CommandLine& options, int argc, char** argv) {
    if (!options.path.empty() && !EnterStartPath(options.path))
        return kExitUsage;
    if (options.mode == Mode::Station)
        return RunStation(options, argc, argv);
    BoardResult result(options.resultFile);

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
    SetMessageBoxHandler([&view, &result](std::string_view text, std::string_view caption) {
        view.Message(text, caption);
        result.Message(text, caption);
    });

    for (int n = 1; n <= 127; ++n)
        view.port.AddString("COM" + std::to_string(n));
    if (!options.ports.empty()) {
        settings.PORT = options.ports.front();
        view.port.SetCurSel(settings.PORT - 1);
    } else {
        ApplyPortRule(settings, view.port);
    }
    if (!options.devices.empty())
        CurrentPortMap().Set(settings.PORT, options.devices.front());

    // Both images must be readable, as the window demands at start-up.
    if (const auto unreadable = FirstUnreadableImage(settings)) {
        MessageBox(ImageErrorText(*unreadable), "Error!!");
        return result.Exit(kExitFile);
    }
    std::printf("COM%d = %s\n", settings.PORT, CurrentPortMap().DevicePath(settings.PORT).c_str());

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

    // On a terminal the note starts below the status line, which stays as it was.
    const bool statusOnTerminal = isatty(STDOUT_FILENO) == 1 && isatty(STDERR_FILENO) == 1;
    SetStopNote(statusOnTerminal ? "\nkzbwriter: Interrupted: the write was stopped; the board may be half-written. "
                                   "A new write will recover it.\n"
                                 : "kzbwriter: Interrupted: the write was stopped; the board may be half-written. "
                                   "A new write will recover it.\n");
    switch (options.pass) {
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
    view.Finish(seq.LastError() == PassError::None ? "written" : "failed");
    // The images of the passes that ran, with their full paths (the settings name
    // them relative to the folder), just above the summary.
    if (options.pass != Pass::EepromOnly)
        std::printf("flash image: %s\n", MakeAbsolute(settings.FLUSH_FILE).c_str());
    if (options.pass != Pass::FlashOnly)
        std::printf("eeprom image: %s\n", MakeAbsolute(settings.EEPROM_FILE).c_str());
    PrintSummary(settings, options.pass, seq.LastError() == PassError::None);
    return result.Exit(ExitFor(seq.LastError()));
}
