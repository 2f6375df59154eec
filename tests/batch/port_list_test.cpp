// The port listing: joining the system's serial devices with the COM numbers
// (PortRows, FormatPortRows on made-up device lists), and `kzbwriter --list-ports`
// on this machine's devices plus [PORTS] entries for a pseudo-terminal and for
// devices that are not there.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>


#include <nlohmann/json.hpp>
#include <sstream>

#include "batch_fixture.h"
#include "fake_adapter.h"
#include "port_list.h"
#include "pty_board.h"
#include "temp_dir.h"

namespace {

using namespace batchtest;

// A row as words: COM, device, state, then the USB columns when there are any.
using Words = std::vector<std::string>;

Words WordsOf(const std::string& line) {
    std::istringstream in(line);
    Words words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

std::vector<Words> RowsOf(const std::string& text) {
    std::vector<Words> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        rows.push_back(WordsOf(line));
    return rows;
}

SerialPortInfo Uart(const std::string& device) {
    SerialPortInfo info;
    info.device = device;
    return info;
}

SerialPortInfo Usb(const std::string& device, int vid, int pid, std::string vendor, std::string product,
                   std::string serial) {
    return {device, true, vid, pid, std::move(vendor), std::move(product), std::move(serial)};
}

TEST(PortRows, JoinsDevicesWithComNumbers) {
    TempDir dir;
    // Stand-ins for device nodes: the join only follows paths.
    WriteFile(dir / "ttyUSB7", "");
    WriteFile(dir / "ttyS9", "");
    WriteFile(dir / "pty", "");
    std::filesystem::create_directory(dir / "by-id");
    std::filesystem::create_symlink("../ttyUSB7", dir / "by-id/usb-adapter");
    std::filesystem::create_symlink(dir / "pty", dir / "board");

    struct Case {
        const char* name;
        std::vector<SerialPortInfo> listed;
        std::vector<std::pair<int, std::string>> ports; // [PORTS]
        std::vector<Words> rows;                        // expected, in order
    };
    const Case cases[] = {
        {"nothing", {}, {}, {}},
        {"default table", // no [PORTS]: COM1 is /dev/ttyS0, COM6 /dev/ttyUSB1, COM10 /dev/ttyACM1
         {Uart("/dev/ttyS0"), Usb("/dev/ttyUSB1", 0x0403, 0x6001, "FTDI", "FT232R_UART", "A1B2C3"),
          Uart("/dev/ttyACM1"), Uart("/dev/ttyS4")},
         {},
         {{"COM1", "/dev/ttyS0", "present"},
          {"COM6", "/dev/ttyUSB1", "present", "0403:6001", "FTDI", "FT232R_UART", "A1B2C3"},
          {"COM10", "/dev/ttyACM1", "present"},
          {"-", "/dev/ttyS4", "present"}}},
        {"[PORTS] replaces the default device",
         {Uart("/dev/ttyS0")},
         {{1, dir / "ttyS9"}},
         {{"COM1", dir / "ttyS9", "present"}, {"-", "/dev/ttyS0", "present"}}},
        {"a link reaches a listed adapter; unknown USB strings",
         {Usb(dir / "ttyUSB7", -1, -1, "", "", "")},
         {{3, dir / "by-id/usb-adapter"}, {11, dir / "ttyUSB7"}},
         {{"COM3,COM11", dir / "ttyUSB7", "present", "-", "-", "-", "-"}}},
        {"unlisted and missing devices through [PORTS]",
         {Uart(dir / "ttyS9")},
         {{20, dir / "gone"}, {12, dir / "board"}, {21, dir / "gone"}, {13, dir / "pty"}},
         {{"COM12,COM13", dir / "board", "present"},
          {"COM20,COM21", dir / "gone", "missing"},
          {"-", dir / "ttyS9", "present"}}},
    };
    for (const Case& c : cases) {
        PortMap map;
        for (const auto& [port, device] : c.ports)
            map.Set(port, device);
        std::vector<Words> got;
        for (const PortRow& r : PortRows(c.listed, map)) {
            Words w{r.com, r.device, r.present ? "present" : "missing"};
            for (const std::string* usb : {&r.usbId, &r.vendor, &r.product, &r.serial})
                if (!usb->empty())
                    w.push_back(*usb);
            got.push_back(w);
        }
        EXPECT_EQ(got, c.rows) << c.name;
    }
}

TEST(FormatPortRows, AlignedColumnsUnderAHeader) {
    EXPECT_EQ(FormatPortRows({}), "no serial ports found\n");

    const std::vector<PortRow> rows{
        {"COM1", "/dev/ttyS0", true, "", "", "", "", false, "", -1},
        {"COM3,COM11", "/dev/ttyUSB0", true, "0403:6001", "FTDI", "FT232R USB UART", "A1B2C3", false, "ftdi_sio", 16},
        {"COM20", "/tmp/a-long-path/to/nowhere", false, "", "", "", "", false, "", -1},
    };
    const std::string text = FormatPortRows(rows);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u) << text;
    const size_t device = lines[0].find("DEVICE"), state = lines[0].find("STATE"),
                 vendor = lines[0].find("VENDOR");
    ASSERT_EQ(lines[0].rfind("COM", 0), 0u) << text;
    ASSERT_NE(device, std::string::npos);
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string& line = lines[i + 1];
        EXPECT_EQ(line.rfind(rows[i].com, 0), 0u) << line;
        EXPECT_EQ(line.find(rows[i].device), device) << line;
        EXPECT_EQ(line.find(rows[i].present ? "present" : "missing"), state) << line;
        EXPECT_NE(line.back(), ' ') << "trailing blanks: '" << line << "'";
        // Columns keep two blanks at least between them.
        EXPECT_GE(device, rows[i].com.size() + 2);
        EXPECT_GE(state, rows[i].device.size() + device + 2);
    }
    EXPECT_EQ(lines[2].find("FTDI"), vendor) << text;
    EXPECT_NE(lines[2].find("FT232R USB UART  A1B2C3  ftdi_sio  16 ms"), std::string::npos) << text;
    EXPECT_EQ(lines[2].find("ftdi_sio"), lines[0].find("DRIVER")) << text;
}

