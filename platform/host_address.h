// Whether a host a program connects to is this machine itself: a Unix socket's
// folder, "localhost", a loopback address, or an address of one of this machine's
// own network interfaces. A name other than "localhost" counts as another
// machine (what a name stands for is the network's to say).
#pragma once
#include <string>

bool IsThisMachine(const std::string& host);
