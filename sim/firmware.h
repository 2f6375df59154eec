// The board's application firmware as the writer sees it: it acknowledges the
// probe "A" 0x00 with 0x07 and hands control to the boot loader on "#".
#pragma once
#include <cstdint>
#include <vector>

namespace kzbsim {

constexpr uint8_t kProbe[2] = {0x41, 0x00};
constexpr uint8_t kProbeAck = 0x07;
constexpr uint8_t kEnterLoaderByte = 0x23; // "#"

class Firmware {
public:
    enum class Event { None, EnterLoader };

    // One received byte; the acknowledgement is appended to out. Everything that
    // is neither the probe nor "#" is ignored.
    Event Receive(uint8_t byte, std::vector<uint8_t>& out);

    void DropPartialCommand() { sawProbeStart_ = false; }
    bool InCommand() const { return sawProbeStart_; }

private:
    bool sawProbeStart_ = false;
};

} // namespace kzbsim
