/*
 * Opens, reads, appends to and replaces files, and reports failures as values. Reading starts at
 * OpenRegularFile, which hands out a descriptor for regular files only; appending starts at
 * OpenForAppending, which also checks the owner. WriteAll serves the functions that write whole
 * contents: WritePrivateFile into a new file, OverwriteFile in place, WriteWholeFile and PlaceFile
 * into a neighbour that is then renamed over the target. Some of them return errno values with 0
 * for success, others a Result with the reason as text.
 */
#include "files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "directories.h"
#include "interrupt.h"

std::string FileOpen::Reason() const {
    // Tested first, because a device or FIFO that opened well leaves error at 0.
    if (!regular)
        return "not a regular file";
    return error != 0 ? std::strerror(error) : "";
}

FileOpen OpenRegularFile(const std::string& path) {
    FileOpen f;
    // O_NONBLOCK keeps open from waiting for a FIFO's writer; it is cleared again
    // for the regular file that passes.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        f.error = errno;
        return f;
    }
    // Asks about the open descriptor and not the path, so the file checked is the file that will
    // be read.
    if (fstat(fd, &f.st) != 0) {
        f.error = errno;
        close(fd);
        return f;
    }
    // A folder can be opened for reading and would fail only at the first read, so it is turned
    // away here with the error that read would give.
    if (S_ISDIR(f.st.st_mode)) {
        f.error = EISDIR;
        close(fd);
        return f;
    }
    if (!S_ISREG(f.st.st_mode)) {
        f.regular = false;
        close(fd);
        return f;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // Set only on success; the caller then has to close it.
    f.fd = fd;
    return f;
}

Result<void> CanReadRegularFile(const std::string& path) {
    const FileOpen open = OpenRegularFile(path);
    if (!open.Ok())
        return Fail(open.Reason());
    close(open.fd);
    return Done();
}

// Follows links, so a link to nothing does not exist by this test, nor does a file in a folder
// that may not be searched.
bool PathExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Appends to out without clearing it, and the loop's limit counts all of out, so pass an empty
// string. After a failure out may hold the part that was read.
FileRead ReadRegularFile(const std::string& path, std::string& out, size_t maxBytes) {
    FileOpen f = OpenRegularFile(path);
    if (!f.Ok())
        return {f.Missing() ? FileRead::End::Missing : FileRead::End::Failed, 0, f.Reason(), f.st};
    const auto tooLarge = [&] {
        // For a file that grew, the size from the start is too small, so the larger of that and
        // the bytes read is reported.
        return FileRead{FileRead::End::TooLarge, std::max<uint64_t>(f.st.st_size, out.size()),
                        std::strerror(EFBIG), f.st};
    };
    // Refuses by the recorded size before reading a byte.
    if (static_cast<uint64_t>(f.st.st_size) > maxBytes) {
        close(f.fd);
        return tooLarge();
    }
    char chunk[4096];
    for (;;) {
        // Tested before each read, so out passes the limit by one chunk at most: with a limit of
        // 10000 a growing file stops at 12288. It also catches files such as those in /proc that
        // state a size of 0.
        if (out.size() > maxBytes) { // it grew while it was read
            f.error = EFBIG;
            break;
        }
        const ssize_t n = read(f.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            f.error = errno;
        if (n <= 0)
            break;
        out.append(chunk, static_cast<size_t>(n));
    }
    close(f.fd);
    if (f.error == EFBIG)
        return tooLarge();
    if (f.error != 0)
        return {FileRead::End::Failed, 0, f.Reason(), f.st};
    return {FileRead::End::Read, 0, {}, f.st};
}

void OpenMissingStandardStreams() {
    // A closed stream's number would go to the next file opened, and what is printed to that
    // stream would land in the file. Going upwards matters, since open gives the lowest free
    // number.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is this one: the ones below are open by now.
        const int opened = open("/dev/null", O_RDWR);
        if (opened != fd && opened >= 0)
            close(opened);
    }
}

