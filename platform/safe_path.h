// Whether a file's place can be trusted, as ssh checks the places of its keys:
// whoever may change a folder on the way to a file may move the file away and put
// one of theirs in its place. Every folder from the root down to the file's own,
// and every symbolic link on the way, must belong to this user or to root, and no
// other user may write a folder (a sticky folder such as /tmp excepted on the way:
// nobody but an entry's owner may move that entry).
#pragma once
#include <string>

struct PlaceProblem {
    std::string path;   // the folder, link or file at fault; empty when none is
    std::string what;   // "folder", "symbolic link" or "file"
    std::string reason; // "may be written by other users (mode 0777)", "is owned by another user (uid 1001)", ...
    bool last = false;  // path is the folder itself, not one on the way to it
};

// Walks the folders of folder (absolute, or taken from the current folder) as the
// system resolves them, following symbolic links, and says which one cannot be
// trusted on the way: any but the last may be sticky; the last (the folder the
// file lies in) may not be written by others at all. Folders that do not exist
// yet are fine (the program makes them, for the user alone). realFolder, when
// given, gets the folder as resolved.
PlaceProblem FolderPlaceProblem(const std::string& folder, std::string* realFolder = nullptr);

// What a file at path is when it is no regular file: "a symbolic link",
// "a FIFO", "a socket", "a character device", "a block device", "a folder".
// Empty for a regular file or when there is nothing at path.
std::string NotARegularFile(const std::string& path);
