#include "batch.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "batch_view.h"
#include "event_loop.h"
#include "ids.h"
#include "msgbox.h"
#include "portmap.h"
#include "runner.h"
#include "settings.h"
#include "station.h"
#include "write_sequence.h"

namespace {
enum class Pass { Complete, FlashOnly, EepromOnly };

struct BatchOptions {
    Pass pass = Pass::Complete;
    int port = 0; // 0: the settings file's port, by the window's port rule
    std::string device;
    std::string ini;
    std::string resultFile; // hidden: where the station wants this board's outcome
};

// Parses the options after --batch; returns false after printing why.
bool ParseOptions(int argc, char** argv, BatchOptions& o) {
    enum { kPort = 1, kDevice, kIni, kFlashOnly, kEepromOnly, kBatch, kResultFile };
    static const option kOptions[] = {
        {"batch", no_argument, nullptr, kBatch},
        {"port", required_argument, nullptr, kPort},
        {"device", required_argument, nullptr, kDevice},
        {"ini", required_argument, nullptr, kIni},
        {"flash-only", no_argument, nullptr, kFlashOnly},
        {"eeprom-only", no_argument, nullptr, kEepromOnly},
        {"result-file", required_argument, nullptr, kResultFile},
        {nullptr, 0, nullptr, 0},
    };
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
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
        default:
            std::fprintf(stderr, "Try 'kzbwriter --help' for more information.\n");
            return false;
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "kzbwriter: unexpected argument '%s'\n", argv[optind]);
        return false;
    }
    return true;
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

void PrintBatchHelp() {
    std::printf(
        "Usage: kzbwriter [OPTION]...\n"
        "Rewrite the flash memory and the EEPROM of a KZB board over a serial port.\n"
        "With no option the window opens; the settings file is KZBWriter.ini in the\n"
        "current directory.\n"
        "\n"
        "  --batch          write without a window: connection check, flash pass,\n"
        "                   connection check, EEPROM pass, restart of the board\n"
        "  --port N         use COMN (1 to 127) instead of the settings file's PORT\n"
        "  --device PATH    use this serial device for the chosen COM number\n"
        "  --ini FILE       read the settings from FILE instead of ./KZBWriter.ini\n"
        "  --flash-only     write only the flash image, then restart the board\n"
        "  --eeprom-only    write only the EEPROM image, then restart the board\n"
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
        "  --list-ports     list the serial devices and their COM numbers (with --ini:\n"
        "                   the [PORTS] section of that file)\n"
        "  --help           show this help and exit\n"
        "  --version        show the version and exit\n"
        "\n"
        "Exit status in batch mode: 0 success, 2 bad options, 3 image file error,\n"
        "4 port cannot be opened, 5 board does not answer, 6 avrdude failed; with\n"
        "several boards, the highest status of any board.\n");
}

int RunBatch(int argc, char** argv) {
    if (WantsStation(argc, argv))
        return RunStation(argc, argv);
    BatchOptions options;
    if (!ParseOptions(argc, argv, options))
        return kExitUsage;
    BoardResult result(options.resultFile);
    // Tests of a board that goes silent set a short limit instead of waiting 60 s.
    if (const char* ms = std::getenv("KZBWRITER_SILENCE_LIMIT_MS"); ms != nullptr && std::atoi(ms) > 0)
        SetProgrammerSilenceLimit(std::atoi(ms));

    WriterSettings settings;
    if (options.ini.empty())
        LoadSettings(settings);
    else
        LoadSettingsFrom(settings, options.ini);

    BatchView view(stdout, isatty(STDOUT_FILENO) == 1);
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
        MessageBox("File Error:[" + *unreadable + "]", "Error!!");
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
    view.Finish();
    return result.Exit(ExitFor(seq.LastError()));
}
