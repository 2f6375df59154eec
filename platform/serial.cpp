#include "serial.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>


struct SerialLine {
    int fd = -1;
    termios saved{}; // as found at open; put back at close
    bool hungUp = false;
};

struct SerialHold {
    int fd = -1; // carries the flock
    dev_t dev = 0;
    ino_t ino = 0;
    pid_t owner = 0; // a child forked meanwhile inherits the record, not the hold
    std::string path;
    dev_t rdev = 0;
    HoldFacts facts;
    termios found{}; // the line's settings as the hold found them
};

namespace {

struct BaudRow {
    uint32_t rate;
    speed_t code;
};

constexpr BaudRow kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

struct SizeRow {
    uint8_t bits;
    tcflag_t flag;
};

constexpr SizeRow kByteSizes[] = {{5, CS5}, {6, CS6}, {7, CS7}, {8, CS8}};

struct ParityRow {
    SerialParity parity;
    tcflag_t cflag; // set in c_cflag; the other parity bits are cleared
};

constexpr ParityRow kParities[] = {
    {SerialParity::None, 0},
    {SerialParity::Odd, PARENB | PARODD},
    {SerialParity::Even, PARENB},
    {SerialParity::Mark, PARENB | CMSPAR | PARODD},
    {SerialParity::Space, PARENB | CMSPAR},
};

template <typename Row, size_t N, typename Pred> const Row* FindRow(const Row (&rows)[N], Pred matches) {
    for (const Row& r : rows)
        if (matches(r))
            return &r;
    return nullptr;
}

// Descriptors (plus one; 0 is a free slot) of the open lines on which we set the
// exclusive flag, so that a signal handler can lift it before the process ends.
constexpr int kHeldSlots = 16;
std::atomic<int> heldExclusive[kHeldSlots];
static_assert(std::atomic<int>::is_always_lock_free);

void NoteExclusive(int fd) {
    for (auto& slot : heldExclusive) {
        int free = 0;
        if (slot.compare_exchange_strong(free, fd + 1))
            return;
    }
}

void ForgetExclusive(int fd) {
    for (auto& slot : heldExclusive) {
        int mine = fd + 1;
        if (slot.compare_exchange_strong(mine, 0))
            return;
    }
}

// What the user is told of the errno of an open's failing step.
OpenFailure KindOf(int error) {
    switch (error) {
    case ENOENT:
    case ENODEV:
        return OpenFailure::Missing;
    case ENOTTY:
        return OpenFailure::NotSerial;
    case EBUSY:
    case EWOULDBLOCK:
        return OpenFailure::Busy;
    case EACCES:
    case EPERM:
        return OpenFailure::Denied;
    case ENOMEM:
        return OpenFailure::OutOfMemory;
    default:
        return OpenFailure::Other;
    }
}

// The failure of an open or a hold, from the errno of its failing step.
template <typename Handle> Opening<Handle> Refused(int error, const char* path) {
    return {nullptr, {KindOf(error), path, std::strerror(error)}};
}

template <typename Handle> Opening<Handle> NoDevice() {
    return {nullptr, {OpenFailure::NoDevice, "", std::strerror(ENXIO)}};
}

// Gives up on a half-opened device: keeps the errno of the step that failed and
// leaves nothing open behind. The exclusive flag belongs to the tty, so it is lifted
// only when we set it: an opener turned away by the lock must not unlock the holder.
Opening<SerialLine> Abandon(int fd, bool exclusiveSet, int error, const char* path) {
    if (exclusiveSet) {
        ioctl(fd, TIOCNXCL);
        ForgetExclusive(fd);
    }
    close(fd);
    return Refused<SerialLine>(error, path);
}

std::mutex holdsMutex;
std::vector<const SerialHold*> holds; // this process's holds

bool SameFile(int fd, const SerialHold& hold) {
    struct stat st{};
    return hold.owner == getpid() && fstat(fd, &st) == 0 && st.st_dev == hold.dev && st.st_ino == hold.ino;
}

bool HeldHere(int fd) {
    std::lock_guard lock(holdsMutex);
    return std::any_of(holds.begin(), holds.end(), [fd](const SerialHold* h) { return SameFile(fd, *h); });
}

// Turns away what can be no serial line before it is opened: open() of a socket
// fails with ENXIO, and /dev/tty (the controlling terminal) or /dev/ptmx would open
// as terminals. 0 when open() may go ahead; a missing path is left to open().
int NotASerialDevice(const char* path) {
    struct stat st{};
    if (stat(path, &st) != 0)
        return 0;
    if (!S_ISCHR(st.st_mode))
        return ENOTTY;
    if (st.st_rdev == makedev(5, 0) || st.st_rdev == makedev(5, 2))
        return ENOTTY;
    return 0;
}

// Opens path the way both SerialOpen and SerialHoldDevice do: -1 with *error set
// when it cannot be opened or is no terminal.
int OpenTerminal(const char* path, int* error, termios& saved) {
    if (const int refused = NotASerialDevice(path); refused != 0) {
        *error = refused;
        return -1;
    }
    // Non-blocking only for the open itself, which could otherwise wait for carrier
    // on a modem line before CLOCAL is set.
    const int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    if (tcgetattr(fd, &saved) != 0) {
        *error = errno; // ENOTTY: a file or device that is no serial line
        close(fd);
        return -1;
    }
    return fd;
}

// Flow control off for the write: CRTSCTS holds every byte while an adapter's CTS
// is idle, and XON/XOFF would take 0x11 and 0x13 out of the binary traffic. Only
// the flags are changed; they go back at release.
constexpr tcflag_t kFlowInput = IXON | IXOFF | IXANY;

void TurnFlowControlOff(SerialHold& hold) {
    termios t{};
    if (tcgetattr(hold.fd, &t) != 0)
        return;
    hold.found = t;
    if ((t.c_cflag & CRTSCTS) == 0 && (t.c_iflag & kFlowInput) == 0)
        return;
    t.c_cflag &= ~CRTSCTS;
    t.c_iflag &= ~kFlowInput;
    hold.facts.flowControlOff = tcsetattr(hold.fd, TCSANOW, &t) == 0;
}

void PutFlowControlBack(const SerialHold& hold) {
    termios t{};
    if (!hold.facts.flowControlOff || tcgetattr(hold.fd, &t) != 0)
        return;
    t.c_cflag = (t.c_cflag & ~CRTSCTS) | (hold.found.c_cflag & CRTSCTS);
    t.c_iflag = (t.c_iflag & ~kFlowInput) | (hold.found.c_iflag & kFlowInput);
    tcsetattr(hold.fd, TCSANOW, &t);
}

// The driver's flags are read first and written back changed in that one flag:
// the usb-serial core refuses a changed close_delay or closing_wait from a user
// who is not root, and ftdi_sio any other flag outside ASYNC_USR_MASK.
void AskLowLatency(SerialHold& hold) {
    HoldFacts& facts = hold.facts;
    serial_struct found{};
    if (ioctl(hold.fd, TIOCGSERIAL, &found) != 0) {
        const bool none = errno == ENOTTY || errno == EINVAL;
        facts.latency = none ? LatencyRequest::NoDriver : LatencyRequest::Refused;
        if (!none)
            facts.latencyRefusal = std::strerror(errno);
        return;
    }
    if ((found.flags & ASYNC_LOW_LATENCY) != 0) {
        facts.latency = LatencyRequest::AlreadyLow;
        return;
    }
    if (const char* keep = std::getenv("KZB_KEEP_LATENCY"); keep != nullptr && *keep != '\0') {
        facts.latency = LatencyRequest::Left;
        return;
    }
    serial_struct wanted = found;
    wanted.flags |= ASYNC_LOW_LATENCY;
    if (ioctl(hold.fd, TIOCSSERIAL, &wanted) != 0) {
        facts.latencyRefusal = std::strerror(errno);
        facts.latency = LatencyRequest::Refused;
        return;
    }
    serial_struct now{};
    const bool kept = ioctl(hold.fd, TIOCGSERIAL, &now) == 0 && (now.flags & ASYNC_LOW_LATENCY) != 0;
    facts.latency = kept ? LatencyRequest::Lowered : LatencyRequest::Ignored;
}

void PutLatencyBack(const SerialHold& hold) {
    serial_struct now{};
    if (hold.facts.latency != LatencyRequest::Lowered || ioctl(hold.fd, TIOCGSERIAL, &now) != 0)
        return;
    now.flags &= ~ASYNC_LOW_LATENCY;
    ioctl(hold.fd, TIOCSSERIAL, &now);
}

} // namespace

