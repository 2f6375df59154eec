// The station mode: several boards written in parallel, each by a child
// `kzbwriter --batch` of its own (the one write sequence, isolated per board), with
// prefixed output, a summary, records, board finding and writing on plug-in.
#pragma once

// True when the options ask for more than one plain batch write (station_options.h).
bool WantsStation(int argc, char** argv);
int RunStation(int argc, char** argv);
