#include "station.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "command_line.h"
#include "display_width.h"
#include "events.h"
#include "portmap.h"
#include "probe.h"
#include "process.h"
#include "records.h"
#include "serial_ports.h"
#include "settings.h"
#include "terminal_size.h"

namespace {
using Clock = std::chrono::steady_clock;

constexpr int kExitUsage = 2;
constexpr int kExitConnect = 5;
constexpr int kExitProgrammer = 6;
constexpr int kFirstFreePort = 11;  // above the default table's COM1..COM10
constexpr int kSettleMs = 300;      // a new device node's link and rights are set just after it appears
constexpr int kReapCheckMs = 500;   // how often a child whose output stays open is looked at

struct StationOptions {
    std::vector<std::string> ports; // numbers as given, or "auto"
    std::vector<std::string> devices;
    std::vector<std::string> deviceDirs;
    bool all = false, watch = false, json = false;
    std::string log, ini;
    bool flashPass = true, eepromPass = true;
    std::vector<std::string> passThrough; // given to every child
};

// The station's view of the command line, checked whole before the station started.
StationOptions OptionsFrom(const CommandLine& line) {
    StationOptions o;
    if (line.autoPort)
        o.ports.push_back("auto");
    for (const int port : line.ports)
        o.ports.push_back(std::to_string(port));
    o.devices = line.devices;
    o.deviceDirs = line.deviceDirs;
    o.all = line.all;
    o.watch = line.watch;
    o.json = line.json;
    o.log = line.log;
    o.ini = line.ini;
    o.flashPass = line.pass != Pass::EepromOnly;
    o.eepromPass = line.pass != Pass::FlashOnly;
    o.passThrough = ChildOptions(line);
    return o;
}

std::string SelfPath() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("kzbwriter") : self.string();
}

std::string Canonical(const std::string& path) {
    std::error_code ec;
    const auto real = std::filesystem::canonical(path, ec);
    return ec ? path : real.string();
}

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

struct Board {
    int port = 0; // 0: the settings file's port
    BoardOutcome outcome;
    pid_t pid = -1;
    int fd = -1;
    std::string partial;
    std::string resultFile;
    Clock::time_point start, stageStart;
    std::string stage;
    int percent = 0;
    bool running = false;
};

// Probes that run on their own threads while the loop goes on (watch mode).
class ProbeQueue {
public:
    ProbeQueue() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            wake_[0] = fds[0];
            wake_[1] = fds[1];
        }
    }
    ~ProbeQueue() {
        for (auto& t : threads_)
            t.join();
        close(wake_[0]);
        close(wake_[1]);
    }
    void Start(const std::string& device) {
        ++pending_;
        threads_.emplace_back([this, device] {
            std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
            ProbeResult r = ProbeDevice(device);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                done_.push_back(std::move(r));
            }
            const char byte = 1;
            (void)!write(wake_[1], &byte, 1);
        });
    }
    int Fd() const { return wake_[0]; }
    int Pending() const { return pending_; }
    std::vector<ProbeResult> Take() {
        char sink[64];
        while (read(wake_[0], sink, sizeof sink) > 0) {
        }
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<ProbeResult> out(done_.begin(), done_.end());
        done_.clear();
        pending_ -= static_cast<int>(out.size());
        return out;
    }

private:
    int wake_[2] = {-1, -1};
    int pending_ = 0;
    std::mutex mutex_;
    std::deque<ProbeResult> done_;
    std::vector<std::thread> threads_;
};

class Station {
public:
    Station(const StationOptions& o, int argc, char** argv) : o_(o) {
        out_ = o.json ? stderr : stdout;
        terminal_ = isatty(fileno(out_)) == 1;
        for (int i = 1; i < argc; ++i)
            facts_.options += (i > 1 ? " " : "") + std::string(argv[i]);
        char dir[] = "/tmp/kzbwriter-station-XXXXXX";
        if (mkdtemp(dir) != nullptr)
            scratch_ = dir;
    }
    ~Station() {
        std::error_code ec;
        if (!scratch_.empty())
            std::filesystem::remove_all(scratch_, ec);
    }