namespace {
// The file at path open for appending, or -1 with the reason in problem.
int OpenForAppending(const std::string& path, std::string& problem) {
    // O_NONBLOCK makes a FIFO without a reader fail instead of waiting. The mode 0600 applies only
    // when the file is made here.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                        0600);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        // ELOOP also comes from a circle of links further up the path, so lstat confirms that the
        // last name is the link. errno was saved before, as lstat may change it.
        problem = error == ELOOP && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)
                      ? "is a symbolic link; records are never written through one (name the file itself)"
                      : std::strerror(error);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        problem = std::strerror(errno);
        close(fd);
        return -1;
    }
    // Root's files are accepted besides the user's own.
    if (st.st_uid != geteuid() && st.st_uid != 0) {
        problem = "is owned by another user (uid " + std::to_string(st.st_uid) +
                  "); records go only into a file of your own";
        close(fd);
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}
} // namespace

// Uses the same open as AppendLocked, so a missing file is created, empty, by the check.
Result<void> CheckAppendable(const std::string& path) {
    std::string problem;
    const int fd = OpenForAppending(path, problem);
    if (fd < 0)
        return Fail(problem);
    close(fd);
    return Done();
}

Result<void> AppendLocked(const std::string& path, std::string_view data) {
    std::string problem;
    const int fd = OpenForAppending(path, problem);
    if (fd < 0)
        return Fail(problem);
    // A signal may interrupt the wait for the lock, and then it is tried again. The lock keeps the
    // records of several running programs apart.
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) {
            problem = std::strerror(errno);
            break;
        }
    if (problem.empty()) {
        // One write, so that the record goes in as one piece; a short count is reported as a full
        // disk.
        const ssize_t written = write(fd, data.data(), data.size());
        if (written < 0)
            problem = std::strerror(errno);
        else if (static_cast<size_t>(written) != data.size())
            problem = std::strerror(ENOSPC);
    }
    close(fd); // releases the lock
    if (!problem.empty())
        return Fail(problem);
    return Done();
}

// A file that exists already is accepted and keeps its contents and mode, as neither O_EXCL nor
// O_TRUNC is given.
Result<void> CreatePrivateFile(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Fail(std::strerror(errno));
    close(fd);
    return Done();
}

// Empty when nobody else can write the file, and also when it cannot be looked at. A link is
// judged itself, not its target.
std::string OthersCanTouch(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return {};
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return "is owned by another user (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("may be written by other users (mode ") + mode + ")";
    }
    return {};
}

namespace {
// Writes all of data to fd; 0, or errno.
int WriteAll(int fd, std::string_view data) {
    // write may take only a part: of 10000 bytes it may take 4096, and the next call starts there
    // with 5904 left. A count of 0 is treated as a full disk, or the loop could go on forever.
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += static_cast<size_t>(n);
    }
    return 0;
}
} // namespace

int WritePrivateFile(const std::string& path, std::string_view data) {
    // With O_EXCL an existing name, even a link, gives EEXIST. So the unlink after a failed write
    // removes only a file made here.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errno;
    int rc = WriteAll(fd, data);
    // close can report a write error that came late; an earlier error is kept, being nearer the
    // cause.
    if (close(fd) != 0 && rc == 0)
        rc = errno;
    if (rc != 0)
        unlink(path.c_str());
    return rc;
}

int OverwriteFile(const std::string& path, std::string_view data) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    int rc = WriteAll(fd, data);
    // Cuts off what is left of a longer old text, and only after the new bytes are in: 100 bytes
    // over 300 leave the last 200 to cut. The file must exist, since nothing here creates it.
    if (rc == 0 && ftruncate(fd, static_cast<off_t>(data.size())) != 0)
        rc = errno;
    if (close(fd) != 0 && rc == 0)
        rc = errno;
    return rc;
}

Result<void> WriteWholeFile(const std::string& path, std::string_view data) {
    // Until the rename path keeps its old contents, so a write that fails halfway does not damage
    // it.
    const std::string part = path + ".part";
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return Fail(std::strerror(errno));
    int rc = WriteAll(fd, data);
    if (close(fd) != 0 && rc == 0)
        rc = errno;
    if (rc == 0 && std::rename(part.c_str(), path.c_str()) != 0)
        rc = errno;
    if (rc != 0)
        return Fail(std::strerror(rc));
    return Done();
}

