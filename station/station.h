// The station mode: several boards written in parallel, each by a child
// `kzbwriter --batch` of its own (the one write sequence, isolated per board), with
// prefixed output, a summary, records, board finding and writing on plug-in.
#pragma once

#include "portmap.h"

struct CommandLine;
// Runs the station for a command line of Mode::Station; ports is the map of the
// settings file the boards' writes read, which names their COM numbers; argv is
// kept for the records.
int RunStation(const CommandLine& line, const PortMap& ports, int argc, char** argv);
