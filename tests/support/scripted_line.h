// A board's line for the write engine that answers from a script at once: the
// firmware and its boot loader as states, every step recorded in order, the waits
// counted instead of slept. The engine's tables run on it in milliseconds; the
// pty board and the simulator cover the real line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "board_line.h"

namespace stand_in {

class ScriptedLine : public BoardLine {
public:
    // What answers on the line when the write begins.
    enum class Runs { Firmware, Loader, Nothing, FirmwareWithoutLoader, NoPort };

    // Every step goes into events, where the test may record its own events too.
    ScriptedLine(Runs runs, std::vector<std::string>& events, std::string device = "/dev/kzb-scripted")
        : events(events), runs_(runs), device_(std::move(device)) {}

    // The board's loader goes back to the firmware whenever the line is opened
    // again after it was closed in the loader (as a loader that restarts the
    // firmware when avrdude leaves programming mode: avrdude ran in between).
    bool loaderLeavesBetweenOpens = false;
    // The line goes away (its adapter pulled) once it has been opened this many
    // times: from then on Lost() says so and it cannot be opened. 0: never.
    int goneAfterOpens = 0;

    bool Hold() override { return Step("hold", runs_ != Runs::NoPort); }
    void Release() override { Step("release", true); }
    bool Open() override {
        if (loaderLeavesBetweenOpens && runs_ == Runs::Loader && closedInLoader_)
            runs_ = Runs::Firmware;
        const bool gone = Gone();
        ++opens_;
        return Step("open", runs_ != Runs::NoPort && !gone);
    }
    void Close() override {
        closedInLoader_ = runs_ == Runs::Loader;
        Step("close", true);
    }
    int32_t ProbeFirmware() override {
        const bool firmware = runs_ == Runs::Firmware || runs_ == Runs::FirmwareWithoutLoader;
        events.push_back(firmware ? "probe:firmware" : "probe:none");
        return firmware ? 1 : 0;
    }
    int32_t CheckBootLoader() override {
        events.push_back(runs_ == Runs::Loader ? "signon:loader" : "signon:none");
        return runs_ == Runs::Loader ? 1 : 0;
    }
    void EnterBootLoader() override {
        events.push_back("#");
        if (runs_ == Runs::Firmware)
            runs_ = Runs::Loader;
    }
    void LeaveBootLoader() override {
        events.push_back("!");
        if (runs_ == Runs::Loader)
            runs_ = Runs::Firmware;
    }
    void Drain(int32_t ms) override {
        events.push_back("drain " + std::to_string(ms));
        waitedMs += static_cast<uint32_t>(ms);
    }
    void Sleep(uint32_t ms) override {
        events.push_back("sleep " + std::to_string(ms));
        waitedMs += ms;
    }
    PortOpenError OpenError() const override { return {OpenFailure::Missing, device_, "No such file or directory"}; }
    std::string Device() const override { return device_; }
    HoldFacts Facts() const override { return {}; }
    int32_t RoundTripMs() const override { return 1; }
    std::string Lost() override { return Gone() ? "the adapter of COM1 (" + device_ + ") was unplugged" : ""; }

    // The number of events equal to e.
    size_t Count(const std::string& e) const {
        size_t n = 0;
        for (const std::string& x : events)
            n += x == e ? 1 : 0;
        return n;
    }

    std::vector<std::string>& events;
    uint32_t waitedMs = 0;

private:
    bool Step(const char* what, bool ok) {
        events.push_back(std::string(what) + (ok ? "" : ":failed"));
        return ok;
    }

    bool Gone() const { return goneAfterOpens > 0 && opens_ >= goneAfterOpens; }

    Runs runs_;
    std::string device_;
    bool closedInLoader_ = false;
    int opens_ = 0;
};

} // namespace stand_in