PortOpenError PortOutOfMemory(const std::string& device) {
    return {OpenFailure::OutOfMemory, device, std::strerror(ENOMEM)};
}

Opening<SerialHold> SerialHoldDevice(const char* path) {
    if (path == nullptr || *path == '\0')
        return NoDevice<SerialHold>();
    int failure = 0;
    termios unused{};
    const int fd = OpenTerminal(path, &failure, unused);
    if (fd < 0)
        return Refused<SerialHold>(failure, path);
    struct stat st{};
    int othersExclusive = 0;
    if (fstat(fd, &st) != 0)
        failure = errno;
    else if (HeldHere(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0)
        failure = EBUSY;
    else if (ioctl(fd, TIOCGEXCL, &othersExclusive) == 0 && othersExclusive != 0)
        failure = EBUSY; // root got past another program's exclusive use
    SerialHold* hold = failure == 0 ? new (std::nothrow) SerialHold : nullptr;
    if (failure == 0 && hold == nullptr)
        failure = ENOMEM;
    if (hold == nullptr) {
        close(fd);
        return Refused<SerialHold>(failure, path);
    }
    hold->fd = fd;
    hold->dev = st.st_dev;
    hold->ino = st.st_ino;
    hold->owner = getpid();
    hold->path = path;
    hold->rdev = st.st_rdev;
    TurnFlowControlOff(*hold);
    hold->facts.before = AdapterFactsOfNumber(st.st_rdev);
    AskLowLatency(*hold);
    hold->facts.during =
        hold->facts.latency == LatencyRequest::Lowered ? AdapterFactsOfNumber(st.st_rdev) : hold->facts.before;
    std::lock_guard lock(holdsMutex);
    holds.push_back(hold);
    return {hold, {}};
}

void SerialRelease(SerialHold* hold) {
    if (!hold)
        return;
    {
        std::lock_guard lock(holdsMutex);
        holds.erase(std::remove(holds.begin(), holds.end(), hold), holds.end());
    }
    PutLatencyBack(*hold);
    PutFlowControlBack(*hold);
    close(hold->fd); // releases the flock
    delete hold;
}

HoldFacts SerialHoldFacts(const SerialHold* hold) {
    return hold ? hold->facts : HoldFacts{};
}

HeldLine SerialHoldState(const SerialHold* hold) {
    if (!hold)
        return HeldLine::Up;
    struct stat st{};
    if (stat(hold->path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != hold->rdev)
        return HeldLine::Gone;
    pollfd p{hold->fd, 0, 0}; // a hang-up is reported whatever is asked for
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return HeldLine::HungUp;
    return HeldLine::Up;
}

void SerialReleaseExclusiveUse() noexcept {
    for (auto& slot : heldExclusive)
        if (const int held = slot.load(); held > 0)
            ioctl(held - 1, TIOCNXCL);
}

Opening<SerialLine> SerialOpen(const char* path) {
    if (path == nullptr || *path == '\0')
        return NoDevice<SerialLine>();
    // O_NONBLOCK of the open is cleared again below.
    termios saved{};
    int failure = 0;
    const int fd = OpenTerminal(path, &failure, saved);
    if (fd < 0)
        return Refused<SerialLine>(failure, path);

    // Exclusive use needs both locks. TIOCEXCL makes the kernel refuse every later
    // open() of the tty, which is what keeps out programs that take no lock of their
    // own (a terminal program, or avrdude while we hold the port); but it is set only
    // after our open() has returned, so two openers racing each other can both get
    // in, and it does not stop root. The advisory flock closes that race between
    // processes that use it, root or not, and between two opens in one process.
    // Under this process's own SerialHold the hold's flock stands for it.
    if (!HeldHere(fd) && flock(fd, LOCK_EX | LOCK_NB) != 0)
        return Abandon(fd, false, errno == EWOULDBLOCK ? EBUSY : errno, path);
    // Root gets past another program's TIOCEXCL; it is still that program's port.
    int othersExclusive = 0;
    if (ioctl(fd, TIOCGEXCL, &othersExclusive) == 0 && othersExclusive != 0)
        return Abandon(fd, false, EBUSY, path);
    if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL)
        return Abandon(fd, false, errno, path);
    NoteExclusive(fd);

    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return Abandon(fd, true, errno, path);

    auto* line = new (std::nothrow) SerialLine{fd, saved};
    if (!line)
        return Abandon(fd, true, ENOMEM, path);
    return {line, {}};
}

int SerialConfigure(SerialLine* line, uint32_t baudRate, uint8_t byteSize, SerialParity parity) {
    const BaudRow* baud = FindRow(kBaudRates, [&](const BaudRow& r) { return r.rate == baudRate; });
    const SizeRow* size = FindRow(kByteSizes, [&](const SizeRow& r) { return r.bits == byteSize; });
    const ParityRow* par = FindRow(kParities, [&](const ParityRow& r) { return r.parity == parity; });
    if (!baud || !size || !par)
        return EINVAL;

    termios t{};
    if (tcgetattr(line->fd, &t) != 0)
        return errno;
    cfmakeraw(&t);
    // Software flow control would swallow or inject 0x11/0x13 in binary traffic.
    // Hardware flow control (CRTSCTS) and the modem lines stay as the device has them,
    // and so does HUPCL: the settings found at open are put back at close anyway.
    t.c_iflag &= ~(IXOFF | IXANY | INPCK);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    t.c_cflag |= size->flag | par->cflag;
    if (par->cflag != 0)
        t.c_iflag |= INPCK;
    // Reads are only ever asked for bytes already queued; with VMIN = 0 a read can
    // never block even if the queue was emptied meanwhile.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, baud->code);
    cfsetospeed(&t, baud->code);
    if (tcsetattr(line->fd, TCSANOW, &t) != 0)
        return errno;
    return 0;
}

void SerialClose(SerialLine* line) {
    if (!line)
        return;
    tcsetattr(line->fd, TCSANOW, &line->saved);
    // The exclusive flag belongs to the tty, not to our descriptor: a pseudo-terminal
    // whose other side stays open would keep refusing opens after we are gone.
    ioctl(line->fd, TIOCNXCL);
    ForgetExclusive(line->fd);
    close(line->fd); // releases the flock
    delete line;
}

uint32_t SerialQueued(SerialLine* line) {
    int queued = 0;
    if (ioctl(line->fd, FIONREAD, &queued) != 0 || queued < 0)
        return 0;
    return static_cast<uint32_t>(queued);
}

uint32_t SerialRead(SerialLine* line, void* buffer, uint32_t count) {
    for (;;) {
        const ssize_t n = read(line->fd, buffer, count);
        if (n >= 0)
            return static_cast<uint32_t>(n);
        if (errno != EINTR)
            return 0; // EIO after a hang-up, EAGAIN: nothing read
    }
}

uint32_t SerialWrite(SerialLine* line, const void* bytes, uint32_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint32_t written = 0;
    while (written < count) {
        const ssize_t n = write(line->fd, p + written, count - written);
        if (n > 0) {
            written += static_cast<uint32_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            line->hungUp |= n < 0 && errno == EIO;
            break;
        }
    }
    return written;
}

void SerialWaitInput(SerialLine* line, int32_t ms) {
    if (ms <= 0)
        return;
    pollfd p{line->fd, POLLIN, 0};
    if (poll(&p, 1, ms) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        line->hungUp = true;
}

bool SerialHungUp(const SerialLine* line) {
    return line != nullptr && line->hungUp;
}
