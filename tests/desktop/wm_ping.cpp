// Plays a window manager's liveness check: sends _NET_WM_PING to the window named on
// the command line once a second and waits up to a second for each answer, as window
// managers do before they offer to end a program that does not answer.
// Usage: wm_ping WINDOW-ID SECONDS. Prints one line per ping and a last line
// "answered N of M"; exit 0 when every ping was answered in time, 1 otherwise.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;

// Waits for the ping numbered stamp to come back to the root window; false after
// limitMs.
bool AwaitAnswer(Display* display, Window root, Atom protocols, Atom ping, long stamp, int limitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.window == root &&
                event.xclient.message_type == protocols &&
                static_cast<Atom>(event.xclient.data.l[0]) == ping && event.xclient.data.l[1] == stamp)
                return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left));
    }
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: wm_ping WINDOW-ID SECONDS\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "wm_ping: no display\n");
        return 2;
    }
    const Window window = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
    const int seconds = std::atoi(argv[2]);
    const Window root = DefaultRootWindow(display);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    // The answer goes to the root window for the clients that select structure
    // notifications there, or redirect its children (the window manager).
    XSelectInput(display, root, StructureNotifyMask);
    int answered = 0;
    for (int n = 1; n <= seconds; ++n) {
        const auto sent = Clock::now();
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(ping);
        event.xclient.data.l[1] = n; // the timestamp field; any number the answer echoes
        event.xclient.data.l[2] = static_cast<long>(window);
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
        const bool ok = AwaitAnswer(display, root, protocols, ping, n, 1000);
        const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
        std::printf("ping %d: %s after %ld ms\n", n, ok ? "answered" : "NOT answered", ms);
        std::fflush(stdout);
        answered += ok ? 1 : 0;
        std::this_thread::sleep_until(sent + std::chrono::seconds(1));
    }
    std::printf("answered %d of %d\n", answered, seconds);
    XCloseDisplay(display);
    return answered == seconds ? 0 : 1;
}