    int Run();

private:
    void LoadFacts();
    int PortFor(const std::string& device);
    void FillUsb(BoardOutcome& b);
    void Launch(int port, const std::string& device);
    void OnOutput(Board& b);
    void OnLine(Board& b, const std::string& line);
    void Finish(Board& b);
    void EndStage(Board& b);
    void Print(const std::string& line);
    // A message in the batch mode's one style, on standard error.
    void Message(const char* caption, const char* text);
    void DrawStatus();
    void ClearStatus();
    void OnSignal(int sig);
    int RunAuto();
    int Loop();
    int Running() const;

    const StationOptions& o_;
    FILE* out_;
    bool terminal_ = false;
    int statusLines_ = 0;
    std::string scratch_;
    RunFacts facts_;
    std::vector<std::unique_ptr<Board>> boards_;
    std::vector<SerialPortInfo> usb_;
    int signal_ = 0;          // the signal passed on to the writes
    bool stopping_ = false;   // watch: no new writes
    int sigFd_ = -1;
    std::unique_ptr<DirWatch> watch_;
    ProbeQueue probes_;
    std::set<std::string> present_; // watch: devices seen since they appeared
    int nextResult_ = 0;
    int defaultPort_ = 1;
};

void Station::LoadFacts() {
    WriterSettings settings;
    if (o_.ini.empty())
        LoadSettings(settings);
    else
        LoadSettingsFrom(settings, o_.ini);
    defaultPort_ = settings.PORT;
    facts_.flashFile = std::filesystem::absolute(settings.FLUSH_FILE).string();
    facts_.eepromFile = std::filesystem::absolute(settings.EEPROM_FILE).string();
    facts_.flashSha256 = FileSha256(settings.FLUSH_FILE);
    facts_.eepromSha256 = FileSha256(settings.EEPROM_FILE);
    usb_ = ListSerialPorts();
}

// The COM number the port map gives the device, else a free one, so that every line
// can carry a name the user knows from the window.
int Station::PortFor(const std::string& device) {
    const std::string real = Canonical(device);
    std::set<int> used;
    for (const auto& b : boards_)
        if (b->running)
            used.insert(b->port);
    for (int n = 1; n <= 127; ++n) {
        const std::string mapped = CurrentPortMap().DevicePath(n);
        if (!mapped.empty() && (mapped == device || Canonical(mapped) == real) && !used.count(n))
            return n;
    }
    for (int n = kFirstFreePort; n <= 127; ++n)
        if (!used.count(n) && !CurrentPortMap().Overrides().count(n))
            return n;
    return 127;
}

void Station::FillUsb(BoardOutcome& b) {
    const std::string real = Canonical(b.device);
    for (const SerialPortInfo& info : usb_)
        if (info.usb && Canonical(info.device) == real) {
            b.vendorId = info.vendorId;
            b.productId = info.productId;
            b.vendor = info.vendor;
            b.product = info.product;
            b.serial = info.serial;
        }
}

void Station::Launch(int port, const std::string& device) {
    auto board = std::make_unique<Board>();
    Board& b = *board;
    boards_.push_back(std::move(board));
    b.port = port;
    b.outcome.port = "COM" + std::to_string(port > 0 ? port : defaultPort_);
    b.outcome.device = device.empty() ? CurrentPortMap().DevicePath(port > 0 ? port : defaultPort_) : device;
    b.outcome.startedAt = NowIso8601();
    FillUsb(b.outcome);
    b.resultFile = scratch_ + "/result-" + std::to_string(nextResult_++);
    b.start = b.stageStart = Clock::now();

    std::vector<std::string> args{SelfPath(), "--batch"};
    args.insert(args.end(), o_.passThrough.begin(), o_.passThrough.end());
    if (port > 0)
        args.push_back("--port=" + std::to_string(port));
    if (!device.empty())
        args.push_back("--device=" + device);
    args.push_back("--result-file=" + b.resultFile);

    OutputPipe pipe;
    int rc = CreateOutputPipe(pipe);
    if (rc == 0) {
        rc = StartProgram(args, pipe.writeFd, true, b.pid);
        CloseFd(pipe.writeFd);
    }
    if (rc != 0) {
        CloseFd(pipe.readFd);
        b.outcome.exitStatus = kExitProgrammer;
        b.outcome.result = std::string("kzbwriter cannot be started: ") + std::strerror(rc);
        Print("[" + b.outcome.port + "] " + b.outcome.result);
        Finish(b);
        return;
    }
    fcntl(pipe.readFd, F_SETFL, fcntl(pipe.readFd, F_GETFL) | O_NONBLOCK);
    b.fd = pipe.readFd;
    b.running = true;
    // A signal that came while this write started reaches it too.
    if (signal_ != 0)
        kill(-b.pid, signal_);
    DrawStatus();
}

