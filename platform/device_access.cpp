/*
 * Gathers the facts that decide whether the effective user may open a device file. DeviceAccessOf
 * fills in the user first, then the node from a single stat, and last compares the node's group
 * with two sets: the groups this process runs with and those the group database lists. The two
 * differ when a user was added to a group but has not logged in again. ModeText stands apart and
 * only formats a mode.
 */
#include "device_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {
std::string UserName(uid_t uid) {
    const passwd* p = getpwuid(uid);
    return p ? p->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    const group* g = getgrgid(gid);
    return g ? g->gr_name : std::to_string(gid);
}

// The groups the group database gives the user: what the next login has.
std::vector<gid_t> ListedGroups(const std::string& user, gid_t primary) {
    int count = 32;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When the array is too small the call fails and stores the needed number in count. With 40
    // groups the first call fails with count 40, the vector grows to 40 and the second call fills
    // it.
    if (getgrouplist(user.c_str(), primary, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(user.c_str(), primary, groups.data(), &count) < 0)
            return {};
    }
    // Cuts the unused places, which hold 0 and would otherwise read as membership in group 0.
    groups.resize(static_cast<size_t>(count));
    return groups;
}

// Linux's pseudo-terminal slaves (devpts) have majors 136 to 143.
bool PseudoTerminal(dev_t rdev) {
    return major(rdev) >= 136 && major(rdev) <= 143;
}
} // namespace

DeviceAccess DeviceAccessOf(const std::string& device) {
    DeviceAccess a;
    const uid_t uid = geteuid();
    a.root = uid == 0;
    a.userName = UserName(uid);
    const passwd* p = getpwuid(uid);
    const gid_t primary = p ? p->pw_gid : getegid();
    a.userGroup = GroupName(primary);

    struct stat st{};
    // The user's fields are already set here, so a caller has them even when known stays false.
    if (stat(device.c_str(), &st) != 0)
        return a;
    a.known = true;
    std::error_code ec;
    const auto target = std::filesystem::canonical(device, ec);
    a.node = (ec ? std::filesystem::path(device) : target).filename().string();
    a.pseudoTerminal = S_ISCHR(st.st_mode) && PseudoTerminal(st.st_rdev);
    a.owner = st.st_uid;
    a.group = st.st_gid;
    a.ownerName = UserName(st.st_uid);
    a.groupName = GroupName(st.st_gid);
    a.mode = st.st_mode;

    // Asking with size 0 only returns the number of groups. The max turns an error's -1 into an
    // empty list instead of a huge size.
    std::vector<gid_t> session(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
    session.resize(static_cast<size_t>(std::max(getgroups(static_cast<int>(session.size()), session.data()), 0)));
    // getgroups may leave out the effective group, so it is added; a duplicate does not matter to
    // the searches.
    session.push_back(getegid());
    a.inGroup = std::find(session.begin(), session.end(), st.st_gid) != session.end();
    const std::vector<gid_t> listed = ListedGroups(a.userName, primary);
    a.listedInGroup = std::find(listed.begin(), listed.end(), st.st_gid) != listed.end();
    for (const char* admins : {"sudo", "admin", "wheel"})
        if (const group* g = getgrnam(admins))
            a.mayAdminister |= std::find(listed.begin(), listed.end(), g->gr_gid) != listed.end() ||
                               std::find(session.begin(), session.end(), g->gr_gid) != session.end();
    return a;
}

std::string ModeText(mode_t mode) {
    std::string text = S_ISCHR(mode) ? "c" : S_ISBLK(mode) ? "b" : S_ISDIR(mode) ? "d" : S_ISREG(mode) ? "-" : "?";
    const char* letters = "rwxrwxrwx";
    // 0400 moves right one bit per letter, from the owner's read to the others' execute: 0640 hits
    // bits 0, 1 and 3 and gives rw-r-----.
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400 >> bit)) ? letters[bit] : '-';
    return text;
}
