#include "probe_queue.h"

#include <chrono>
#include <system_error>

namespace {
constexpr int kSettleMs = 300; // a new device node's link and rights are set just after it appears
}

ProbeQueue::ProbeQueue() {
    CreateWakePipe(wake_);
}

ProbeQueue::~ProbeQueue() {
    for (Probe& p : running_)
        p.thread.join();
    CloseFd(wake_.readFd);
    CloseFd(wake_.writeFd);
}

Result<void> ProbeQueue::Start(const std::string& device) {
    Probe& probe = running_.emplace_back();
    try {
        probe.thread = std::thread([this, &probe, device] {
            std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
            ProbeResult r = ProbeDevice(device);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                probe.result = std::move(r);
                probe.done = true;
            }
            Wake(wake_.writeFd);
        });
    } catch (const std::system_error& e) { // out of threads or memory: the station goes on
        running_.pop_back();
        return Fail(e.what());
    }
    return Done();
}

std::vector<ProbeResult> ProbeQueue::Take() {
    Drain(wake_.readFd);
    std::vector<ProbeResult> out;
    std::list<Probe> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = running_.begin(); it != running_.end();) {
            const auto next = std::next(it);
            if (it->done)
                finished.splice(finished.end(), running_, it);
            it = next;
        }
    }
    for (Probe& p : finished) {
        p.thread.join(); // it has done its work; only its last write to the pipe may be left
        out.push_back(std::move(p.result));
    }
    return out;
}
