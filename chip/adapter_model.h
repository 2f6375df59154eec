// A USB serial adapter between the chip and the host, as FTDI's chips behave: what
// the chip sends waits in a 62-byte buffer, which goes to the host when it is full
// or when the latency timer runs out. The timer counts from the last transfer to
// the host and starts again with each one, also the status-only transfers that
// the chip makes when the timer runs out with nothing to send; so a short reply
// waits for the timer's next expiry, up to its whole period (16 ms by default).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <ctime>
#include <vector>

namespace kzbchip {

class AdapterModel {
public:
    // latencyMs: the timer's period; latencyFile, when given, names the file that
    // says the period in force (the driver stand-in's latency_timer), read again
    // whenever it changes; the period falls back to latencyMs while it says none.
    AdapterModel(int latencyMs, std::string latencyFile);

    // What the chip sent at nowNs goes into the buffer; a full buffer is due at once.
    void Push(const std::vector<uint8_t>& bytes, uint64_t nowNs);
    // The bytes due by nowNs, in order.
    std::vector<uint8_t> TakeDue(uint64_t nowNs);
    // When the held bytes are due; UINT64_MAX when none are held.
    uint64_t NextDueNs() const;
    // Forgets what is held (nobody on the line).
    void Clear();

    // "adapter: 3961 transfers at the timer's expiry (3950 at 1 ms, 11 at 16 ms), 120 of a full buffer"
    std::string Stats() const;

private:
    void Expire(uint64_t nowNs);
    uint64_t PeriodNs(uint64_t nowNs);
    uint64_t ExpiryAfter(uint64_t ns) const;

    int latencyMs_;
    std::string latencyFile_;
    int fileLatencyMs_ = -1;
    struct timespec fileTime_{};
    uint64_t lastCheckNs_ = 0;
    uint64_t periodNs_;
    uint64_t lastTransferNs_ = 0;
    uint64_t bufferSinceNs_ = 0; // when the first byte held came
    std::vector<uint8_t> buffer_;
    std::vector<uint8_t> due_; // sent to the host, not yet taken
    std::map<int, uint64_t> expiries_; // transfers at the timer's expiry, by the period in ms
    uint64_t full_ = 0;                // transfers of a full buffer
};

} // namespace kzbchip
