// What the log says of the board's serial line once per write: what the adapter
// is, what the program asked of it for the write, and what its round trips cost;
// and what the messages say when the line goes away in the middle of a write.
#pragma once
#include <cstdint>
#include <string>

#include "adapter_facts.h"
#include "serial.h"

struct AdapterReport {
    std::string port;   // "COM5"
    std::string device; // the device the port names
    HoldFacts hold;     // what the hold did to the line, and the adapter as sysfs told it
    int32_t roundTripMs = -1;    // the boot loader's answer to the handshake's sign-on request
    long roundTrips = 0;         // about how many the write makes (STK500v1: one per command)
};

// A round trip (or a latency timer) longer than this is the adapter holding replies back.
constexpr int32_t kSlowRoundTripMs = 5;

// The log's note ("COM5 (/dev/ttyUSB0): USB serial adapter ftdi_sio, USB 0403:6001;
// latency 16 ms before the write, 1 ms during it ..."), with the seconds a slow
// adapter adds and what to do where the program could not lower its latency.
std::string AdapterNote(const AdapterReport& report);

// The second line of a message once the held line is gone: "the adapter of COM5
// (/dev/ttyUSB0) was unplugged", or for a line that hung up but whose device is
// still there "the line of COM5 (/dev/ttyS0) hung up: ...". Empty for HeldLine::Up.
std::string LineLostText(const std::string& port, const std::string& device, HeldLine state);