void Station::ClearStatus() {
    if (terminal_ && statusLines_ > 0)
        std::fprintf(out_, "\033[%dA\033[J", statusLines_);
    statusLines_ = 0;
}

// On a terminal, one line per running board under everything printed so far.
void Station::DrawStatus() {
    if (!terminal_)
        return;
    ClearStatus();
    for (const auto& b : boards_) {
        if (!b->running)
            continue;
        // A line that wrapped would take two rows, and the next redraw would clear one.
        const std::string line = "[" + b->outcome.port + "] " + b->stage + " " + std::to_string(b->percent) + "%";
        const int columns = TerminalColumns(fileno(out_));
        std::fprintf(out_, "%s\n", (columns > 1 ? FitToWidth(line, columns - 1) : line).c_str());
        ++statusLines_;
    }
    std::fflush(out_);
}

void Station::Print(const std::string& line) {
    ClearStatus();
    std::fprintf(out_, "%s\n", line.c_str());
    DrawStatus();
    std::fflush(out_);
}

void Station::Message(const char* caption, const char* text) {
    ClearStatus();
    std::fflush(out_);
    std::fprintf(stderr, "kzbwriter: %s: %s\n", caption, text);
    std::fflush(stderr);
    DrawStatus();
}

void Station::EndStage(Board& b) {
    const auto now = Clock::now();
    if (!b.stage.empty())
        b.outcome.stages.emplace_back(b.stage, std::chrono::duration<double>(now - b.stageStart).count());
    b.stageStart = now;
}

void Station::OnLine(Board& b, const std::string& line) {
    b.outcome.output += line + "\n";
    if (StartsWith(line, "stage: ")) {
        EndStage(b);
        b.stage = line.substr(7);
    } else if (StartsWith(line, "progress: ")) {
        b.percent = std::atoi(line.c_str() + 10);
    } else if (int n = 0; b.port == 0 && std::sscanf(line.c_str(), "COM%d = ", &n) == 1) {
        // The write chose its port from the settings file: take its word for it.
        b.outcome.port = "COM" + std::to_string(n);
        const size_t eq = line.find(" = ");
        if (eq != std::string::npos)
            b.outcome.device = line.substr(eq + 3);
        FillUsb(b.outcome);
    }
    const bool status = StartsWith(line, "stage: ") || StartsWith(line, "progress: ");
    if (terminal_ && status)
        DrawStatus();
    else
        Print("[" + b.outcome.port + "] " + line);
}

void Station::OnOutput(Board& b) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(b.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got <= 0) {
            if (!b.partial.empty())
                OnLine(b, b.partial);
            b.partial.clear();
            CloseFd(b.fd);
            return;
        }
        b.partial.append(buffer, static_cast<size_t>(got));
        for (size_t nl; (nl = b.partial.find('\n')) != std::string::npos;) {
            std::string line = b.partial.substr(0, nl);
            b.partial.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            OnLine(b, line);
        }
    }
}

// The child's own account: "caption=..." and "text=..." of its last message.
void ReadResultFile(const std::string& path, std::string& result) {
    std::ifstream in(path);
    std::string line, caption, text;
    while (std::getline(in, line)) {
        if (StartsWith(line, "caption="))
            caption = line.substr(8);
        else if (StartsWith(line, "text="))
            text = line.substr(5);
    }
    if (!text.empty())
        result = caption.empty() ? text : caption + ": " + text;
}

