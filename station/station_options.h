// The station's own options, taken out of the command line; every other option
// goes to each board's write as it stands. Kept apart from the rest of the station
// so that the command line's parsing can be replaced in one place.
#pragma once
#include <string>
#include <vector>

struct StationOptions {
    std::vector<std::string> ports; // numbers as given, or "auto"
    std::vector<std::string> devices;
    std::vector<std::string> deviceDirs;
    bool all = false, watch = false, json = false;
    std::string log, ini;
    std::vector<std::string> passThrough; // given to every child as they stand
};

// True when the options ask for more than one plain batch write: several ports or
// devices, --port auto, --all, --watch, --log, --json or --device-dir.
bool WantsStation(int argc, char** argv);
// Fills o; false after printing why the options cannot be used.
bool ParseStationArgs(int argc, char** argv, StationOptions& o);
