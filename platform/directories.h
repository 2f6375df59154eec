// Folders the program makes for its own state.
#pragma once
#include <string>
#include <sys/types.h>

#include "result.h"

// Makes the folder and any missing parents with the given mode (0700 for private
// state); a folder that exists already is left as it is. The system's reason when
// it cannot.
Result<void> MakeDirectories(const std::string& path, mode_t mode);

// Where the program's temporary files and folders go: $TMPDIR when it is an
// absolute path, else /tmp.
std::string TemporaryFolder();

// Makes a new private folder named prefix-XXXXXX in TemporaryFolder(); its path,
// or empty when it cannot be made.
std::string MakeScratchFolder(const std::string& prefix);

// The folder path (of temporary files) with its symbolic links resolved, which is
// the one to use, when no other user could replace what the program keeps there.
// Otherwise why one could: path, or a folder above it up to the root, that another
// user (not root) owns, or that others may write without the sticky bit that /tmp
// has ("/srv/shared may be written by other users (mode 0777)"): the walk of
// FolderPlaceProblem (safe_path.h), a sticky last folder allowed. A path that cannot
// be looked at gives its own error ("/tmp/absent: No such file or directory").
Result<std::string> TrustedFolder(const std::string& path);

// Makes a new folder prefix-XXXXXX (mode 0700) in parent and holds it open and
// locked (flock) in fd for as long as the program keeps it: a folder whose lock can
// be taken is one whose program has gone. 0 with path and fd set, or errno.
int MakeLockedFolder(const std::string& parent, const std::string& prefix, std::string& path, int& fd);
// Removes the folders prefix-XXXXXX in parent that this user owns, that no
// running program holds locked (left by a program that was killed) and that have
// not changed for an hour, with the files in them.
void RemoveAbandonedFolders(const std::string& parent, const std::string& prefix);
