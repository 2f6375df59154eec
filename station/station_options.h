// The station's view of the command line, checked whole before the station starts.
#pragma once
#include <string>
#include <vector>

#include "keep_record.h"

struct CommandLine;

struct StationOptions {
    std::vector<std::string> ports; // numbers as given, or "auto"
    std::vector<std::string> devices;
    std::vector<std::string> deviceDirs;
    bool all = false, watch = false, json = false, events = false;
    std::string log;
    std::vector<std::string> passThrough; // given to every child
    RecordsChoice records; // for a write that ended before it kept its own record
    bool numbers = false;  // --serial-at: the boards get serial numbers from the records store
};

StationOptions OptionsFrom(const CommandLine& line);
