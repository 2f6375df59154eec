/*
 * Walks the process folders of /proc and compares the device number behind each descriptor with
 * the target's. A process counts when it holds the device through a real open and is not also the
 * holder of the matching pseudo-terminal master. Folders that cannot be read are passed over, so
 * false means that no holder was visible.
 */
#include "device_use.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {
namespace fs = std::filesystem;

// A line "name:\tvalue" of /proc/PID/fdinfo/FD, or nothing.
std::optional<std::string> FdInfo(const fs::path& fd, const std::string& name) {
    // For /proc/12/fd/7 this opens /proc/12/fdinfo/7. If the descriptor is gone by now, the loop
    // reads nothing and the result is empty.
    std::ifstream info(fd.parent_path().parent_path() / "fdinfo" / fd.filename());
    for (std::string line; std::getline(info, line);)
        if (line.rfind(name + ":", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    return std::nullopt;
}

bool OpenedWithPathOnly(const fs::path& fd) {
    const auto flags = FdInfo(fd, "flags");
    // The kernel prints the flags in octal, hence base 8.
    return flags && (std::strtoul(flags->c_str(), nullptr, 8) & O_PATH) != 0;
}

// The index of a pseudo-terminal's slave (/dev/pts/N); nothing for another device.
// Linux gives the slaves majors 136 to 143.
std::optional<unsigned> PtyIndex(dev_t rdev) {
    if (major(rdev) < 136 || major(rdev) > 143)
        return std::nullopt;
    // Each major covers 256 slaves: major 137 with minor 4 is index 260.
    return (major(rdev) - 136) * 256 + minor(rdev);
}

bool IsPtyMaster(const struct stat& st) {
    return S_ISCHR(st.st_mode) && st.st_rdev == makedev(5, 2); // /dev/ptmx, /dev/pts/ptmx
}
} // namespace

bool DeviceInUse(const std::string& device) {
    struct stat target{};
    if (stat(device.c_str(), &target) != 0 || !S_ISCHR(target.st_mode))
        return false;
    const std::optional<unsigned> pty = PtyIndex(target.st_rdev);
    const std::string self = std::to_string(getpid());
    std::error_code ec;
    for (auto proc = fs::directory_iterator("/proc", ec); !ec && proc != fs::directory_iterator();
         proc.increment(ec)) {
        const std::string pid = proc->path().filename().string();
        // Names that are not all digits are no processes; our own descriptors must not count as
        // use.
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        // Both are gathered over all descriptors before deciding, because the master may be listed
        // after the slave.
        bool holds = false, farEnd = false;
        // A separate error code, so that an unreadable fd folder ends the look at this process
        // only and not the outer walk.
        std::error_code fdEc;
        for (auto fd = fs::directory_iterator(proc->path() / "fd", fdEc); !fdEc && fd != fs::directory_iterator();
             fd.increment(fdEc)) {
            struct stat st{};
            if (stat(fd->path().c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
                continue;
            if (st.st_rdev == target.st_rdev && !OpenedWithPathOnly(fd->path()))
                holds = true;
            else if (pty && IsPtyMaster(st))
                if (const auto index = FdInfo(fd->path(), "tty-index"); index && std::strtoul(index->c_str(), nullptr, 10) == *pty)
                    farEnd = true;
        }
        if (holds && !farEnd)
            return true;
    }
    return false;
}
