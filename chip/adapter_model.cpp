#include "adapter_model.h"

#include <cstdio>
#include <fstream>
#include <limits>
#include <sys/stat.h>

namespace kzbchip {
namespace {
constexpr size_t kPacketData = 62;            // bytes of data in a 64-byte USB packet
constexpr uint64_t kFileCheckNs = 5000000;    // the latency file is looked at this often at most
constexpr uint64_t kNsPerMs = 1000000;
} // namespace

AdapterModel::AdapterModel(int latencyMs, std::string latencyFile)
    : latencyMs_(latencyMs), latencyFile_(std::move(latencyFile)),
      periodNs_(static_cast<uint64_t>(latencyMs) * kNsPerMs) {}

// The period in force: the file's number when it holds one, else the given one.
uint64_t AdapterModel::PeriodNs(uint64_t nowNs) {
    if (!latencyFile_.empty() && (lastCheckNs_ == 0 || nowNs - lastCheckNs_ >= kFileCheckNs)) {
        lastCheckNs_ = nowNs;
        struct stat st{};
        if (stat(latencyFile_.c_str(), &st) != 0) {
            fileLatencyMs_ = -1;
        } else if (st.st_mtim.tv_sec != fileTime_.tv_sec || st.st_mtim.tv_nsec != fileTime_.tv_nsec) {
            fileTime_ = st.st_mtim;
            std::ifstream in(latencyFile_);
            int ms = -1;
            fileLatencyMs_ = (in >> ms) && ms >= 1 && ms <= 255 ? ms : -1;
        }
        const int ms = fileLatencyMs_ > 0 ? fileLatencyMs_ : latencyMs_;
        periodNs_ = static_cast<uint64_t>(ms) * kNsPerMs;
    }
    return periodNs_;
}

// The timer's first expiry at or after ns: it has run out every period since the
// last transfer.
uint64_t AdapterModel::ExpiryAfter(uint64_t ns) const {
    if (ns <= lastTransferNs_)
        return lastTransferNs_ + periodNs_;
    const uint64_t periods = (ns - lastTransferNs_ + periodNs_ - 1) / periodNs_;
    return lastTransferNs_ + periods * periodNs_;
}

// A held buffer whose expiry has come goes to the host at that expiry, which the
// timer counts from again.
void AdapterModel::Expire(uint64_t nowNs) {
    PeriodNs(nowNs);
    if (buffer_.empty() || nowNs < NextDueNs())
        return;
    lastTransferNs_ = NextDueNs();
    ++expiries_[static_cast<int>(periodNs_ / kNsPerMs)];
    due_.insert(due_.end(), buffer_.begin(), buffer_.end());
    buffer_.clear();
}

void AdapterModel::Push(const std::vector<uint8_t>& bytes, uint64_t nowNs) {
    Expire(nowNs); // what was held went out before these bytes came
    for (uint8_t b : bytes) {
        if (buffer_.empty())
            bufferSinceNs_ = nowNs;
        buffer_.push_back(b);
        if (buffer_.size() == kPacketData) {
            due_.insert(due_.end(), buffer_.begin(), buffer_.end());
            buffer_.clear();
            lastTransferNs_ = nowNs;
            ++full_;
        }
    }
}

std::vector<uint8_t> AdapterModel::TakeDue(uint64_t nowNs) {
    Expire(nowNs);
    std::vector<uint8_t> out;
    out.swap(due_);
    return out;
}

uint64_t AdapterModel::NextDueNs() const {
    return buffer_.empty() ? std::numeric_limits<uint64_t>::max() : ExpiryAfter(bufferSinceNs_);
}

void AdapterModel::Clear() {
    buffer_.clear();
    due_.clear();
}

std::string AdapterModel::Stats() const {
    uint64_t expired = 0;
    std::string periods;
    for (const auto& [ms, n] : expiries_) {
        expired += n;
        periods += (periods.empty() ? "" : ", ") + std::to_string(n) + " at " + std::to_string(ms) + " ms";
    }
    return "adapter: " + std::to_string(expired) + " transfers at the latency timer's expiry" +
           (periods.empty() ? "" : " (" + periods + ")") + ", " + std::to_string(full_) + " of a full buffer";
}

} // namespace kzbchip
