// Work handed from another thread to the window's thread, where every widget must be
// touched. Posted work runs in the order it was posted, once the window's event loop
// gets to it; work still queued when the bridge goes is dropped.
#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

class UiBridge {
public:
    UiBridge(); // on the window's thread
    ~UiBridge();
    UiBridge(const UiBridge&) = delete;
    UiBridge& operator=(const UiBridge&) = delete;

    void Post(std::function<void()> work);
    // Posts work and waits until it has run, or until Cancel().
    void Call(std::function<void()> work);
    // From now on Call() returns at once, and a Call() waiting returns: the window is
    // going, and nobody will answer.
    void Cancel();

private:
    std::unique_ptr<QObject> context_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool cancelled_ = false;
};