void Station::Finish(Board& b) {
    b.running = false;
    EndStage(b);
    b.outcome.seconds = std::chrono::duration<double>(Clock::now() - b.start).count();
    if (b.outcome.result.empty())
        ReadResultFile(b.resultFile, b.outcome.result);
    if (b.outcome.result.empty())
        b.outcome.result = b.outcome.exitStatus > 128
                               ? "stopped by signal " + std::to_string(b.outcome.exitStatus - 128)
                               : "ended with no message";
    const std::string& out = b.outcome.output;
    const bool flashOk = !o_.flashPass || out.find("bytes of flash verified") != std::string::npos;
    const bool eepromOk = !o_.eepromPass || out.find("bytes of eeprom verified") != std::string::npos;
    b.outcome.verified = b.outcome.exitStatus == 0 && flashOk && eepromOk;
    if (o_.watch) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", b.outcome.seconds);
        Print("[" + b.outcome.port + "] " + b.outcome.device + ": " + b.outcome.result + " (exit " +
              std::to_string(b.outcome.exitStatus) + ", " + seconds + " s)");
    } else {
        DrawStatus();
    }
    if (!o_.log.empty())
        if (const int rc = AppendRecord(o_.log, LogRecord(b.outcome, facts_)); rc != 0)
            Print("kzbwriter: cannot write to " + o_.log + ": " + std::strerror(rc));
}

int Station::Running() const {
    return static_cast<int>(std::count_if(boards_.begin(), boards_.end(), [](const auto& b) { return b->running; }));
}

void Station::OnSignal(int sig) {
    if (o_.watch && !stopping_ && sig == SIGINT) {
        // The first Ctrl-C ends the watch after the writes in progress.
        stopping_ = true;
        watch_.reset();
        Print("kzbwriter: stopping after " + std::to_string(Running()) +
              " write(s) in progress; press Ctrl-C again to stop them");
        return;
    }
    stopping_ = true;
    signal_ = sig;
    for (const auto& b : boards_)
        if (b->running)
            kill(-b->pid, sig);
}

int Station::Loop() {
    auto lastReapCheck = Clock::now();
    for (;;) {
        const bool more = o_.watch ? !stopping_ : false;
        if (!more && Running() == 0 && probes_.Pending() == 0)
            break;
        std::vector<pollfd> fds;
        fds.push_back({sigFd_, POLLIN, 0});
        fds.push_back({probes_.Fd(), POLLIN, 0});
        fds.push_back({watch_ ? watch_->Fd() : -1, POLLIN, 0});
        std::vector<Board*> polled;
        for (const auto& b : boards_)
            if (b->fd >= 0) {
                fds.push_back({b->fd, POLLIN, 0});
                polled.push_back(b.get());
            }
        const int ready = poll(fds.data(), fds.size(), kReapCheckMs);
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents != 0)
            if (const int sig = TakeSignal(sigFd_); sig != 0)
                OnSignal(sig);
        if (watch_ && fds[2].revents != 0) {
            for (const DirEvent& e : watch_->Take()) {
                const bool tty = !StartsWith(e.path, "/dev/") || StartsWith(e.path, "/dev/ttyUSB") ||
                                 StartsWith(e.path, "/dev/ttyACM");
                if (!tty)
                    continue;
                if (!e.appeared) {
                    present_.erase(e.path);
                } else if (present_.insert(e.path).second && !stopping_) {
                    usb_ = ListSerialPorts();
                    probes_.Start(e.path);
                }
            }
        }
        if (fds[1].revents != 0)
            for (const ProbeResult& r : probes_.Take()) {
                if (!Answered(r) || stopping_) {
                    Print(r.device + ": " + Describe(r) + (Answered(r) ? ", not written (stopping)" : ""));
                    continue;
                }
                Print(r.device + ": " + Describe(r));
                Launch(PortFor(r.device), r.device);
            }
        for (size_t i = 0; i < polled.size(); ++i)
            if (fds[3 + i].revents != 0)
                OnOutput(*polled[i]);
        // A write ends when its output closes; its status is then collected. A child
        // that ended while something else kept the pipe open is caught here as well.
        const bool check = Clock::now() - lastReapCheck > std::chrono::milliseconds(kReapCheckMs);
        if (check)
            lastReapCheck = Clock::now();
        for (const auto& b : boards_) {
            if (!b->running)
                continue;
            int code = 0;
            if (b->fd < 0) {
                b->outcome.exitStatus = WaitForExit(b->pid);
                Finish(*b);
            } else if (check && ChildEnded(b->pid, code)) {
                OnOutput(*b);
                CloseFd(b->fd);
                b->outcome.exitStatus = code;
                Finish(*b);
            }
        }
    }
    int status = 0;
    for (const auto& b : boards_)
        status = std::max(status, b->outcome.exitStatus);
    return signal_ != 0 ? 128 + signal_ : status;
}

