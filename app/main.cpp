#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

#include "batch.h"
#include "files.h"
#include "interrupt.h"
#include "language.h"
#include "port_list.h"
#include "runner.h"
#include "settings.h"
#include "start_path.h"
#include "string_table.h"
#ifdef KZB_HAVE_WINDOW
#include "kzbwriter_app.h"
#endif

namespace {
int Usage(const char* complaint, const char* arg) {
    std::fprintf(stderr, complaint, arg);
    std::fputc('\n', stderr);
    PrintUsage(stderr);
    return kExitUsage;
}

// --lang ja|en (or --lang=ja|en), in every mode: the language of the window and of
// the texts the write shows. Taken out of the command line here, so that the
// modes never see it. False, after the usage, for a missing or unknown language.
bool TakeLanguage(int& argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") { // operands only from here on
            while (i < argc)
                argv[kept++] = argv[i++];
            break;
        }
        std::string_view name;
        if (arg == "--lang" && i + 1 < argc)
            name = argv[++i];
        else if (arg.starts_with("--lang="))
            name = arg.substr(7);
        else if (arg == "--lang") {
            Usage("kzbwriter: option '%s' needs a language: ja or en", argv[i]);
            return false;
        } else {
            argv[kept++] = argv[i];
            continue;
        }
        const std::optional<Language> language = LanguageNamed(name);
        if (!language) {
            Usage("kzbwriter: --lang takes ja or en, not '%s'", std::string(name).c_str());
            return false;
        }
        SetLanguage(*language);
    }
    argv[kept] = nullptr;
    argc = kept;
    return true;
}

// A settings file named on the command line must be a regular file we can read;
// a FIFO is refused without waiting for a writer.
bool Readable(const std::string& file) {
    const FileOpen open = OpenRegularFile(file);
    if (!open.Ok()) {
        std::fprintf(stderr, "kzbwriter: %s: %s\n", file.c_str(), open.Reason().c_str());
        return false;
    }
    close(open.fd);
    return true;
}

// The window's command line (after --help and --version): --ini FILE and one PATH.
// Every other option belongs to the batch mode.
int StartWindow(int argc, char** argv) {
    std::string path, ini;
    bool operandsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!operandsOnly && arg == "--") {
            operandsOnly = true;
        } else if (!operandsOnly && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--ini" && i + 1 < argc)
                ini = argv[++i];
            else if (arg.starts_with("--ini="))
                ini = arg.substr(6);
            else if (arg == "--ini")
                return Usage("kzbwriter: option '%s' needs a settings file", argv[i]);
            else
                return Usage("kzbwriter: option '%s' is unknown or needs --batch", argv[i]);
        } else if (!path.empty()) {
            return Usage("kzbwriter: one PATH only: '%s' is one too many", argv[i]);
        } else {
            path = arg;
        }
    }
    if (!ini.empty()) {
        if (!Readable(ini))
            return kExitUsage;
        ini = MakeAbsolute(ini);
    }
    if (!path.empty() && !EnterStartPath(path))
        return kExitUsage;
    if (!ini.empty())
        UseSettingsFile(ini);
    if (StartedFromDesktop())
        NameFolderInImageError(true);
#ifdef KZB_HAVE_WINDOW
    return RunWindow(argc, argv);
#else
    std::fprintf(stderr, "kzbwriter: built without the window; --batch writes without one\n");
    return kExitNoDisplay;
#endif
}
} // namespace

int main(int argc, char** argv) {
    OpenMissingStandardStreams();
    if (!TakeLanguage(argc, argv))
        return kExitUsage;
    // --help and --version answer whatever else is on the line.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
            const std::string_view version = kVersionRecord.fileVersionText;
            std::printf("KZBWriter %.*s\n", static_cast<int>(version.size()), version.data());
            return kExitOk;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintBatchHelp();
            return kExitOk;
        }
    }
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--list-ports") == 0)
            return ListPorts(argc, argv);
    // The programmer runs in a process group of its own, out of reach of the
    // terminal's Ctrl-C: stopping it is our job.
    InstallStopHandlers();
    ApplyProgrammerLimitsFromEnvironment();
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--batch") == 0)
            return RunBatch(argc, argv);
    return StartWindow(argc, argv);
}
