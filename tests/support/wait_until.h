// Waiting in a test for something to happen (a file to appear, bytes to arrive, a
// process to end) instead of sleeping a fixed time: the wait ends as soon as it has
// happened, and its limit is generous, so a busy machine stays inside and only a
// fault runs into it.
#pragma once
#include <chrono>
#include <thread>

// Long enough for anything a test waits for on a loaded 2-core machine (sanitizer
// build, other builds beside it); reached only when the thing never happens.
inline constexpr std::chrono::milliseconds kEventLimit = std::chrono::seconds(30);

// Asks done() every `every` until it holds or limit has passed; its last answer.
template <typename Done>
bool WaitUntil(Done&& done, std::chrono::milliseconds limit = kEventLimit,
               std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return done();
        std::this_thread::sleep_for(every);
    }
    return true;
}