Result<void> WriteToStream(FILE* out, std::string_view data, bool flush) {
    // Cleared so that an old error is not taken for this one's reason; if the library sets none,
    // the reason stays empty.
    errno = 0;
    if (std::fwrite(data.data(), 1, data.size(), out) == data.size() && (!flush || std::fflush(out) == 0))
        return Done();
    return Fail(DiskFull(errno) ? "the disk is full" : errno != 0 ? std::strerror(errno) : "");
}

bool DiskFull(int systemError) {
    return systemError == ENOSPC;
}

// The second stream has its own descriptor and buffer, so closing it leaves the first open. After
// fdopen succeeds the stream owns the descriptor, hence the close only when it failed.
FILE* SecondStream(FILE* stream) {
    const int fd = dup(fileno(stream));
    FILE* second = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (second == nullptr && fd >= 0)
        close(fd);
    return second;
}

namespace {
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "b" gives ".", "/b" gives "/" and "/a/b" gives "/a".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Why path cannot take the program's file; empty when it can.
std::string TargetProblem(const std::string& path) {
    struct stat st {};
    // lstat shows a link as a link. Unlike for appending, an existing file must be the user's own,
    // and root's is refused to others.
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            return path + " is a symbolic link: nothing is written through it";
        if (!S_ISREG(st.st_mode))
            return path + " is no regular file";
        if (st.st_uid != geteuid())
            return path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
        return {};
    }
    // Only a missing file goes on to the folder, which must then allow a new entry.
    if (errno != ENOENT)
        return path + ": " + std::strerror(errno);
    const std::string folder = FolderOf(path);
    if (stat(folder.c_str(), &st) != 0)
        return folder + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return folder + ": " + std::strerror(ENOTDIR);
    // Making an entry in a folder needs both write and search permission.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return folder + ": " + std::strerror(errno);
    return {};
}
} // namespace

Result<void> CheckTarget(const std::string& path) {
    if (std::string problem = TargetProblem(path); !problem.empty())
        return Fail(std::move(problem));
    return Done();
}

Result<void> PlaceFile(const std::string& path, std::string_view data) {
    std::string problem = TargetProblem(path);
    if (!problem.empty())
        return Fail(std::move(problem));
    const size_t slash = path.rfind('/');
    // "/a/b.hex" becomes "/a/.b.hex.XXXXXX". Staying in the same folder keeps the rename within
    // one file system, where it replaces the target in one step.
    std::string templ = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." +
                        path.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    // O_EXCL: a name planted beside the file is never followed either.
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return Fail(FolderOf(path) + ": " + std::strerror(errno));
    SetStopRemove(name.data()); // a stop in the middle leaves no hidden file
    // umask can be read only by setting it, so it is put back at once. mkostemp makes the file
    // 0600; with a mask of 022 the next step gives it 0644, as an ordinary new file has.
    const mode_t mask = umask(0);
    umask(mask);
    int rc = fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
    if (rc == 0)
        rc = WriteAll(fd, data);
    if (close(fd) != 0 && rc == 0)
        rc = errno;
    // What stands at path now is looked at again: it may have changed meanwhile.
    if (rc == 0 && !(problem = TargetProblem(path)).empty())
        rc = EPERM;
    if (rc == 0 && std::rename(name.data(), path.c_str()) != 0)
        rc = errno;
    // When the second look found a problem its text is kept, and EPERM only marks the failure;
    // otherwise the text comes from rc.
    if (rc != 0) {
        unlink(name.data());
        if (problem.empty())
            problem = path + ": " + std::strerror(rc);
    }
    // Only now, when the temporary name has been renamed or removed, is there nothing left for a
    // stop to clear up.
    SetStopRemove(nullptr);
    if (rc != 0)
        return Fail(std::move(problem));
    return Done();
}

void RemoveFile(const std::string& path) {
    unlink(path.c_str());
}

// Removes an empty folder only; one with entries stays, and no failure is reported.
void RemoveFolder(const std::string& path) {
    rmdir(path.c_str());
}
