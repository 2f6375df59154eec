// What the kernel tells of the device behind a serial port, read from sysfs:
// its driver, the USB ids of the adapter it belongs to, and the latency timer of
// an adapter that has one (FTDI chips hold short replies until it runs out).
// Nothing is opened on the device itself.
#pragma once
#include <string>

struct AdapterFacts {
    std::string driver; // "ftdi_sio", "ch341", "cdc_acm", ...; empty: none (a pseudo-terminal)
    bool usb = false;   // the device belongs to a USB device
    int vendorId = -1, productId = -1;
    int latencyMs = -1; // the driver's latency_timer; -1 where it has none
};

// The facts of device (any name that leads to it). sysfs is the tree to read;
// empty: $KZB_SYSFS_ROOT when set (the tests' stand-in tree), else /sys.
AdapterFacts AdapterFactsOf(const std::string& device, const std::string& sysfs = {});

// The same for a device number (st_rdev), for a device already open.
AdapterFacts AdapterFactsOfNumber(unsigned long long rdev, const std::string& sysfs = {});

// "ftdi_sio, USB 0403:6001", "cdc_acm, USB 2341:0043", "serial8250"; empty when
// nothing is known.
std::string AdapterName(const AdapterFacts& facts);
