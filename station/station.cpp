#include "station.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "board_write.h"
#include "command_line.h"
#include "directories.h"
#include "environment.h"
#include "events.h"
#include "exit_status.h"
#include "portmap.h"
#include "present_devices.h"
#include "probe.h"
#include "probe_queue.h"
#include "protocol.h"
#include "record_store.h"
#include "records.h"
#include "serial_ports.h"
#include "station_options.h"
#include "status_view.h"
#include "string_table.h"
#include "text.h"
#include "write_events.h"
#include "export.h"
#include "keep_record.h"
#include "result_codes.h"
#include "serial_number.h"
#include "timestamps.h"

namespace {
using Clock = std::chrono::steady_clock;

constexpr int kFirstFreePort = 11; // above the default table's COM1..COM10
constexpr int kReapCheckMs = 500;  // how often a child whose output stays open is looked at

std::string SelfPath() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("kzbwriter") : self.string();
}

bool StartsWith(const std::string& s, std::string_view prefix) {
    return s.rfind(prefix, 0) == 0;
}

class Station {
public:
    // With --json or --events the standard output is for scripts; lines for people go
    // to the error stream.
    Station(const StationOptions& o, const PortMap& ports, int argc, char** argv)
        : o_(o), ports_(ports), view_(o.json || o.events ? stderr : stdout) {
        if (o.events)
            events_.emplace(stdout);
        // A password in --records stays out of the log.
        for (int i = 1; i < argc; ++i)
            facts_.options += (i > 1 ? " " : "") + HidePassword(argv[i]);
        scratch_ = MakeScratchFolder("kzbwriter-station");
    }
    ~Station() {
        std::error_code ec;
        if (!scratch_.empty())
            std::filesystem::remove_all(scratch_, ec);
    }

    int Run();

private:
    int PortFor(const std::string& device);
    void Launch(int port, const std::string& device);
    void OnLine(BoardWrite& b, const std::string& line);
    void Finish(BoardWrite& b, int exitStatus);
    void ShowStatus();
    void OnSignal(int sig);
    void OnDirEvents();
    // The run's exit status when no board answered as it must; nothing once the
    // writes are launched.
    std::optional<int> RunAuto();
    int Loop();
    int Running() const;

    const StationOptions& o_;
    const PortMap& ports_;
    StationView view_;
    std::string scratch_;
    RunFacts facts_;
    std::vector<std::unique_ptr<BoardWrite>> boards_;
    std::vector<SerialPortInfo> usb_;
    int signal_ = 0;        // the signal passed on to the writes
    bool stopping_ = false; // watch: no new writes
    bool recordLost_ = false;
    int sigFd_ = -1;
    std::unique_ptr<DirWatch> watch_;
    ProbeQueue probes_;
    PresentDevices present_; // watch: devices plugged in since the start
    int nextResult_ = 0;
    std::optional<WriteEvents> events_;
};

// The COM number the port map gives the device, else a free one, so that every line
// can carry a name the user knows from the window.
int Station::PortFor(const std::string& device) {
    const auto id = IdentityOf(device);
    std::set<int> used;
    for (const auto& b : boards_)
        if (b->running)
            used.insert(b->port);
    for (int n = 1; n <= 127 && id; ++n) {
        const std::string mapped = ports_.DevicePath(n);
        if (!mapped.empty() && IdentityOf(mapped) == id && !used.count(n))
            return n;
    }
    for (int n = kFirstFreePort; n <= 127; ++n)
        if (!used.count(n) && !ports_.Overrides().count(n))
            return n;
    return 127;
}

void Station::Launch(int port, const std::string& device) {
    auto board = std::make_unique<BoardWrite>();
    BoardWrite& b = *board;
    boards_.push_back(std::move(board));
    b.port = port;
    WriteFacts& facts = b.outcome.facts;
    facts.port = port; // until the write names its port, a board on the settings file's port is "COM?"
    facts.device = device;
    facts.recordId = NewUuid();
    facts.startedAt = NowIso8601Ms();
    b.outcome.startedAt = NowIso8601();
    // Now, while the adapter is surely plugged in.
    facts.usb = UsbNamesIn(device, usb_);
    b.resultFile = scratch_ + "/result-" + std::to_string(nextResult_++);
    b.start = b.stageStart = std::chrono::steady_clock::now();
    if (events_ && port > 0)
        events_->Started(b.outcome.Port(), device);

    if (const Result<void> started =
            b.child.Start(ChildArguments(SelfPath(), o_, port, device, b.resultFile, facts.recordId));
        !started) {
        b.outcome.result = "kzbwriter cannot be started: " + started.Reason();
        view_.Print("[" + b.outcome.Port() + "] " + b.outcome.result);
        Finish(b, kExitProgrammer);
        return;
    }
    b.running = true;
    // A signal that came while this write started reaches it too.
    if (signal_ != 0)
        b.child.Signal(signal_);
    ShowStatus();
}

// On a terminal, one line per running board.
void Station::ShowStatus() {
    std::vector<std::string> lines;
    for (const auto& b : boards_)
        if (b->running)
            lines.push_back("[" + b->outcome.Port() + "] " + b->stage + " " + std::to_string(b->percent) + "%");
    view_.SetStatus(std::move(lines));
}

