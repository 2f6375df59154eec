/*
 * Copies the parsed command line into the options a station run reads.
 */
#include "station_options.h"

#include "command_line.h"

StationOptions OptionsFrom(const CommandLine& line) {
    StationOptions o;
    // Placed first because Station::Run recognises automatic search by looking at the front entry
    // alone.
    if (line.autoPort)
        o.ports.push_back("auto");
    for (const int port : line.ports)
        o.ports.push_back(std::to_string(port));
    o.devices = line.devices;
    o.deviceDirs = line.deviceDirs;
    o.all = line.all;
    o.watch = line.watch;
    o.json = line.json;
    o.events = line.events;
    o.log = line.log;
    o.passThrough = ChildOptions(line);
    o.records.off = line.noRecords;
    o.records.location = line.records;
    o.records.station = line.station;
    o.records.operatorName = line.operatorName;
    // Only whether the option was given is kept here, not its value.
    o.numbers = line.serialAt.has_value();
    return o;
}
