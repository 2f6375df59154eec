/*
 * Looks through the open descriptors of the running processes for one that leads to the same
 * device node as the given path. stat follows links on both sides, so a symbolic link to the
 * device works too. A path that cannot be examined counts as not in use.
 */
#include "device_use.h"

#include <sys/stat.h>

#include <filesystem>

bool DeviceInUse(const std::string& device) {
    struct stat target{};
    if (stat(device.c_str(), &target) != 0)
        return false;
    namespace fs = std::filesystem;
    std::error_code ec;
    for (auto proc = fs::directory_iterator("/proc", ec); !ec && proc != fs::directory_iterator();
         proc.increment(ec)) {
        const std::string pid = proc->path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A separate error code: a process that has ended or may not be read ends just this inner
        // loop, and the search goes on with the next process.
        std::error_code fdEc;
        for (auto fd = fs::directory_iterator(proc->path() / "fd", fdEc); !fdEc && fd != fs::directory_iterator();
             fd.increment(fdEc)) {
            struct stat st{};
            if (stat(fd->path().c_str(), &st) == 0 && st.st_rdev == target.st_rdev && st.st_ino == target.st_ino &&
                st.st_dev == target.st_dev)
                return true;
        }
    }
    return false;
}