void Station::OnLine(BoardWrite& b, const std::string& line) {
    const BoardWrite::Line kind = b.Take(line);
    if (events_ && kind == BoardWrite::Line::Stage)
        events_->Stage(b.outcome.Port(), b.stage);
    else if (events_ && kind == BoardWrite::Line::Restart)
        events_->Stage(b.outcome.Port(), std::string(LoadUiText(UiText::StageIdle)));
    else if (events_ && kind == BoardWrite::Line::Progress)
        events_->Progress(b.outcome.Port(), b.percent);
    else if (events_ && kind == BoardWrite::Line::Port)
        events_->Started(b.outcome.Port(), b.outcome.facts.device);
    const bool status = kind == BoardWrite::Line::Stage || kind == BoardWrite::Line::Restart ||
                        kind == BoardWrite::Line::Progress;
    if (view_.Terminal() && status)
        ShowStatus();
    else
        view_.Print("[" + b.outcome.Port() + "] " + line);
}

// The record tells what the write itself reports it wrote: its port, device,
// images and their SHA-256, and whether avrdude verified it.
void Station::Finish(BoardWrite& b, int exitStatus) {
    BoardOutcome& out = b.outcome;
    // The write keeps its own record; the station passes it on and adds none. Only
    // for a write that ended before it reported one (stopped by a signal, or not
    // started at all) the station keeps what it knows, so that no write goes
    // unrecorded. Under the id it gave the write: a write stopped after keeping
    // its record and before reporting it keeps its own row, not a second one.
    if (!b.End(exitStatus)) {
        WriteRecord r = RecordOfWrite(out.facts);
        out.facts.recordKept = KeptOf(KeepRecord(o_.records, r));
        out.facts.record = RecordJson(r);
    }
    if (events_)
        events_->ResultJson(out.Port(), out.facts.record, out.facts.recordKept);
    if (out.facts.usb.vendorId < 0) // the device the write chose itself
        out.facts.usb = UsbNamesIn(out.facts.device, usb_);
    if (out.result.empty())
        out.result = exitStatus > 128 ? "stopped by signal " + std::to_string(exitStatus - 128) : "ended with no message";
    if (o_.watch) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", out.seconds);
        view_.Print("[" + out.Port() + "] " + EscapeControls(out.facts.device) + ": " + EscapeControls(out.result) + " (exit " +
                    std::to_string(exitStatus) + ", " + seconds + " s)");
    } else {
        ShowStatus();
    }
    if (!o_.log.empty())
        if (const Result<void> appended = AppendRecord(o_.log, LogRecord(out, facts_)); !appended) {
            recordLost_ = true;
            view_.Error("cannot write the record of " + out.Port() + " to " + EscapeControls(o_.log) + ": " +
                        appended.Reason());
        }
}

int Station::Running() const {
    return static_cast<int>(std::count_if(boards_.begin(), boards_.end(), [](const auto& b) { return b->running; }));
}

void Station::OnSignal(int sig) {
    if (o_.watch && !stopping_ && sig == SIGINT) {
        // The first Ctrl-C ends the watch after the writes in progress.
        stopping_ = true;
        watch_.reset();
        view_.Print("kzbwriter: stopping after " + std::to_string(Running()) +
                    " write(s) in progress; press Ctrl-C again to stop them");
        return;
    }
    stopping_ = true;
    signal_ = sig;
    for (const auto& b : boards_)
        if (b->running)
            b->child.Signal(sig);
}

// A device that appears under a name not seen before is probed; another name of a
// device already plugged in (being written or not) is passed over without a word.
void Station::OnDirEvents() {
    for (const DirEvent& e : watch_->Take()) {
        const bool tty = !StartsWith(e.path, "/dev/") || StartsWith(e.path, "/dev/ttyUSB") ||
                         StartsWith(e.path, "/dev/ttyACM");
        if (!tty)
            continue;
        if (!e.appeared) {
            present_.Left(e.path);
        } else if (present_.Appeared(e.path) && !stopping_) {
            usb_ = ListSerialPorts();
            if (const Result<void> started = probes_.Start(e.path); !started) {
                view_.Print(EscapeControls(e.path) + ": cannot be probed now (" + started.Reason() +
                            "); plug it in again");
                present_.Left(e.path);
            }
        }
    }
}

