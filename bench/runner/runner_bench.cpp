// Cost of the programmer runner per byte of output, with the log view and bar
// updates included. The view here keeps its text in a std::string, so the figures
// are the runner's own work plus a cheap view; a real widget's layout and paint
// come on top of them, once per update counted below.
#include "runner.h"

#include "controls.h"
#include "process.h"
#include "script_dir.h"
#include "window_run_view.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

class StringLogView : public LogView {
public:
    void Enable(bool) override {}
    bool IsEnabled() const override { return true; }
    void SetFocus() override {}
    void SetText(std::string_view text) override {
        text_.assign(text);
        ++updates;
        bytesIn += text.size();
    }
    void Append(std::string_view more) override {
        text_.append(more);
        ++updates;
        bytesIn += more.size();
    }
    void ScrollToEnd() override {}
    void RepaintNow() override { ++repaints; }

    size_t updates = 0, bytesIn = 0, repaints = 0;

private:
    std::string text_;
};

class CountingBar : public ProgressBar {
public:
    void Enable(bool) override {}
    bool IsEnabled() const override { return true; }
    void SetFocus() override {}
    void SetRange(int, int) override {}
    void SetPos(int pos) override {
        pos_ = pos;
        ++sets;
    }
    int Pos() const override { return pos_; }
    void RepaintNow() override {}

    size_t sets = 0;

private:
    int pos_ = 0;
};

// Shell-quoted for printf: ' and % and \ escaped, newline as \n.
std::string PrintfArg(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else if (c == '%')
            out += "%%";
        else if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "'";
}

std::string Row(const char* word, int marks, const char* tail) {
    return std::string(word) + " | " + std::string(marks, '#') + " | 100% " + tail + "\n";
}

// A log shaped like a programmer's: lines written one at a time, and the marks of
// the "Writing | " row each in its own write, as they come from a board being
// written. Returns the script body; out gets the bytes it prints.
std::string ProgrammerLikeScript(std::string& out) {
    std::vector<std::string> writes;
    auto line = [&](const std::string& s) { writes.push_back(s); };
    line("\nprogrammer: AVR device initialized and ready to accept instructions\n\n");
    line(Row("Reading", 50, "0.01s"));
    line("\nprogrammer: device signature = 0x1e9702 (probably m128)\n");
    line("programmer: erasing chip\n");
    line("programmer: reading input file \"firmware.hex\"\n");
    line("programmer: input file firmware.hex auto detected as Intel Hex\n");
    for (int i = 0; i < 40; ++i)
        line("programmer: section .text" + std::to_string(i) + " mapped, 1024 bytes at 0x" +
             std::to_string(1000 + i * 400) + " (info line for size)\n");
    line("programmer: writing flash (40960 bytes):\n\n");
    writes.push_back("Writing | ");
    for (int i = 0; i < 50; ++i)
        writes.push_back("#");
    writes.push_back(" | 100% 5.12s\n\n");
    line("programmer: 40960 bytes of flash written\n");
    line("programmer: verifying flash memory against firmware.hex:\n\n");
    line(Row("Reading", 50, "4.80s"));
    line("\nprogrammer: 40960 bytes of flash verified\n\nprogrammer done.  Thank you.\n\n");

    std::string body;
    for (const auto& w : writes) {
        out += w;
        body += "printf " + PrintfArg(w) + "\n";
    }
    return body;
}

// 100 KB in lines, each line its own write.
std::string LinesScript(std::string& out) {
    std::string body;
    for (int i = 0; out.size() < 100 * 1024; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "programmer: line %05d of a long log, as verbose output prints\n",
                      i);
        out += line;
        body += "printf " + PrintfArg(line) + "\n";
    }
    return body;
}

double CpuUs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures {
    double wallUs = 0; // median, child's own time included
    double cpuUs = 0;  // median CPU time of this process: the runner and the view
    StringLogView view;
    CountingBar bar;
};

Figures Measure(const std::string& command, int repeats) {
    Figures f;
    std::vector<double> walls, cpus;
    for (int i = 0; i < repeats; ++i) {
        RunLog log;
        Figures run;
        const double cpu0 = CpuUs();
        const auto start = Clock::now();
        WindowRunView drawn(run.view, run.bar); // as the window draws a run
        RunProgrammer(SplitCommandLine(command), log, drawn);
        walls.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        cpus.push_back(CpuUs() - cpu0);
        if (i == 0) {
            f.view = run.view;
            f.bar = run.bar;
        }
    }
    f.wallUs = Median(walls);
    f.cpuUs = Median(cpus);
    return f;
}

// What showing the whole text after every byte would cost the same string view:
// the work the chunked appends replace.
double WholeTextPerByteUs(const std::string& output, size_t& bytesIn) {
    StringLogView view;
    std::string text;
    const auto start = Clock::now();
    for (char c : output) {
        if (c == '\n')
            text += '\r';
        text += c;
        if (text.size() > static_cast<size_t>(kLogBufferSize - 1))
            text.erase(0, text.find('\n') + 1);
        view.SetText(text);
        view.ScrollToEnd();
        view.RepaintNow();
    }
    bytesIn = view.bytesIn;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}
} // namespace

int main() {
    ScriptDir dir;
    if (dir.Path().empty()) {
        std::fprintf(stderr, "no temporary directory\n");
        return 0;
    }
    std::string smallOut, linesOut;
    const std::string small = dir.WriteScript("small", ProgrammerLikeScript(smallOut));
    const std::string lines = dir.WriteScript("lines", LinesScript(linesOut));
    const std::string catFile = dir.WriteFile("big.txt", linesOut);
    const std::string cat = dir.WriteScript("cat", "exec cat '" + catFile + "'");
    const std::string empty = dir.WriteScript("empty", "exit 0");

    const Figures base = Measure(empty, 31);
    std::printf("empty script (start and wait): %.0f us wall, %.0f us CPU of ours\n\n", base.wallUs,
                base.cpuUs);
    std::printf("%-38s %7s %9s %8s %9s %7s %5s %10s %10s\n", "case", "bytes", "wall us", "CPU us", "CPU us/B",
                "updates", "bar", "view bytes", "1-byte us");

    const struct {
        const char* name;
        std::string command;
        const std::string& output;
        int repeats;
    } cases[] = {
        {"programmer-like log, marks one by one", small, smallOut, 31},
        {"100 KB, one write per line", lines, linesOut, 11},
        {"100 KB, cat (large writes)", cat, linesOut, 11},
    };
    for (const auto& c : cases) {
        const Figures f = Measure(c.command, c.repeats);
        const double cpuUs = std::max(0.0, f.cpuUs - base.cpuUs);
        size_t wholeBytes = 0;
        const double wholeUs = WholeTextPerByteUs(c.output, wholeBytes);
        std::printf("%-38s %7zu %9.0f %8.0f %9.4f %7zu %5zu %10zu %10.0f\n", c.name, c.output.size(),
                    f.wallUs, cpuUs, cpuUs / c.output.size(), f.view.updates, f.bar.sets, f.view.bytesIn,
                    wholeUs);
        std::printf(
            "%-38s showing the whole text after every byte: %zu view updates passing %zu bytes (%.0fx)\n", "",
            c.output.size(), wholeBytes,
            static_cast<double>(wholeBytes) / std::max<size_t>(f.view.bytesIn, 1));
    }
    std::printf(
        "\nCPU us/B: (CPU of ours - empty script's) / bytes printed, view and bar updates included.\n"
        "updates: view updates (each one relayout and paint in the window, on top of these figures);\n"
        "bar: bar positions set. 1-byte us: a string view given the whole text after every byte.\n");
    return 0;
}
