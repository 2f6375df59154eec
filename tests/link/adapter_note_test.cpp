// What the log says of the board's adapter once per write, and the line a message
// gets when the adapter is pulled out.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "adapter_note.h"

namespace {

// Checks the wording of AdapterNote and LineLostText without a device. Each row describes an
// adapter before and during a write, which the loop copies into an AdapterReport under a fixed
// port, device and round trip count. The note built from it is then searched for phrases it must
// and must not hold. LineLostText is compared whole, once for each of three line states.
AdapterFacts Ftdi(int latencyMs) {
    AdapterFacts f;
    f.driver = "ftdi_sio";
    f.usb = true;
    f.vendorId = 0x0403;
    f.productId = 0x6001;
    f.latencyMs = latencyMs;
    return f;
}

// latencyMs keeps its default here, and the CH340 row depends on that: its note must not mention a
// latency timer.
AdapterFacts Ch340() {
    AdapterFacts f;
    f.driver = "ch341";
    f.usb = true;
    f.vendorId = 0x1a86;
    f.productId = 0x7523;
    return f;
}

TEST(AdapterNote, SaysWhatTheAdapterIsAndWhatItCosts) {
    const struct {
        const char* name;
        // Where the two differ, the note gives both values (16 ms before, 1 ms during); where they
        // agree, it gives one.
        AdapterFacts before, during;
        LatencyRequest latency;
        int error;
        bool flowOff;
        int32_t roundTripMs;
        std::vector<std::string> says, saysNot;
    } cases[] = {
        {"FTDI lowered", Ftdi(16), Ftdi(1), LatencyRequest::Lowered, 0, false, 2,
         {"COM5 (/dev/ttyUSB0): USB serial adapter ftdi_sio, USB 0403:6001",
          "latency timer 16 ms before the write, 1 ms during it", "low latency asked for, put back as it was",
          "a round trip of the handshake took 2 ms."},
         {" add about ", "udev"}},
        {"FTDI set already", Ftdi(1), Ftdi(1), LatencyRequest::AlreadyLow, 0, false, 1,
         {"latency timer 1 ms;", "low latency was set already"},
         {"add about"}},
        {"FTDI left at 16 ms", Ftdi(16), Ftdi(16), LatencyRequest::Left, 0, false, 16,
         {"latency timer 16 ms;", "KZB_KEEP_LATENCY", "round trip of the handshake took 16 ms",
          "the write's about 4000 round trips add about 60 s",
          "ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", ATTR{latency_timer}=\"1\""},
         {}},
        // The one round trip measured fell early in the timer's period.
        {"FTDI left at 16 ms, a quick round trip", Ftdi(16), Ftdi(16), LatencyRequest::Left, 0, false, 3,
         {"took 3 ms", "add about 60 s"},
         {}},
        {"CH340, which ignores the request", Ch340(), Ch340(), LatencyRequest::Ignored, 0, false, 8,
         {"USB serial adapter ch341, USB 1a86:7523", "the driver ch341 took the request for low latency but keeps",
          "add about 28 s", "an FTDI adapter, whose latency this program lowers"},
         {"latency timer", "udev rule"}},
        {"refused", Ftdi(16), Ftdi(16), LatencyRequest::Refused, EPERM, false, 16,
         {"the driver ftdi_sio refused low latency (Operation not permitted)", "udev rule"},
         {}},
        {"pseudo-terminal, flow control turned off", {}, {}, LatencyRequest::NoDriver, 0, true, 0,
         {"COM5 (/dev/ttyUSB0): a pseudo-terminal or another device with no driver behind it",
          "flow control was on: off for the write, put back at the end", "took 0 ms."},
         {"no serial driver to ask", "add about"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdapterReport report;
        report.port = "COM5";
        report.device = "/dev/ttyUSB0";
        report.hold.before = c.before;
        report.hold.during = c.during;
        report.hold.latency = c.latency;
        // strerror(0) also returns a text, so rows without an error need the explicit empty
        // string.
        report.hold.latencyRefusal = c.error != 0 ? std::strerror(c.error) : "";
        report.hold.flowControlOff = c.flowOff;
        report.roundTripMs = c.roundTripMs;
        // The expected delays rest on this count. They fit charging each round trip for what it
        // takes beyond 1 ms: 4000 x (16 - 1) ms = 60 s for the FTDI timer, 4000 x (8 - 1) ms = 28
        // s for the CH340's measured 8 ms. The row that measured 3 ms still expects 60 s, so there
        // the timer counts and not the measurement.
        report.roundTrips = 4000;
        const std::string note = AdapterNote(report);
        // Phrases are matched anywhere in the note, in no set order; a failure prints the whole
        // note.
        for (const std::string& s : c.says)
            EXPECT_NE(note.find(s), std::string::npos) << s << "\n" << note;
        for (const std::string& s : c.saysNot)
            EXPECT_EQ(note.find(s), std::string::npos) << s << "\n" << note;
        EXPECT_EQ(note.find('\n'), std::string::npos) << "one line in the log";
    }
}

TEST(AdapterNote, LineLostSaysWhatBecameOfThePort) {
    EXPECT_EQ(LineLostText("COM5", "/dev/ttyUSB0", HeldLine::Gone), "the adapter of COM5 (/dev/ttyUSB0) was unplugged");
    EXPECT_EQ(LineLostText("COM1", "/dev/ttyS0", HeldLine::HungUp),
              "the line of COM1 (/dev/ttyS0) hung up: is the cable still plugged in?");
    // A line that is still up gives an empty text, not a message.
    EXPECT_EQ(LineLostText("COM1", "/dev/ttyS0", HeldLine::Up), "");
}

} // namespace