int Station::Loop() {
    auto lastReapCheck = Clock::now();
    for (;;) {
        const bool more = o_.watch ? !stopping_ : false;
        if (!more && Running() == 0 && probes_.Pending() == 0)
            break;
        std::vector<WaitItem> items{{sigFd_}, {probes_.Fd()}, {watch_ ? watch_->Fd() : -1}};
        std::vector<BoardWrite*> polled;
        for (const auto& b : boards_)
            if (b->child.Fd() >= 0) {
                items.push_back({b->child.Fd()});
                polled.push_back(b.get());
            }
        if (WaitForAny(items, kReapCheckMs) < 0)
            break;
        if (items[0].ready)
            if (const int sig = TakeSignal(sigFd_); sig != 0)
                OnSignal(sig);
        if (watch_ && items[2].ready)
            OnDirEvents();
        if (items[1].ready)
            for (const ProbeResult& r : probes_.Take()) {
                if (!Answered(r) || stopping_) {
                    view_.Print(EscapeControls(r.device) + ": " + Describe(r) +
                                (Answered(r) ? ", not written (stopping)" : ""));
                    continue;
                }
                view_.Print(EscapeControls(r.device) + ": " + Describe(r));
                Launch(PortFor(r.device), r.device);
            }
        for (size_t i = 0; i < polled.size(); ++i)
            if (items[3 + i].ready)
                polled[i]->child.Read([this, b = polled[i]](const std::string& line) { OnLine(*b, line); });
        // A write ends when its output closes; its status is then collected. A child
        // that ended while something else kept the pipe open is caught here as well.
        const bool check = Clock::now() - lastReapCheck > std::chrono::milliseconds(kReapCheckMs);
        if (check)
            lastReapCheck = Clock::now();
        for (const auto& b : boards_) {
            int status = 0;
            if (b->running &&
                b->child.Ended(check, [this, &b](const std::string& line) { OnLine(*b, line); }, status))
                Finish(*b, status);
        }
    }
    int status = 0;
    for (const auto& b : boards_)
        status = std::max(status, b->outcome.exitStatus);
    return signal_ != 0 ? 128 + signal_ : status;
}

std::optional<int> Station::RunAuto() {
    const std::vector<std::string> devices = CandidateDevices(o_.deviceDirs);
    view_.Print("probing " + std::to_string(devices.size()) + " serial device(s)");
    const std::vector<ProbeResult> results = ProbeDevices(devices);
    std::vector<std::string> found;
    for (const ProbeResult& r : results) {
        view_.Print(EscapeControls(r.device) + ": " + Describe(r));
        if (Answered(r))
            found.push_back(r.device);
    }
    if (found.empty()) {
        view_.Message("Error!!", "Connect Error!!");
        view_.Print(devices.empty() ? "no serial device found" : "no KZB board answered on the devices tried above");
        return kExitConnect;
    }
    if (found.size() > 1 && !o_.all) {
        view_.Print(std::to_string(found.size()) +
                    " boards answer; choose one with --port or --device, or write them all with --all");
        return kExitUsage;
    }
    for (const std::string& device : found)
        Launch(PortFor(device), device);
    return std::nullopt;
}

int Station::Run() {
    // Every record must reach the log: one that cannot be opened stops the run
    // before any board is touched.
    if (!o_.log.empty())
        if (const Result<void> appendable = CheckLogFile(o_.log); !appendable) {
            view_.Error(EscapeControls(o_.log) + ": " + appendable.Reason());
            return kExitUsage;
        }
    // Where the boards' numbers come from, said before the first board: a station
    // that lost KZB_RECORDS would hand out numbers of its own file's.
    const std::string numberSource =
        o_.numbers ? "serial numbers from " + EscapeControls(SerialNumberSource(ChooseRecordsLocation(o_.records.location)))
                   : "";
    if (o_.numbers)
        view_.Print(numberSource);
    // The boards' writes find the records in their environment: a server's URI
    // never goes on their command lines.
    if (o_.records.location)
        SetEnvironment("KZB_RECORDS", *o_.records.location);
    usb_ = ListSerialPorts();
    sigFd_ = OpenSignalEvents();
    std::optional<int> ended;
    const bool autoPort = !o_.ports.empty() && o_.ports.front() == "auto";
    if (o_.watch) {
        watch_ = std::make_unique<DirWatch>();
        (void)watch_->Add("/dev");
        for (const std::string& dir : o_.deviceDirs)
            if (const Result<void> watched = watch_->Add(dir); !watched) {
                view_.Error("cannot watch " + EscapeControls(dir) + ": " + watched.Reason());
                CloseSignalEvents(sigFd_);
                return kExitUsage;
            }
        view_.Print("watching for new serial devices; Ctrl-C ends");
    } else if (autoPort) {
        ended = RunAuto();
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
    int status = ended ? *ended : Loop();
    CloseSignalEvents(sigFd_);
    if (recordLost_ && signal_ == 0) {
        view_.Error("records of this run are missing from " + EscapeControls(o_.log));
        status = std::max<int>(status, kExitRecord);
    }

    std::vector<BoardOutcome> outcomes;
    for (const auto& b : boards_)
        outcomes.push_back(b->outcome);
    if (!outcomes.empty()) {
        view_.ClearStatus();
        PrintSummary(view_.Out(), outcomes);
        if (o_.numbers)
            view_.Print(numberSource);
    }
    if (o_.json) {
        std::printf("%s\n", JsonSummary(outcomes, facts_, status).c_str());
        std::fflush(stdout);
    }
    return status;
}
} // namespace

int RunStation(const CommandLine& line, const PortMap& ports, int argc, char** argv) {
    const StationOptions options = OptionsFrom(line);
    Station station(options, ports, argc, argv);
    return station.Run();
}
