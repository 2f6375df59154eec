// For tests only: a stand-in for a USB serial driver's TIOCGSERIAL and TIOCSSERIAL
// on a pseudo-terminal, which has neither (it answers ENOTTY). Loaded into the
// program with LD_PRELOAD, or linked into a test program, it answers for a device
// only where $KZB_SYSFS_ROOT holds a stand-in sysfs tree for its device number
// (fake_adapter.h makes one); every other call goes to the real ioctl.
//
// Per the port folder's "driver" link it behaves as:
// - ftdi_sio: the flags are kept in the folder ("fake_flags") across closes and
//   opens, as the driver keeps them from probe to unplug; a user who is not root
//   may change only the flags of ASYNC_USR_MASK and neither close_delay nor
//   closing_wait (EPERM otherwise); latency_timer shows 1 while ASYNC_LOW_LATENCY
//   is set and the base latency ("fake_latency", 16 by default) otherwise, which
//   the emulated chip's adapter model reads as the latency in force;
// - any other driver (ch341, cp210x, pl2303): flags read as 0, a request is
//   taken and nothing kept.
// "fake_set_errno" in the folder makes every TIOCSSERIAL fail with that errno.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <linux/serial.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <asm/ioctls.h>

namespace {
namespace fs = std::filesystem;

constexpr int kCloseDelay = 50;    // what the usb-serial core reports: 0.5 s, in 10 ms
constexpr int kClosingWait = 3000; // 30 s
constexpr int kBaseLatencyMs = 16;

using IoctlFn = int (*)(int, unsigned long, ...);

IoctlFn RealIoctl() {
    static IoctlFn real = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
    return real;
}

// The stand-in's port folder for the device behind fd; empty when it has none.
fs::path PortOf(int fd) {
    const char* root = std::getenv("KZB_SYSFS_ROOT");
    struct stat st{};
    if (root == nullptr || *root == '\0' || fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return {};
    std::error_code ec;
    const fs::path tty = fs::canonical(fs::path(root) / "dev" / "char" /
                                           (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))),
                                       ec);
    if (ec)
        return {};
    const fs::path port = fs::canonical(tty / "device", ec);
    return ec ? fs::path() : port;
}

std::string Read(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    return text;
}

int Number(const fs::path& file, int fallback, int base = 10) {
    const std::string text = Read(file);
    return text.empty() ? fallback : static_cast<int>(std::strtol(text.c_str(), nullptr, base));
}

// Written whole under a new name and renamed, so a reader never sees half a file.
void Write(const fs::path& file, const std::string& text) {
    const fs::path temp = file.string() + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << text << "\n";
    }
    std::error_code ec;
    fs::rename(temp, file, ec);
}

std::string Hex(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", n);
    return text;
}

bool Ftdi(const fs::path& port) {
    std::error_code ec;
    return fs::read_symlink(port / "driver", ec).filename() == "ftdi_sio";
}

int Get(const fs::path& port, serial_struct* ss) {
    std::memset(ss, 0, sizeof *ss);
    ss->close_delay = kCloseDelay;
    ss->closing_wait = kClosingWait;
    if (Ftdi(port))
        ss->flags = Number(port / "fake_flags", 0, 16);
    return 0;
}

int Set(const fs::path& port, const serial_struct* ss) {
    if (const int refused = Number(port / "fake_set_errno", 0); refused != 0) {
        errno = refused;
        return -1;
    }
    if (ss->close_delay != kCloseDelay || ss->closing_wait != kClosingWait) {
        errno = EPERM; // the usb-serial core, for a user who is not root
        return -1;
    }
    if (!Ftdi(port))
        return 0;
    const int flags = Number(port / "fake_flags", 0, 16);
    if (((ss->flags ^ flags) & ~ASYNC_USR_MASK) != 0) {
        errno = EPERM;
        return -1;
    }
    const int kept = ss->flags & ASYNC_FLAGS;
    Write(port / "fake_flags", Hex(kept));
    const int latency = (kept & ASYNC_LOW_LATENCY) != 0 ? 1 : Number(port / "fake_latency", kBaseLatencyMs);
    Write(port / "latency_timer", std::to_string(latency));
    return 0;
}

// The program's children (avrdude) run without the stand-in.
__attribute__((constructor)) void LeaveChildrenAlone() {
    unsetenv("LD_PRELOAD");
}
} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (request == TIOCGSERIAL || request == TIOCSSERIAL) {
        if (const fs::path port = PortOf(fd); !port.empty())
            return request == TIOCGSERIAL ? Get(port, static_cast<serial_struct*>(arg))
                                          : Set(port, static_cast<const serial_struct*>(arg));
    }
    return RealIoctl()(fd, request, arg);
}