int Station::RunAuto() {
    const std::vector<std::string> devices = CandidateDevices(o_.deviceDirs);
    Print("probing " + std::to_string(devices.size()) + " serial device(s)");
    const std::vector<ProbeResult> results = ProbeDevices(devices);
    std::vector<std::string> found;
    for (const ProbeResult& r : results) {
        Print(r.device + ": " + Describe(r));
        if (Answered(r))
            found.push_back(r.device);
    }
    if (found.empty()) {
        Message("Error!!", "Connect Error!!");
        Print(devices.empty() ? "no serial device found" : "no KZB board answered on the devices tried above");
        return kExitConnect;
    }
    if (found.size() > 1 && !o_.all) {
        Print(std::to_string(found.size()) +
              " boards answer; choose one with --port or --device, or write them all with --all");
        return kExitUsage;
    }
    for (const std::string& device : found)
        Launch(PortFor(device), device);
    return -1;
}

int Station::Run() {
    LoadFacts();
    sigFd_ = OpenSignalEvents();
    int status = -1;
    const bool autoPort = !o_.ports.empty() && o_.ports.front() == "auto";
    if (o_.watch) {
        watch_ = std::make_unique<DirWatch>();
        watch_->Add("/dev");
        for (const std::string& dir : o_.deviceDirs)
            if (const int rc = watch_->Add(dir); rc != 0) {
                std::fprintf(stderr, "kzbwriter: cannot watch %s: %s\n", dir.c_str(), std::strerror(rc));
                CloseSignalEvents(sigFd_);
                return kExitUsage;
            }
        Print("watching for new serial devices; Ctrl-C ends");
    } else if (autoPort) {
        status = RunAuto();
    } else if (o_.ports.empty() && o_.devices.empty()) {
        Launch(0, "");
    } else {
        const size_t n = std::max(o_.ports.size(), o_.devices.size());
        for (size_t i = 0; i < n; ++i) {
            const std::string device = i < o_.devices.size() ? o_.devices[i] : "";
            const int port = i < o_.ports.size() ? std::atoi(o_.ports[i].c_str()) : PortFor(device);
            Launch(port, device);
        }
    }
    if (status < 0)
        status = Loop();
    CloseSignalEvents(sigFd_);

    std::vector<BoardOutcome> outcomes;
    for (const auto& b : boards_)
        outcomes.push_back(b->outcome);
    if (!outcomes.empty()) {
        ClearStatus();
        PrintSummary(out_, outcomes);
    }
    if (o_.json) {
        std::printf("%s\n", JsonSummary(outcomes, facts_, status).c_str());
        std::fflush(stdout);
    }
    return status;
}
} // namespace

int RunStation(const CommandLine& line, int argc, char** argv) {
    const StationOptions options = OptionsFrom(line);
    Station station(options, argc, argv);
    return station.Run();
}

void BoardResult::Message(std::string_view text, std::string_view caption) {
    caption_ = caption;
    text_ = text;
}

int BoardResult::Exit(int code) {
    if (path_.empty())
        return code;
    // One line per field: a message never holds a line end.
    auto oneLine = [](std::string s) {
        std::replace(s.begin(), s.end(), '\n', ' ');
        return s;
    };
    std::ofstream out(path_, std::ios::trunc);
    out << "exit=" << code << "\ncaption=" << oneLine(caption_) << "\ntext=" << oneLine(text_) << "\n";
    return code;
}
