// Opening files the user names (settings and image files) for reading. Only a
// regular file counts: a FIFO, a device or a folder is refused at once, and the
// open never waits for a writer on the other end of a FIFO.
#pragma once
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "result.h"

struct FileOpen {
    int fd = -1;         // open for reading (blocking reads); -1 when refused or closed
    int error = 0;       // errno of the failed open or read, or 0
    bool regular = true; // false: the name is no regular file
    struct stat st {};

    bool Ok() const { return error == 0 && regular; }
    bool Missing() const { return error == ENOENT; }
    // Why the file cannot be read, as a short text: the system's reason, or
    // "not a regular file".
    std::string Reason() const;
};

FileOpen OpenRegularFile(const std::string& path);
// Whether path is a regular file that opens for reading (opened and closed again at
// once; a FIFO's open never waits); why not (FileOpen::Reason) otherwise.
Result<void> CanReadRegularFile(const std::string& path);
// Whether there is anything at path (a symbolic link is followed).
bool PathExists(const std::string& path);

// What reading a file whole came to: read, not there, larger than was allowed, or
// not read for the reason given.
struct FileRead {
    enum class End { Read, Missing, TooLarge, Failed };
    End end = End::Read;
    uint64_t size = 0;  // bytes the file was found to hold, when TooLarge
    std::string reason; // the system's reason, or "not a regular file"; empty when Read
    struct stat st {};  // as the open file was found, when it opened

    bool Ok() const { return end == End::Read; }
};
// Reads a regular file whole into out and closes it. A file larger than maxBytes is
// refused at once, without reading it.
FileRead ReadRegularFile(const std::string& path, std::string& out, size_t maxBytes = SIZE_MAX);

// Opens /dev/null on whichever of standard input, output and error is closed, so
// that files and serial ports opened later never take their numbers: a program
// started with ">&-" would otherwise print its messages into the board's line.
void OpenMissingStandardStreams();

// Files that take records: appended to, created when missing (mode 0600), never
// through a symbolic link at their name, and only when they are the user's (or
// root's, as a device is); a FIFO nobody reads is no wait.
// Opens path for appending and closes it again, so that a file that cannot take
// records is found before the first one. Why not, when it cannot ("is a symbolic
// link; ...", "is owned by another user (uid 1001); ...", the system's reason).
Result<void> CheckAppendable(const std::string& path);
// Appends data with a single write under an exclusive flock, so that what two
// writers (threads or programs) append never interleaves. Why it could not be, when
// it could not (as CheckAppendable; "No space left on device" when only part of it
// was written).
Result<void> AppendLocked(const std::string& path, std::string_view data);

// Makes path, when missing, as a file of the user's alone (mode 0600); an
// existing file is left as it is. The system's reason when it cannot.
Result<void> CreatePrivateFile(const std::string& path);
// Why a file or folder of the user's records cannot be trusted: another user
// (other than root) owns it, or others may write it ("is owned by another user
// (uid 1001)", "may be written by other users (mode 0666)"). Empty when neither,
// or when there is no such file.
std::string OthersCanTouch(const std::string& path);

// Writes data as the file path through "<path>.part", which takes path's name
// (replacing a file of that name at once) only when it is whole, so that a reader
// never finds half of it. The system's reason when it cannot.
Result<void> WriteWholeFile(const std::string& path, std::string_view data);

// Writes data to the stream (fflush too with flush); the reason when it cannot: "the
// disk is full", or the system's.
Result<void> WriteToStream(FILE* out, std::string_view data, bool flush = false);
// Whether a system error number a library reports (SQLite's) says the disk is full.
bool DiskFull(int systemError);

// A stream of its own on the file stream writes to (a second descriptor), for a
// thread that must not wait for the lock of stream; the caller closes it. Null when
// none can be had.
FILE* SecondStream(FILE* stream);
// Writes data into a new file path of ours alone (mode 0600); an existing file of
// that name is an error (EEXIST). 0, or errno (nothing is left on failure).
int WritePrivateFile(const std::string& path, std::string_view data);
// Writes data over the existing file path (made by WritePrivateFile, kept at its
// size until now so that the room is there), without following a symbolic link,
// and cuts it to data's size. 0, or errno.
int OverwriteFile(const std::string& path, std::string_view data);

// Files a read of the board is saved in, at a path the user names: whether path can
// take the program's file; why not (a symbolic link there, a file of another user's,
// no regular file, a folder that cannot be written).
Result<void> CheckTarget(const std::string& path);
// Puts data in place as path: written to a new hidden file beside it, which then
// takes path's name at once. A symbolic link at path is never followed, and a file
// of another user's is never replaced (CheckTarget). Why not, when it could not be.
Result<void> PlaceFile(const std::string& path, std::string_view data);
// Removes path if it is there.
void RemoveFile(const std::string& path);
// Removes the empty folder path if it is there.
void RemoveFolder(const std::string& path);