// The driver behind a device and an FTDI adapter's latency timer, as sysfs tells
// them (here a stand-in tree that makes a pseudo-terminal an FTDI adapter), in the
// table and in the JSON; a device with no driver shows neither.
TEST(ListPortsCommand, DriverAndLatencyWhereKnown) {
    PtyBoard adapter, plain;
    ASSERT_TRUE(adapter.Ok() && plain.Ok());
    Bench bench;
    const stand_in::FakeAdapter ftdi(bench / "sys", adapter.Path());
    bench.WriteIni("[PORTS]\nCOM15=" + adapter.Path() + "\nCOM16=" + plain.Path() + "\n");
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "table");
        Launch launch = Args({"--list-ports"});
        if (json)
            launch.args.push_back("--json");
        launch.env = {{"KZB_SYSFS_ROOT", bench / "sys"}};
        const Outcome run = bench.Run(launch, 20000);
        ASSERT_EQ(run.status, 0) << run.err;
        if (!json) {
            const auto row = [&](const std::string& device) {
                for (const Words& w : RowsOf(run.out))
                    if (w.size() >= 2 && w[1] == device)
                        return w;
                return Words{};
            };
            EXPECT_EQ(row(adapter.Path()), (Words{"COM15", adapter.Path(), "present", "ftdi_sio", "16", "ms"}))
                << run.out;
            EXPECT_EQ(row(plain.Path()), (Words{"COM16", plain.Path(), "present"})) << run.out;
            continue;
        }
        const nlohmann::json list = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_TRUE(list.is_array()) << run.out;
        const auto find = [&](const std::string& device) {
            for (const auto& r : list)
                if (r.value("device", "") == device)
                    return r;
            return nlohmann::json();
        };
        EXPECT_EQ(find(adapter.Path())["driver"], "ftdi_sio") << run.out;
        EXPECT_EQ(find(adapter.Path())["latency_ms"], 16) << run.out;
        EXPECT_TRUE(find(plain.Path())["driver"].is_null()) << run.out;
        EXPECT_TRUE(find(plain.Path())["latency_ms"].is_null()) << run.out;
    }
}

