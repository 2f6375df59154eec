// `kzbwriter PATH`: the folder or settings file the program starts on.
#pragma once
#include <string>

// Makes the folder PATH (or the folder of the settings file PATH, which is then the
// file read) the current directory. False, after saying why on standard error,
// when PATH is neither a folder nor a file.
bool EnterStartPath(const std::string& path);

// Whether the program was started by a desktop launcher (menu, file manager).
bool StartedFromDesktop();

// The path made absolute against the current directory (a name given together with
// a PATH keeps meaning what it meant where the program was started).
std::string MakeAbsolute(const std::string& path);
