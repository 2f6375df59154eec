// Whether a file's place can be trusted, as ssh checks the places of its keys:
// whoever may change a folder on the way to a file may move the file away and put
// one of theirs in its place. Every folder from the root down to the file's own,
// and every symbolic link on the way, must belong to this user or to root, and no
// other user may write a folder (a sticky folder such as /tmp excepted on the way:
// nobody but an entry's owner may move that entry).
#pragma once
#include <string>
#include <sys/types.h>

struct PlaceProblem {
    // The rule broken: another user owns it, others may write it, or neither (it
    // cannot be looked at, is no folder, leads through too many links).
    enum class Rule { Owner, Writable, Other };

    std::string path;   // the folder, link or file at fault; empty when none is
    std::string what;   // "folder", "symbolic link" or "file"
    std::string reason; // "may be written by other users (mode 0777)", "is owned by another user (uid 1001)", ...
    bool last = false;  // path is the folder itself, not one on the way to it
    Rule rule = Rule::Other;
    uid_t owner = 0; // with Rule::Owner
};

// What the folder at the end of the walk may be: written by nobody else at all (the
// folder of the user's records), or, as every folder on the way, by others when it
// is sticky, as /tmp is (the folder of temporary files).
enum class LastFolder { Private, MayBeSticky };

// Walks the folders of folder (absolute, or taken from the current folder) as the
// system resolves them, from the root down, following symbolic links, and says
// which one cannot be trusted: each must belong to this user or to root, and none
// may be written by others but a sticky one (the last only as last allows). Folders
// that do not exist yet are fine (the program makes them, for the user alone).
// realFolder, when given, gets the folder as resolved.
PlaceProblem FolderPlaceProblem(const std::string& folder, LastFolder last = LastFolder::Private,
                                std::string* realFolder = nullptr);

// What a file at path is when it is no regular file: "a symbolic link",
// "a FIFO", "a socket", "a character device", "a block device", "a folder".
// Empty for a regular file or when there is nothing at path.
std::string NotARegularFile(const std::string& path);
