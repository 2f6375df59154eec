// Probes that run on threads of their own while the station's loop goes on (the
// watch mode): each new device waits for its node to settle, then is probed. A
// finished probe's thread is joined when its result is taken, so a station that
// sees thousands of devices come and go keeps no thread (nor its stack) per device.
#pragma once
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "probe.h"
#include "process.h"
#include "result.h"

class ProbeQueue {
public:
    ProbeQueue();
    ~ProbeQueue();
    ProbeQueue(const ProbeQueue&) = delete;
    ProbeQueue& operator=(const ProbeQueue&) = delete;

    // Why not, when no thread can be started for it now.
    Result<void> Start(const std::string& device);
    // Readable when a result waits.
    int Fd() const { return wake_.readFd; }
    // Probes started and not yet taken.
    int Pending() const { return static_cast<int>(running_.size()); }
    // The results that came, their threads joined.
    std::vector<ProbeResult> Take();

private:
    struct Probe {
        std::thread thread;
        bool done = false; // under mutex_
        ProbeResult result;
    };

    OutputPipe wake_;
    std::mutex mutex_;
    std::list<Probe> running_; // a probe stays put while its thread writes to it
};
