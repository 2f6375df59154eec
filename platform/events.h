// Events a poll loop waits for besides its pipes: the termination signals and
// entries appearing in or leaving watched folders (the kernel's inotify, so a new
// device is seen when it appears, with no polling).
#pragma once
#include <string>
#include <vector>

#include "result.h"

// Blocks SIGINT, SIGTERM and SIGHUP for the calling thread (call it before starting
// threads) and returns a descriptor that becomes readable when one arrives; -1 on
// failure. Children started afterwards still get the default handling.
int OpenSignalEvents();
// The pending signal's number, or 0 when none is pending.
int TakeSignal(int fd);
// Puts back the signal mask found by OpenSignalEvents and closes fd.
void CloseSignalEvents(int fd);

struct DirEvent {
    std::string path; // folder + "/" + entry name
    bool appeared = false;
};

class DirWatch {
public:
    DirWatch();
    ~DirWatch();
    DirWatch(const DirWatch&) = delete;
    DirWatch& operator=(const DirWatch&) = delete;

    // Watches dir for entries created, moved in, removed or moved out; the system's
    // reason when it cannot.
    Result<void> Add(const std::string& dir);
    int Fd() const { return fd_; }
    // The events queued now; never waits.
    std::vector<DirEvent> Take();

private:
    int fd_ = -1;
    std::vector<std::pair<int, std::string>> dirs_;
};
