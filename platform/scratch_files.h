// The files of one write that only this program and avrdude see: the images as
// avrdude reads them, and what avrdude reads from the board for the program. They
// lie in a private folder (0700, held open and locked) of TemporaryFolder(), each
// file 0600, and go with the object, and with the program when a signal stops it.
// The folder is made only in a $TMPDIR that no other user can change, up to the
// root: nobody else can put a folder or file of theirs in the place of ours. Every
// file a write needs is made before the board is touched, at its largest size, so
// that a folder that cannot take them is found then.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

class ScratchFiles {
public:
    ScratchFiles() = default;
    ~ScratchFiles();
    ScratchFiles(const ScratchFiles&) = delete;
    ScratchFiles& operator=(const ScratchFiles&) = delete;

    // Makes the folder (once), after removing the folders that killed runs of this
    // user's left behind. Fails ("/srv/shared may be written by other users (mode
    // 0777)", "/tmp/absent: No such file or directory") when it cannot be made safely.
    Result<> Open();
    // Makes name in the folder with bytes bytes, for avrdude to write or for Write to
    // fill later: its path, or why not ("<folder>: No space left on device").
    Result<std::string> Reserve(const std::string& name, size_t bytes);
    // Writes data as name (over its reserved file, else as a new one): its path, or
    // why not.
    Result<std::string> Write(const std::string& name, std::string_view data);
    // The path of a file made by Reserve or Write; empty for any other name.
    std::string PathOf(const std::string& name) const;
    // The folder; empty before Open.
    const std::string& Folder() const { return folder_; }

private:
    int Add(const std::string& name, std::string& path);
    Failure FailureOf(int error) const;

    std::string folder_;
    int fd_ = -1; // the folder, open and locked while we have it
    // The paths on the stop list: their texts must stay where they are.
    std::vector<std::unique_ptr<std::string>> paths_;
};