// `kzbwriter --list-ports` in a folder; its output as rows of words.
struct Listing {
    Outcome run;
    std::vector<Words> rows;
};

Listing ListIn(const Bench& bench, std::vector<std::string> extra = {}) {
    Launch launch = Args({"--list-ports"});
    launch.args.insert(launch.args.end(), extra.begin(), extra.end());
    Listing l;
    l.run = bench.Run(launch, 20000);
    l.rows = RowsOf(l.run.out);
    return l;
}

// The COM number the default table gives a device, or "-".
std::string DefaultCom(const std::string& device) {
    for (int port = 1; !PortMap::DefaultDevice(port).empty(); ++port)
        if (PortMap::DefaultDevice(port) == device)
            return "COM" + std::to_string(port);
    return "-";
}

// With no [PORTS], the listing is this machine's devices. Where the listing finds
// none (a container, most CI runners) the output is the one line that says so;
// where it finds some (this machine's VM shows /dev/ttyS0), each comes out present
// (or in use) under its default COM number and nothing is missing.
TEST(ListPortsCommand, WithoutPortsSectionShowsTheSystemsDevices) {
    Bench bench;
    bench.WriteIni("[SYSTEM]\nPORT=3\n");
    const Listing l = ListIn(bench);
    ASSERT_TRUE(l.run.exited);
    EXPECT_EQ(l.run.status, 0) << l.run.err;
    const std::vector<SerialPortInfo> system = ListSerialPorts();
    if (system.empty()) {
        EXPECT_EQ(l.run.out, "no serial ports found\n");
        return;
    }
    ASSERT_EQ(l.rows.size(), system.size() + 1) << l.run.out;
    EXPECT_EQ(l.rows[0],
              (Words{"COM", "DEVICE", "STATE", "USB", "ID", "VENDOR", "PRODUCT", "SERIAL", "DRIVER", "LATENCY"}));
    for (const SerialPortInfo& info : system) {
        const auto row = std::find_if(l.rows.begin() + 1, l.rows.end(),
                                      [&](const Words& w) { return w.size() >= 3 && w[1] == info.device; });
        ASSERT_NE(row, l.rows.end()) << info.device << " not listed:\n" << l.run.out;
        EXPECT_EQ((*row)[0], DefaultCom(info.device)) << l.run.out;
        // A device that a program holds (a serial console's getty) is there too.
        EXPECT_TRUE((*row)[2] == "present" || (row->size() > 3 && (*row)[2] == "in" && (*row)[3] == "use"))
            << l.run.out;
    }
    EXPECT_EQ(l.run.out.find("missing"), std::string::npos) << l.run.out;
}

