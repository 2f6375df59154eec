#include "handshake.h"

#include <cstring>

#include "tick.h"

namespace {

// One short request to the board and the times around it. A zero time means the
// step is left out (a drain of 0 ms would still poll once).
struct Exchange {
    uint8_t request[3];
    uint32_t requestSize;  // bytes
    int32_t drainBeforeMs; // discard what was sent earlier
    uint32_t pauseMs;      // sleep after the write
    int32_t answerMs;      // limit of the wait for the answer
    int32_t drainAfterMs;  // discard what still arrives
};

// clang-format off
//                                 request            size  drain  pause  answer  drain
constexpr Exchange kProbe       = {{0x41, 0x00},        2,  200,    50,  1000,      0}; // "A" 0: firmware ack?
constexpr Exchange kSignOn      = {{0x0A, 0x31, 0x20},  3,  100,     0,   500,    100}; // LF, STK500 get sign-on
constexpr Exchange kEnterLoader = {{'#'},               1,    0,   300,     0,    300}; // firmware → boot loader
constexpr Exchange kLeaveLoader = {{'!'},               1,    0,   300,     0,    300}; // boot loader → firmware
// clang-format on

constexpr uint8_t kFirmwareAck = 0x07;
constexpr char kSignOnText[] = "AVR"; // at reply bytes 1..3; byte 0 (INSYNC) may be anything
constexpr uint32_t kSignOnTextAt = 1;
constexpr uint32_t kReplyBuffer = 512; // bytes; far more than any sign-on reply

// Writes the request after the leading drain; true when all of it went out.
bool Send(PortHandle port, const Exchange& x) {
    if (x.drainBeforeMs > 0)
        ComDrain(port, x.drainBeforeMs);
    return ComWrite(port, x.request, x.requestSize) == static_cast<int32_t>(x.requestSize);
}

// "#" and "!": nothing comes back that we look at; the pause and the drain give the
// board time to switch and throw away whatever it prints meanwhile.
int32_t SendCommand(PortHandle port, const Exchange& x) {
    if (!port)
        return 0;
    const int32_t written = ComWrite(port, x.request, x.requestSize);
    SleepMs(x.pauseMs);
    ComDrain(port, x.drainAfterMs);
    return written;
}

} // namespace

int32_t ProbeFirmware(PortHandle port) {
    if (!port)
        return -1;
    if (!Send(port, kProbe))
        return -1;
    SleepMs(kProbe.pauseMs);

    // Exactly one byte is taken; anything after it stays queued for the next drain.
    // The time is checked only while nothing is queued, so a byte that is there when
    // the limit runs out still counts.
    uint8_t answer[4] = {};
    const uint32_t start = TickCount();
    for (;;) {
        if (ComQueued(port) > 0) {
            ComReadQueued(port, answer, 1); // a failed read leaves the 0 there
            break;
        }
        const int32_t elapsed = TicksSince(start);
        if (elapsed > kProbe.answerMs || ComHungUp(port))
            return 0;
        ComWaitInput(port, kProbe.answerMs - elapsed + 1);
    }
    return answer[0] == kFirmwareAck ? 1 : 0;
}

int32_t CheckBootLoader(PortHandle port) {
    if (!port)
        return -1;
    if (!Send(port, kSignOn))
        return -1;

    // The whole limit is spent collecting (the reply is far shorter than the buffer);
    // the zeroed buffer makes any reply under 4 bytes fail the comparison.
    uint8_t reply[kReplyBuffer] = {};
    const int32_t got = ComRead(port, reply, kReplyBuffer, kSignOn.answerMs);
    const bool signedOn = got != 0 && std::memcmp(reply + kSignOnTextAt, kSignOnText, 3) == 0;

    ComDrain(port, kSignOn.drainAfterMs);
    return signedOn ? 1 : 0;
}

int32_t EnterBootLoader(PortHandle port) {
    return SendCommand(port, kEnterLoader);
}

int32_t LeaveBootLoader(PortHandle port) {
    return SendCommand(port, kLeaveLoader);
}
