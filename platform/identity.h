// Who runs the program, and where: its process, the host's name, the user's login
// name and home folder; and random bytes for the ids the program makes.
#pragma once
#include <cstddef>
#include <string>

// This process's id.
long OwnProcessId();
// This machine's host name; empty when unknown.
std::string HostName();
// The user's login name (the password database's, else $USER); empty when unknown.
std::string LoginName();
// $HOME, else the password database's home folder, else /tmp.
std::string HomeFolder();
// Fills bytes with count random bytes from the kernel; false when it gives fewer
// (the rest then stays as it was).
bool RandomBytes(void* bytes, size_t count);
