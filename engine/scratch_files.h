// The files of one write that only this program and avrdude see: the images as
// avrdude reads them, and what avrdude reads from the board for the program. They
// lie in a private folder (0700) of TemporaryFolder(), each file 0600, and go with
// the object, and with the program when a signal stops it.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ScratchFiles {
public:
    ScratchFiles() = default;
    ~ScratchFiles();
    ScratchFiles(const ScratchFiles&) = delete;
    ScratchFiles& operator=(const ScratchFiles&) = delete;

    // The path of name in the folder, for avrdude to write; the folder is made at the
    // first call. Empty, with errno in error, when it cannot be made.
    std::string PathOf(const std::string& name, int& error);
    // Writes data as name (replacing an earlier file of that name); its path, or
    // empty with errno in error.
    std::string Write(const std::string& name, std::string_view data, int& error);
    // The folder; empty before the first file.
    const std::string& Folder() const { return folder_; }

private:
    std::string folder_;
    // The paths on the stop list: their texts must stay where they are.
    std::vector<std::unique_ptr<std::string>> paths_;
};
