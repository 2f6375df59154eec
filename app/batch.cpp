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
#include "settings.h"
#include "start_path.h"
#include "write_sequence.h"

namespace {
enum class Pass { Complete, FlashOnly, EepromOnly };

struct BatchOptions {
    Pass pass = Pass::Complete;
    int port = 0; // 0: the settings file's port, by the window's port rule
    std::string device;
    std::string ini;
};

// Parses the options after --batch; returns false after printing why.
bool ParseOptions(int argc, char** argv, BatchOptions& o) {
    enum { kPort = 1, kDevice, kIni, kFlashOnly, kEepromOnly, kBatch };
    static const option kOptions[] = {
        {"batch", no_argument, nullptr, kBatch},
        {"port", required_argument, nullptr, kPort},
        {"device", required_argument, nullptr, kDevice},
        {"ini", required_argument, nullptr, kIni},
        {"flash-only", no_argument, nullptr, kFlashOnly},
        {"eeprom-only", no_argument, nullptr, kEepromOnly},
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
        "  --list-ports     list the serial devices and their COM numbers (with --ini:\n"
        "                   the [PORTS] section of that file)\n"
        "  -h, --help       show this help and exit\n"
        "  -V, --version    show the version and exit\n"
        "\n"
        "Exit status: 0 success, 2 bad options or PATH, 3 image file error,\n"
        "4 port cannot be opened, 5 board does not answer, 6 avrdude failed,\n"
        "7 the window was asked for without a display (--batch needs none);\n"
        "the window ends with 255 when an image file is missing.\n");
}

int RunBatch(int argc, char** argv) {
    BatchOptions options;
    if (!ParseOptions(argc, argv, options))
        return kExitUsage;

    WriterSettings settings;
    if (options.ini.empty())
        LoadSettings(settings);
    else
        LoadSettingsFrom(settings, options.ini);

    BatchView view(stdout, isatty(STDOUT_FILENO) == 1);
    SetMessageBoxHandler([&view](std::string_view text, std::string_view caption) { view.Message(text, caption); });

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
        return kExitFile;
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
    return ExitFor(seq.LastError());
}
