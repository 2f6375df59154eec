// A pseudo-terminal pair that plays the board. The code under test opens Path() as
// its serial port; the board side runs on a thread of its own and answers by script:
//
//   PtyBoard board;
//   board.OnReceive({0x41, 0x00}, {0x07}, 20);  // answer "A" 0 with 0x07 after 20 ms
//   board.Send({1, 2, 3});                      // put bytes on the line now
//   board.ReceivedBytes();                      // everything the port sent, in order
//
// With no script the board is silent. Times here come from steady_clock, not from
// the program's tick counter, so tests may move that counter freely.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PtyBoard {
public:
    using Bytes = std::vector<uint8_t>;
    using Clock = std::chrono::steady_clock;
    struct Received {
        uint8_t byte;
        Clock::time_point at;
    };

    PtyBoard() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return;
        char name[128] = {};
        if (ptsname_r(master_, name, sizeof name) != 0)
            return;
        path_ = name;
        // The board's own hold on the far side: without an open slave the master
        // reports a hang-up whenever the port under test is closed.
        slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        MakeRaw(master_);
        MakeRaw(slave_);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0 || slave_ < 0)
            return;
        thread_ = std::thread([this] { Run(); });
    }

    ~PtyBoard() {
        Hangup();
        if (slave_ >= 0)
            close(slave_);
        for (int fd : wake_)
            if (fd >= 0)
                close(fd);
    }

    PtyBoard(const PtyBoard&) = delete;
    PtyBoard& operator=(const PtyBoard&) = delete;

    bool Ok() const { return thread_.joinable(); }
    const std::string& Path() const { return path_; }
    int SlaveFd() const { return slave_; }

    // Whenever the bytes received so far end with trigger, send reply delayMs later;
    // with a state, only while the board is in it (see SwitchOn).
    void OnReceive(Bytes trigger, Bytes reply, int delayMs = 0, int state = -1) {
        std::lock_guard lock(mutex_);
        rules_.push_back({std::move(trigger), std::move(reply), delayMs, state});
    }
    // A byte received puts the board in state (0 at start): a program that hands
    // over to another.
    void SwitchOn(uint8_t byte, int state) {
        std::lock_guard lock(mutex_);
        switches_.emplace_back(byte, state);
    }

    // Puts bytes on the line delayMs from now (at once for 0).
    void Send(Bytes bytes, int delayMs = 0) {
        {
            std::lock_guard lock(mutex_);
            due_.push_back({Clock::now() + std::chrono::milliseconds(delayMs), std::move(bytes)});
        }
        Wake();
    }

    // True once everything asked for so far has been written into the line.
    bool WaitSent(int timeoutMs = 30000) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return due_.empty() && out_.empty(); });
    }

    // True once at least count bytes have come from the port.
    bool WaitReceived(size_t count, int timeoutMs = 30000) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return log_.size() >= count; });
    }

    std::vector<Received> Log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }

    Bytes ReceivedBytes() const {
        std::lock_guard lock(mutex_);
        Bytes bytes;
        for (const auto& r : log_)
            bytes.push_back(r.byte);
        return bytes;
    }

    // Closes the board's side: the port under test sees the line hang up, as when a
    // cable is pulled.
    void Hangup() {
        if (thread_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                stop_ = true;
            }
            Wake();
            thread_.join();
        }
        if (master_ >= 0)
            close(master_);
        master_ = -1;
    }

private:
    struct Rule {
        Bytes trigger, reply;
        int delayMs;
        int state; // -1: in any state
    };
    struct Due {
        Clock::time_point at;
        Bytes bytes;
    };

    static void MakeRaw(int fd) {
        termios t{};
        if (fd >= 0 && tcgetattr(fd, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(fd, TCSANOW, &t);
        }
    }

    void Wake() {
        const char c = 0;
        [[maybe_unused]] ssize_t n = write(wake_[1], &c, 1);
    }

    // Moves replies that are due into the output; ms until the next one (-1: none).
    int TakeDue() {
        const auto now = Clock::now();
        int wait = -1;
        for (auto it = due_.begin(); it != due_.end();) {
            if (it->at <= now) {
                out_.insert(out_.end(), it->bytes.begin(), it->bytes.end());
                it = due_.erase(it);
                continue;
            }
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(it->at - now).count();
            wait = wait < 0 ? static_cast<int>(ms) : std::min(wait, static_cast<int>(ms));
            ++it;
        }
        return wait;
    }

    void Receive(const uint8_t* bytes, size_t n) {
        const auto now = Clock::now();
        for (size_t i = 0; i < n; ++i) {
            log_.push_back({bytes[i], now});
            for (const Rule& r : rules_) {
                const size_t k = r.trigger.size();
                if (k == 0 || log_.size() < k || (r.state >= 0 && r.state != state_))
                    continue;
                if (std::equal(r.trigger.begin(), r.trigger.end(), log_.end() - k, log_.end(),
                               [](uint8_t a, const Received& b) { return a == b.byte; }))
                    due_.push_back({now + std::chrono::milliseconds(r.delayMs), r.reply});
            }
            for (const auto& [byte, state] : switches_)
                if (bytes[i] == byte)
                    state_ = state;
        }
    }

    void Run() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            const int wait = TakeDue();
            pollfd fds[2] = {{master_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0},
                             {wake_[0], POLLIN, 0}};
            changed_.notify_all();
            lock.unlock();
            poll(fds, 2, wait);
            char drop[64];
            while (read(wake_[0], drop, sizeof drop) > 0) {
            }
            uint8_t in[4096];
            const ssize_t n = (fds[0].revents & POLLIN) ? read(master_, in, sizeof in) : 0;
            lock.lock();
            if (n > 0)
                Receive(in, static_cast<size_t>(n));
            if (!out_.empty() && (fds[0].revents & POLLOUT)) {
                const ssize_t w = write(master_, out_.data(), out_.size());
                if (w > 0)
                    out_.erase(out_.begin(), out_.begin() + w);
            }
            // A hung-up line makes every poll return at once until it is opened
            // again, which no event tells: a short pause keeps this loop from spinning.
            if ((fds[0].revents & (POLLHUP | POLLERR)) && n <= 0) {
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                lock.lock();
            }
        }
        changed_.notify_all();
    }

    int master_ = -1, slave_ = -1;
    int wake_[2] = {-1, -1};
    std::string path_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    std::vector<Rule> rules_;
    std::vector<std::pair<uint8_t, int>> switches_;
    int state_ = 0;
    std::vector<Due> due_;
    Bytes out_;
    std::vector<Received> log_;
};

// Milliseconds since start, for duration bounds in tests.
inline long long MsSince(PtyBoard::Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(PtyBoard::Clock::now() - start).count();
}

// A prescribed wait lasted at least its span and less than twice it plus a second:
// load on a busy machine stays inside, a wait made twice does not.
inline ::testing::AssertionResult WaitedFor(long long tookMs, long long prescribedMs) {
    if (tookMs >= prescribedMs && tookMs < 2 * prescribedMs + 1000)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "took " << tookMs << " ms for a wait of " << prescribedMs << " ms";
}
