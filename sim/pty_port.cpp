#include "pty_port.h"

#include <filesystem>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace kzbsim {
namespace {

constexpr int kWriteWaitMs = 1000; // longest wait for a reader to make room

std::string Reason(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

bool PtyPort::Open(std::string& error, bool keepSlave) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        error = Reason("posix_openpt");
        return false;
    }
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
        error = Reason("unlockpt");
        Hangup();
        return false;
    }
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        error = Reason("ptsname");
        Hangup();
        return false;
    }
    path_ = name;
    keptSlave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (keptSlave_ < 0) {
        error = Reason(name);
        Hangup();
        return false;
    }
    // Raw from the start: no echo, no line editing, so a client that does not set
    // the line up itself still sees every byte as it is.
    termios tio{};
    if (tcgetattr(keptSlave_, &tio) == 0) {
        cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&tio, B115200);
        cfsetospeed(&tio, B115200);
        tcsetattr(keptSlave_, TCSANOW, &tio);
    }
    const int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    if (!keepSlave) {
        close(keptSlave_); // from now on the master shows POLLHUP while no client holds the port
        keptSlave_ = -1;
    }
    return true;
}

bool PtyPort::ClientHolds() const {
    if (master_ < 0)
        return false;
    pollfd p{master_, 0, 0};
    return poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
}

void PtyPort::ForgetUnread() {
    const int slave = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0)
        return;
    tcflush(slave, TCIFLUSH);
    close(slave);
}

ssize_t PtyPort::ReadSome(uint8_t* buffer, size_t size) {
    if (master_ < 0)
        return -1;
    for (;;) {
        const ssize_t n = read(master_, buffer, size);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        // EIO: no slave open at the moment (cannot happen while keptSlave_ is open).
        return errno == EAGAIN || errno == EIO ? 0 : -1;
    }
}

void PtyPort::WriteAll(const uint8_t* bytes, size_t count) {
    int waitedMs = 0;
    while (count > 0 && master_ >= 0) {
        const ssize_t n = write(master_, bytes, count);
        if (n > 0) {
            bytes += n;
            count -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return;
        if (waitedMs >= kWriteWaitMs)
            return;
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, 10);
        waitedMs += 10;
    }
}

void PtyPort::Hangup() {
    if (keptSlave_ >= 0)
        close(keptSlave_);
    if (master_ >= 0)
        close(master_);
    keptSlave_ = -1;
    master_ = -1;
}

bool MakeLink(const std::string& link, const std::string& target, std::string& error) {
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec)))
        std::filesystem::remove(link, ec); // left over from a run that was killed
    std::filesystem::create_symlink(target, link, ec);
    if (ec) {
        error = link + ": " + ec.message();
        return false;
    }
    return true;
}

void RemoveLink(const std::string& link) {
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec)))
        std::filesystem::remove(link, ec);
}

} // namespace kzbsim