// [PORTS] entries that lead to a pseudo-terminal (which the system's listing never
// shows), directly and through a link, and to devices that are not there.
TEST(ListPortsCommand, PortsSectionEntriesPresentAndMissing) {
    PtyBoard pty;
    ASSERT_TRUE(pty.Ok());
    Bench bench;
    std::filesystem::create_symlink(pty.Path(), bench.InWork("board"));
    const std::string text = "[PORTS]\nCOM15=" + pty.Path() + "\nCOM16=" + bench.InWork("board") +
                             "\nCOM3=" + bench.InWork("unplugged") + "\nCOM40=/dev/ttyUSB-not-here\n";
    const std::string ini = bench.WriteIni(text, "other.ini");

    struct Way {
        const char* name;
        std::vector<std::string> args;
    };
    const Way ways[] = {{"--ini FILE", {"--ini", ini}}, {"--ini=FILE", {"--ini=" + ini}}};
    for (const Way& way : ways) {
        const Listing l = ListIn(bench, way.args);
        ASSERT_TRUE(l.run.exited) << way.name;
        EXPECT_EQ(l.run.status, 0) << way.name;
        auto find = [&](const std::string& device) {
            for (const Words& w : l.rows)
                if (w.size() >= 3 && w[1] == device)
                    return w;
            return Words{};
        };
        EXPECT_EQ(find(pty.Path()), (Words{"COM15,COM16", pty.Path(), "present"})) << way.name << l.run.out;
        EXPECT_EQ(find(bench.InWork("unplugged")), (Words{"COM3", bench.InWork("unplugged"), "missing"}))
            << way.name << l.run.out;
        EXPECT_EQ(find("/dev/ttyUSB-not-here"), (Words{"COM40", "/dev/ttyUSB-not-here", "missing"}))
            << way.name << l.run.out;
        // COM3's default device is replaced, so COM3 is on no other row.
        for (const Words& w : l.rows) {
            if (w.size() >= 2 && w[1] != bench.InWork("unplugged")) {
                EXPECT_EQ(("," + w[0] + ",").find(",COM3,"), std::string::npos) << l.run.out;
            }
        }
    }
    // The file in the working folder is not the one given: it has no [PORTS].
    bench.WriteIni("[SYSTEM]\nPORT=1\n");
    const Listing plain = ListIn(bench);
    EXPECT_EQ(plain.run.out.find(pty.Path()), std::string::npos) << plain.run.out;
    EXPECT_EQ(ReadText(ini), text);
}

// A pseudo-terminal whose far side (the master) this test holds; Path() names the
// device the listing looks at.
struct Pty {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    bool ok = master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0;
    std::string path = ok ? ptsname(master) : "";
    ~Pty() {
        if (master >= 0)
            close(master);
    }
    const std::string& Path() const { return path; }
};

// Another program that holds a file open (with the given open flags) until it is
// stopped: a terminal program on the board's line, say.
class Holder {
public:
    Holder(const std::string& path, int flags) {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            // Nothing of the test's own: its pseudo-terminals' far sides stay with it.
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != ready[1])
                    close(fd);
            const int fd = open(path.c_str(), flags | O_NOCTTY);
            const char said = fd >= 0 ? 'y' : 'n';
            if (write(ready[1], &said, 1) != 1)
                _exit(1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char said = 0;
        held_ = pid_ > 0 && read(ready[0], &said, 1) == 1 && said == 'y';
        close(ready[0]);
    }
    ~Holder() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Held() const { return held_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

// "in use" only where another program has the device itself open: not for a
// descriptor that merely names it (O_PATH), not for a file that is no device, and
// not for the far end of a pseudo-terminal that keeps its own side open (a
// simulated board). The table and the JSON say the same.
TEST(ListPortsCommand, InUseOnlyWhereAnotherProgramHoldsTheDevice) {
    Bench bench;
    Pty opened, named, idle;
    ASSERT_TRUE(opened.ok && named.ok && idle.ok);
    PtyBoard board; // holds both sides itself, as kzb-board-sim does
    ASSERT_TRUE(board.Ok());
    const std::string file = bench.InWork("not-a-device");
    WriteFile(file, "");
    Holder terminal(opened.Path(), O_RDWR);
    Holder path(named.Path(), O_PATH);
    Holder reader(file, O_RDONLY);
    ASSERT_TRUE(terminal.Held());
    ASSERT_TRUE(path.Held());
    ASSERT_TRUE(reader.Held());
    struct Case {
        const char* name;
        int port;
        std::string device;
        bool inUse;
    };
    const Case cases[] = {
        {"open in another program", 21, opened.Path(), true},
        {"named by an O_PATH descriptor", 22, named.Path(), false},
        {"nobody has it open", 23, idle.Path(), false},
        {"a simulated board's own side", 24, board.Path(), false},
        {"a regular file held open", 25, file, false},
    };
    std::string ini = "[PORTS]\n";
    for (const Case& c : cases)
        ini += "COM" + std::to_string(c.port) + "=" + c.device + "\n";
    bench.WriteIni(ini);

    const Listing table = ListIn(bench);
    ASSERT_TRUE(table.run.exited);
    ASSERT_EQ(table.run.status, 0) << table.run.err;
    const Listing json = ListIn(bench, {"--json"});
    ASSERT_TRUE(json.run.exited);
    ASSERT_EQ(json.run.status, 0) << json.run.err;
    const nlohmann::json list = nlohmann::json::parse(json.run.out, nullptr, false);
    ASSERT_TRUE(list.is_array()) << json.run.out;
    for (const Case& c : cases) {
        const std::string com = "COM" + std::to_string(c.port);
        const auto row = std::find_if(table.rows.begin(), table.rows.end(),
                                      [&](const Words& w) { return !w.empty() && w[0] == com; });
        ASSERT_NE(row, table.rows.end()) << c.name << "\n" << table.run.out;
        const Words want = c.inUse ? Words{com, c.device, "in", "use"} : Words{com, c.device, "present"};
        EXPECT_EQ(*row, want) << c.name << "\n" << table.run.out;
        const auto entry = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r["port"] == com; });
        ASSERT_NE(entry, list.end()) << c.name << "\n" << json.run.out;
        EXPECT_EQ((*entry)["in_use"], c.inUse) << c.name << "\n" << json.run.out;
    }
}

