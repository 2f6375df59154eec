/*
 * Recognises the two-byte probe with one flag, testing for the loader byte first.
 */
#include "firmware.h"

namespace kzbsim {

Firmware::Event Firmware::Receive(uint8_t byte, std::vector<uint8_t>& out) {
    if (byte == kEnterLoaderByte) {
        sawProbeStart_ = false;
        return Event::EnterLoader;
    }
    if (sawProbeStart_ && byte == kProbe[1]) {
        sawProbeStart_ = false;
        out.push_back(kProbeAck);
        return Event::None;
    }
    // A repeated 0x41 keeps the flag set, so 41 41 00 is acknowledged.
    sawProbeStart_ = byte == kProbe[0];
    return Event::None;
}

} // namespace kzbsim
