#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "batch.h"
#include "command_line.h"
#include "dumpable.h"
#include "files.h"
#include "record_store.h"
#include "records_commands.h"
#include "run_setup.h"
#include "interrupt.h"
#include "environment.h"
#include "language.h"
#include "port_list.h"
#include "settings.h"
#include "start_path.h"
#include "string_table.h"
#include "text.h"
#ifdef KZB_HAVE_WINDOW
#include "kzbwriter_app.h"
#include "kzbwriter_dlg.h"
#include "window_records.h"
#endif

namespace {
// The window: PATH and --ini were checked with the rest of the command line.
int StartWindow(const CommandLine& line, int argc, char** argv) {
    const Result<std::string> pathFile = EnterStartPath(line.path);
    if (!pathFile) {
        std::fprintf(stderr, "kzbwriter: %s\n", pathFile.Reason().c_str());
        return kExitUsage;
    }
    if (StartedFromDesktop())
        NameFolderInImageError(true);
#ifdef KZB_HAVE_WINDOW
    UseRecordsInWindow(RecordsChoiceOf(line));
    return RunWindow(argc, argv, {SettingsChoiceOf(line, *pathFile), line.changedOnly});
#else
    (void)argc;
    (void)argv;
    (void)pathFile;
    std::fprintf(stderr, "kzbwriter: built without the window; --batch writes without one\n");
    return kExitNoDisplay;
#endif
}
} // namespace

int main(int argc, char** argv) {
    OpenMissingStandardStreams();
    // The whole command line is checked before anything is opened, watched or written.
    const ParsedLine parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.line) {
        std::fprintf(stderr, "%s\n", EscapeControls(parsed.line.Reason()).c_str()); // it may name a file
        if (parsed.showUsage)
            std::fprintf(stderr, "%sTry 'kzbwriter --help' for more information.\n", UsageText().c_str());
        return kExitUsage;
    }
    CommandLine line = *parsed.line;
    // The records' location, a server's URI with its password perhaps, is held by
    // this process alone: programs it starts (avrdude) do not get it, and a
    // station gives it to its boards' writes as KZB_RECORDS.
    if (const std::string env = TakeEnvironment("KZB_RECORDS"); !line.records && !env.empty())
        line.records = env;
    if (!line.noRecords && line.records && IsServerLocation(*line.records))
        ForbidDumps(); // no core file or other process of the user's may show the password
    // Records that another user may change could be forged, and their serial
    // counter set back: refused before any board is touched.
    const bool keeps = line.mode == Mode::Window || line.mode == Mode::Batch || line.mode == Mode::Station ||
                       line.mode == Mode::RecordsSync;
    if (keeps && !line.noRecords)
        if (const Result<void> trusted = CheckRecordsLocation(ChooseRecordsLocation(line.records)); !trusted) {
            std::fprintf(stderr, "kzbwriter: %s\n", EscapeControls(trusted.Reason()).c_str());
            return kExitUsage;
        }
    switch (line.mode) {
    case Mode::Help:
        std::fputs(HelpText().c_str(), stdout);
        return kExitOk;
    case Mode::Version: {
        const std::string_view version = kVersionRecord.fileVersionText;
        std::printf("KZBWriter %.*s\n", static_cast<int>(version.size()), version.data());
        return kExitOk;
    }
    case Mode::ListPorts:
        return ListPorts(line);
    case Mode::RecordsSync:
        return RunRecordsSync(line);
    case Mode::RecordsExport:
        return RunRecordsExport(line);
    case Mode::Window:
    case Mode::Batch:
    case Mode::Station:
        break;
    }
    if (const auto language = LanguageNamed(line.lang))
        SetLanguage(*language);
    // The programmer runs in a process group of its own, out of reach of the
    // terminal's Ctrl-C: stopping it is our job.
    InstallStopHandlers();
    if (line.mode == Mode::Window)
        return StartWindow(line, argc, argv);
    return RunBatch(line, argc, argv);
}
