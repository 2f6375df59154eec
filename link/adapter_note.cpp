#include "adapter_note.h"

#include <algorithm>

namespace {
// A reply on a line that holds nothing back: the sign-on's 3 + 9 bytes at 115200
// baud, and the board's time to answer.
constexpr int32_t kPlainRoundTripMs = 1;

std::string Ms(int ms) {
    return std::to_string(ms) + " ms";
}

// "COM5 (/dev/ttyUSB0)"; the port alone where the device is the same or unknown.
std::string Named(const std::string& port, const std::string& device) {
    return device.empty() || device == port ? port : port + " (" + device + ")";
}

// "latency 16 ms before the write, 1 ms during it"; empty where sysfs tells none.
std::string Latency(const AdapterReport& r) {
    const int before = r.hold.before.latencyMs, during = r.hold.during.latencyMs;
    if (before < 0 && during < 0)
        return {};
    if (before == during || during < 0)
        return "latency timer " + Ms(before);
    if (before < 0)
        return "latency timer " + Ms(during) + " during the write";
    return "latency timer " + Ms(before) + " before the write, " + Ms(during) + " during it";
}

std::string Request(const AdapterReport& r) {
    const std::string driver = r.hold.before.driver.empty() ? "the driver" : "the driver " + r.hold.before.driver;
    switch (r.hold.latency) {
    case LatencyRequest::NoDriver:
        return "no serial driver to ask for low latency";
    case LatencyRequest::AlreadyLow:
        return "low latency was set already";
    case LatencyRequest::Lowered:
        return "low latency asked for, put back as it was at the end";
    case LatencyRequest::Ignored:
        return driver + " took the request for low latency but keeps no such setting";
    case LatencyRequest::Refused:
        return driver + " refused low latency (" + r.hold.latencyRefusal + ")";
    case LatencyRequest::Left:
        return "latency left as it is (KZB_KEEP_LATENCY)";
    }
    return {};
}

// What a slow adapter costs the write, and what helps.
std::string Cost(const AdapterReport& r) {
    // One measured round trip falls anywhere in the timer's period; a timer the
    // driver reports is what each of the write's answers waits for at the most.
    const int32_t perAnswerMs = std::max(r.roundTripMs, r.hold.during.latencyMs);
    if (perAnswerMs < kSlowRoundTripMs || r.roundTrips <= 0)
        return {};
    const long seconds = (perAnswerMs - kPlainRoundTripMs) * r.roundTrips / 1000;
    std::string text = ". It holds the board's replies back: the write's about " + std::to_string(r.roundTrips) +
                       " round trips add about " + std::to_string(seconds) + " s. ";
    const bool ftdi = r.hold.before.driver == "ftdi_sio";
    if (ftdi)
        text += "Set the adapter's latency for good with a udev rule: ACTION==\"add\", SUBSYSTEM==\"usb-serial\", "
                "DRIVER==\"ftdi_sio\", ATTR{latency_timer}=\"1\" (man kzbwriter, USB ADAPTERS)";
    else
        text += "An adapter that holds no replies back saves that time: an FTDI adapter, whose latency this program "
                "lowers (man kzbwriter, USB ADAPTERS)";
    return text;
}
} // namespace

std::string AdapterNote(const AdapterReport& r) {
    std::string text = Named(r.port, r.device) + ": ";
    const std::string name = AdapterName(r.hold.before);
    const bool none = name.empty();
    text += r.hold.before.usb ? "USB serial adapter " + name
            : none            ? std::string("a pseudo-terminal or another device with no driver behind it")
                              : "serial port " + name;
    if (const std::string latency = Latency(r); !latency.empty())
        text += "; " + latency;
    if (!(none && r.hold.latency == LatencyRequest::NoDriver))
        text += "; " + Request(r);
    if (r.hold.flowControlOff)
        text += "; flow control was on: off for the write, put back at the end";
    if (r.roundTripMs >= 0)
        text += "; a round trip of the handshake took " + Ms(r.roundTripMs);
    text += Cost(r);
    return text + ".";
}

std::string LineLostText(const std::string& port, const std::string& device, HeldLine state) {
    const std::string named = Named(port, device);
    switch (state) {
    case HeldLine::Up:
        return {};
    case HeldLine::Gone:
        return "the adapter of " + named + " was unplugged";
    case HeldLine::HungUp:
        return "the line of " + named + " hung up: is the cable still plugged in?";
    }
    return {};
}