// --list-ports --json, for scripts: one object per row with the device, whether it
// is there and whether another program holds it open, and the COM numbers that
// reach it.
TEST(ListPortsCommand, JsonForScripts) {
    Pty held; // a terminal program has it open: in use
    ASSERT_TRUE(held.ok);
    Holder program(held.Path(), O_RDWR);
    ASSERT_TRUE(program.Held());
    const int idle = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC); // nobody opened its far side
    ASSERT_GE(idle, 0);
    ASSERT_EQ(grantpt(idle), 0);
    ASSERT_EQ(unlockpt(idle), 0);
    const std::string idlePath = ptsname(idle);
    Bench bench;
    bench.WriteIni("[PORTS]\nCOM15=" + held.Path() + "\nCOM16=" + idlePath + "\nCOM17=" + held.Path() +
                   "\nCOM40=/dev/ttyUSB-not-here\n");
    const Listing l = ListIn(bench, {"--json"});
    close(idle);
    ASSERT_TRUE(l.run.exited);
    ASSERT_EQ(l.run.status, 0) << l.run.err;
    const nlohmann::json list = nlohmann::json::parse(l.run.out, nullptr, false);
    ASSERT_TRUE(list.is_array()) << l.run.out;
    auto find = [&](const std::string& device) {
        for (const auto& row : list)
            if (row.value("device", "") == device)
                return row;
        return nlohmann::json();
    };
    const auto h = find(held.Path()), i = find(idlePath), m = find("/dev/ttyUSB-not-here");
    ASSERT_TRUE(h.is_object() && i.is_object() && m.is_object()) << l.run.out;
    EXPECT_EQ(h["port"], "COM15");
    EXPECT_EQ(h["ports"], nlohmann::json({"COM15", "COM17"}));
    EXPECT_EQ(h["present"], true);
    EXPECT_EQ(h["in_use"], true);
    EXPECT_TRUE(h["usb"].is_null());
    EXPECT_EQ(i["port"], "COM16");
    EXPECT_EQ(i["present"], true);
    EXPECT_EQ(i["in_use"], false);
    EXPECT_EQ(m["present"], false);
    EXPECT_EQ(m["in_use"], false);
    // Rows of this machine's USB adapters carry their ids as text.
    for (const auto& row : list) {
        ASSERT_TRUE(row.contains("usb") && row.contains("in_use") && row.contains("ports")) << row;
        if (!row["usb"].is_null()) {
            EXPECT_TRUE(row["usb"].contains("vendor_id") && row["usb"].contains("serial")) << row;
        }
    }
}

} // namespace
