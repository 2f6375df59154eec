#include "batch.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "batch_view.h"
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
enum class Pass { Complete, FlashOnly, EepromOnly };

enum class Verify { AsSet, On, Off };

struct BatchOptions {
    Pass pass = Pass::Complete;
    Verify verify = Verify::AsSet;
    int port = 0; // 0: the settings file's port, by the window's port rule
    std::string device;
    std::string ini;
    std::string resultFile; // hidden: where the station wants this board's outcome
};

// Parses the options after --batch; returns false after printing why.
bool ParseOptions(int argc, char** argv, BatchOptions& o) {
    enum { kPort = 1, kDevice, kIni, kFlashOnly, kEepromOnly, kBatch, kVerify, kNoVerify, kResultFile };
    static const option kOptions[] = {
        {"batch", no_argument, nullptr, kBatch},
        {"port", required_argument, nullptr, kPort},
        {"device", required_argument, nullptr, kDevice},
        {"ini", required_argument, nullptr, kIni},
        {"flash-only", no_argument, nullptr, kFlashOnly},
        {"eeprom-only", no_argument, nullptr, kEepromOnly},
        {"verify", no_argument, nullptr, kVerify},
        {"no-verify", no_argument, nullptr, kNoVerify},
        {"result-file", required_argument, nullptr, kResultFile},
        {nullptr, 0, nullptr, 0},
    };
    optind = 1;
    int c;
    int index = 0;
    while ((c = getopt_long(argc, argv, "", kOptions, &index)) != -1) {
        // An empty name (a script's unset variable) would fall back on the default
        // device, settings file or none: refused instead.
        if ((c == kDevice || c == kIni || c == kResultFile) && *optarg == '\0') {
            std::fprintf(stderr, "kzbwriter: --%s needs a value\n", kOptions[index].name);
            return false;
        }
        switch (c) {
        case kBatch:
            break;
        case kPort: {
            char* end = nullptr;
            const long n = std::strtol(optarg, &end, 10);
            if (*optarg == '\0' || *end != '\0' || n < 1 || n > 127) {
                std::fprintf(stderr, "kzbwriter: --port takes a number from 1 to 127 (COM1 to COM127)\n");
                return false;
            }
            o.port = static_cast<int>(n);
            break;
        }
        case kDevice:
            o.device = optarg;
            break;
        case kIni:
            o.ini = optarg;
            break;
        case kResultFile:
            o.resultFile = optarg;
            break;
        case kFlashOnly:
        case kEepromOnly: {
            const Pass p = c == kFlashOnly ? Pass::FlashOnly : Pass::EepromOnly;
            if (o.pass != Pass::Complete && o.pass != p) {
                std::fprintf(stderr, "kzbwriter: --flash-only and --eeprom-only exclude each other\n");
                return false;
            }
            o.pass = p;
            break;
        }
        case kVerify:
        case kNoVerify: {
            const Verify v = c == kVerify ? Verify::On : Verify::Off;
            if (o.verify != Verify::AsSet && o.verify != v) {
                std::fprintf(stderr, "kzbwriter: --verify and --no-verify exclude each other\n");
                return false;
            }
            o.verify = v;
            break;
        }
        default:
            PrintUsage(stderr);
            return false;
        }
    }
    if (optind + 1 < argc) {
        std::fprintf(stderr, "kzbwriter: one PATH only: '%s' is one too many\n", argv[optind + 1]);
        PrintUsage(stderr);
        return false;
    }
    if (optind < argc) { // PATH: names given with it keep their meaning from here
        if (!o.ini.empty())
            o.ini = MakeAbsolute(o.ini);
        if (!o.device.empty())
            o.device = MakeAbsolute(o.device);
        return EnterStartPath(argv[optind]);
    }
    return true;
}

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

void PrintUsage(FILE* to) {
    std::fprintf(to,
                 "Usage: kzbwriter [--ini FILE] [PATH]\n"
                 "       kzbwriter --batch [OPTION]... [PATH]\n"
                 "       kzbwriter --list-ports [--ini FILE]\n"
                 "Try 'kzbwriter --help' for more information.\n");
}

void PrintBatchHelp() {
    std::printf(
        "Usage: kzbwriter [--ini FILE] [PATH]\n"
        "       kzbwriter --batch [OPTION]... [PATH]\n"
        "       kzbwriter --list-ports [--ini FILE]\n"
        "Rewrite the flash memory and the EEPROM of a KZB board over a serial port.\n"
        "Without --batch the window opens. The settings file is KZBWriter.ini in the\n"
        "current directory, and the image names in it are taken from there. PATH, a\n"
        "folder or a settings file, makes that folder the current directory; with a\n"
        "file, that file is the settings file.\n"
        "\n"
        "  --batch          write without a window: connection check, flash pass,\n"
        "                   connection check, EEPROM pass, restart of the board\n"
        "  --port N         use COMN (1 to 127) instead of the settings file's PORT\n"
        "  --device PATH    use this serial device for the chosen COM number\n"
        "  --ini FILE       read the settings from FILE instead of ./KZBWriter.ini\n"
        "  --flash-only     write only the flash image, then restart the board\n"
        "  --eeprom-only    write only the EEPROM image, then restart the board\n"
        "  --verify         let avrdude read back and compare what it wrote (takes\n"
        "                   -V out of FLASH_OP and EEPROM_OP; the default options verify)\n"
        "  --no-verify      skip the read-back (adds -V to both)\n"
        "\n"
        "Production line (each board written by its own batch write, in parallel):\n"
        "  --port N,M,...   several boards; --port and --device may be repeated\n"
        "  --port auto      probe every serial device and write the board that answers\n"
        "  --all            with --port auto: write every board that answers\n"
        "  --device-dir DIR also probe or watch the entries of DIR\n"
        "  --watch          write each board whose serial device appears; Ctrl-C ends\n"
        "  --log FILE       append one record per board to FILE\n"
        "  --json           print the summary as one JSON object\n"
        "\n"
        "  --lang ja|en     texts of the window and of the write (stages, success) in\n"
        "                   Japanese (the default, whatever the locale) or English\n"
        "  --list-ports     list the serial devices and their COM numbers (with --ini:\n"
        "                   the [PORTS] section of that file)\n"
        "  -h, --help       show this help and exit\n"
        "  -V, --version    show the version and exit\n"
        "\n"
        "Exit status: 0 success, 2 bad options or PATH, 3 image file error,\n"
        "4 port cannot be opened, 5 board does not answer, 6 avrdude failed,\n"
        "7 the window was asked for without a display (--batch needs none),\n"
        "130, 143, 129 stopped by SIGINT, SIGTERM, SIGHUP (the board may be half-written);\n"
        "with several boards, the highest status of any board; the window ends\n"
        "with 255 when an image file is missing.\n");
}

int RunBatch(int argc, char** argv) {
    if (WantsStation(argc, argv))
        return RunStation(argc, argv);
    BatchOptions options;
    if (!ParseOptions(argc, argv, options))
        return kExitUsage;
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
    if (options.port > 0) {
        settings.PORT = options.port;
        view.port.SetCurSel(options.port - 1);
    } else {
        ApplyPortRule(settings, view.port);
    }
    if (!options.device.empty())
        CurrentPortMap().Set(settings.PORT, options.device);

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

    SetStopNote("kzbwriter: Interrupted: the write was stopped; the board may be half-written. "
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
    view.Finish();
    PrintSummary(settings, options.pass, seq.LastError() == PassError::None);
    return result.Exit(ExitFor(seq.LastError()));
}
