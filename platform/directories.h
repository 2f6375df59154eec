// Folders the program makes for its own state.
#pragma once
#include <string>
#include <sys/types.h>

// Makes the folder and any missing parents with the given mode (0700 for private
// state); a folder that exists already is left as it is. 0, or errno.
int MakeDirectories(const std::string& path, mode_t mode);

// Where the program's temporary files and folders go: $TMPDIR when it is an
// absolute path, else /tmp.
std::string TemporaryFolder();

// Makes a new private folder named prefix-XXXXXX in TemporaryFolder(); its path,
// or empty when it cannot be made.
std::string MakeScratchFolder(const std::string& prefix);
