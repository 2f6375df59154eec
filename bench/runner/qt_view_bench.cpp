// The runner with the window's own log view and detail bar (Qt widgets, offscreen
// unless a display is set): what a byte of avrdude output costs on screen.
#include <QApplication>
#include <QPlainTextEdit>
#include <QProgressBar>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "qt_controls.h"
#include "qt_log_view.h"
#include "runner.h"
#include "script_dir.h"
#include "window_run_view.h"

namespace {
// A run drawn as the window draws it, each change painted at once: what the
// window's event loop paints later, counted here.
class PaintedAtOnce : public WindowRunView {
public:
    PaintedAtOnce(QtLogView& log, QtProgressBar& bar) : WindowRunView(log, bar), log_(log), bar_(bar) {}
    void Begin(int steps) override {
        WindowRunView::Begin(steps);
        log_.RepaintNow();
        bar_.RepaintNow();
    }
    void Advance(int position) override {
        WindowRunView::Advance(position);
        bar_.RepaintNow();
    }
    void Log(std::string_view text, LogChange change) override {
        WindowRunView::Log(text, change);
        log_.RepaintNow();
    }

private:
    QtLogView& log_;
    QtProgressBar& bar_;
};

double CpuUs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// An avrdude-like log: some lines, then a row of 50 marks printed one by one. The
// script's body; output gets the bytes it prints.
std::string ProgrammerLike(int lines, std::string& output) {
    std::string body;
    output.clear();
    char line[80];
    for (int i = 0; i < lines; ++i) {
        std::snprintf(line, sizeof line, "avrdude: line %04d of the run, as avrdude prints them", i);
        body += std::string("printf '") + line + "\\n'\n";
        output += std::string(line) + "\n";
    }
    body += "printf 'Writing | '\nfor i in $(seq 50); do printf '#'; done\nprintf ' | 100%% 0.10s\\n\\n'\n";
    body += "printf 'avrdude done.  Thank you.'\n";
    output += "Writing | " + std::string(50, '#') + " | 100% 0.10s\n\navrdude done.  Thank you.";
    return body;
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QPlainTextEdit edit;
    edit.setReadOnly(true);
    edit.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit.resize(520, 70);
    QProgressBar bar;
    edit.show();
    bar.show();
    QtLogView log;
    log.Attach(&edit);
    QtProgressBar detail;
    detail.Attach(&bar);

    ScriptDir dir;
    const struct {
        const char* name;
        int lines;
    } cases[] = {{"about 4 KB (one avrdude pass)", 60}, {"about 100 KB", 1600}};
    std::printf("%-32s %8s %10s %10s\n", "runner + Qt view, offscreen", "bytes", "CPU us", "CPU us/B");
    for (const auto& c : cases) {
        std::string output;
        const std::string script = dir.WriteScript("p", ProgrammerLike(c.lines, output));
        RunLog run;
        const double cpu0 = CpuUs();
        PaintedAtOnce drawn(log, detail);
        RunProgrammer({script}, run, drawn);
        const double cpu = CpuUs() - cpu0;
        std::printf("%-32s %8zu %10.0f %10.2f\n", c.name, output.size(), cpu,
                    cpu / static_cast<double>(output.size()));
    }
    std::printf("CPU us includes starting the shell script (about 1 ms); the view keeps at most 4095 bytes.\n");
    return 0;
}
