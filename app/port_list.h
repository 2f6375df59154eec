// kzbwriter --list-ports: the serial devices present, the COM numbers that reach
// them, and every [PORTS] entry of the settings file.
#pragma once
#include <string>
#include <vector>

#include "portmap.h"
#include "serial_ports.h"

struct PortRow {
    std::string com; // "COM1", "COM3,COM5", or "-" when no COM number reaches the device
    std::string device;
    bool present = true;
    std::string usbId, vendor, product, serial; // USB adapters only
    bool inUse = false; // another program has the device open (DeviceInUse)
    std::string driver; // the kernel driver behind the device; empty when none is known
    int latencyMs = -1; // an FTDI adapter's latency timer; -1 where there is none
};

// One row per device: each listed device, with the COM numbers whose mapped path
// leads to it (through symbolic links too), then each [PORTS] entry that leads to
// no listed device (a pseudo-terminal, or a device that is absent). Default-table
// devices that the listing does not know are left out: on a PC most /dev/ttyS
// nodes have no UART behind them. Rows come in COM order, unreached devices last.
std::vector<PortRow> PortRows(const std::vector<SerialPortInfo>& listed, const PortMap& map);

// A header line and one line per row, columns aligned; STATE is "present", "in use"
// or "missing"; "no serial ports found" when there are no rows.
std::string FormatPortRows(const std::vector<PortRow>& rows);

// The rows as a JSON array: port (the first COM number, or null), ports, device,
// present, in_use, driver and latency_ms (null when unknown), and usb (null, or
// vendor_id, product_id, vendor, product and serial, each null when unknown).
std::string FormatPortRowsJson(const std::vector<PortRow>& rows);

struct CommandLine;
// The whole command: reads the settings (./KZBWriter.ini, or --ini's file), lists
// the devices and prints the table (with --json, the JSON array). Returns the exit
// status.
int ListPorts(const CommandLine& line);
