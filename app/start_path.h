// `kzbwriter PATH`: the folder or settings file the program starts on.
#pragma once
#include <string>

#include "result.h"

// Makes the folder PATH (or the folder of the settings file PATH) the current
// directory. The settings file PATH names, made absolute (empty for a folder, and
// for no PATH, which leaves the current directory); or why PATH is neither a
// folder nor a file ("PATH: No such file or directory").
Result<std::string> EnterStartPath(const std::string& path);

// Whether the program was started by a desktop launcher (menu, file manager).
bool StartedFromDesktop();

// The path made absolute against the current directory (a name given together with
// a PATH keeps meaning what it meant where the program was started).
std::string MakeAbsolute(const std::string& path);
