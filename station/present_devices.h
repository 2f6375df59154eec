// The watch mode's devices that are plugged in, known by what they are (the device
// number behind a name), not by their names: a board seen under a second name (a
// link in a --device-dir beside its node) is the same board.
#pragma once
#include <map>
#include <set>
#include <string>

#include "serial_ports.h"

class PresentDevices {
public:
    // A name appeared. True when it leads to a device not present until now (or to
    // nothing that can be told apart yet), which is then to be probed; false for
    // another name of a device already present.
    bool Appeared(const std::string& name);
    // A name went away; the device stays present while another of its names is there.
    void Left(const std::string& name);

private:
    std::map<std::string, DeviceIdentity> names_;
    std::map<DeviceIdentity, std::set<std::string>> devices_;
};
