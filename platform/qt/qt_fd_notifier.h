// A descriptor watched by the window's event loop: the handler runs on the window's
// thread whenever the descriptor is readable (device events, for example).
#pragma once
#include <functional>
#include <memory>

class FdNotifier {
public:
    FdNotifier(int fd, std::function<void()> handler);
    ~FdNotifier();
    FdNotifier(const FdNotifier&) = delete;
    FdNotifier& operator=(const FdNotifier&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};
