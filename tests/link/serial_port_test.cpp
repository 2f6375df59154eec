// Timed reads and drains on an open port, with a pseudo-terminal as the board.
#include <gtest/gtest.h>

#include <ctime>
#include <numeric>

#include "pty_board.h"
#include "serial_port.h"
#include "tick.h"

namespace {

using Bytes = PtyBoard::Bytes;

// The values run on from first and wrap from 255 to 0: Count(3, 4) is 4, 5, 6, and Count(10000)
// repeats after 256 bytes. Pieces of one case get consecutive ranges, so a lost or swapped byte
// shows in the comparison.
Bytes Count(size_t n, uint8_t first = 0) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), first);
    return b;
}

// CPU time of the calling thread, to tell a sleeping wait from a spinning one.
double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Moves the tick counter so that it wraps around afterMs from now.
void WrapTicksIn(uint32_t afterMs) {
    // The offset goes back to 0 first, so that TickCount() in the next line is read without an
    // earlier shift. With a raw count of 5000 and afterMs 100 the new offset is 2^32 - 5100; the
    // shifted count then stands at 2^32 - 100 and reaches 0 after 100 ms.
    SetTickOffsetForTest(0);
    SetTickOffsetForTest(0u - afterMs - TickCount());
}

class OpenPort : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(board.Ok());
        const Opening<ComPort> opened = TryOpenComPort(board.Path().c_str(), 115200, 8, NOPARITY);
        port = opened.handle;
        ASSERT_NE(port, nullptr) << opened.error.systemText;
    }
    // GoogleTest runs this even when an assertion in SetUp failed, with port still null;
    // CloseComPort then returns 1, as NullPort checks below. The tick offset is no member of the
    // fixture, so it is put back here for the tests that follow.
    void TearDown() override {
        CloseComPort(port);
        SetTickOffsetForTest(0);
    }

    // Waits until the port sees at least n bytes queued (the pty hands them over a
    // moment after the board has written them).
    bool WaitQueued(uint32_t n) {
        const auto start = PtyBoard::Clock::now();
        // Polls without sleeping and gives up after 5 seconds. With n 0 the condition is false at
        // once, so cases with nothing queued beforehand pass straight through.
        while (ComQueued(port) < n)
            if (MsSince(start) > 5000)
                return false;
        return true;
    }

    PtyBoard board;
    PortHandle port = nullptr;
};

struct Piece {
    int atMs; // from the start of the read; -1: already queued when the read starts
    Bytes bytes;
};

struct ReadCase {
    const char* name;
    std::vector<Piece> pieces;
    uint32_t count;
    int32_t limitMs;
    int32_t expected;
    long long minMs, maxMs; // bounds on the call's duration; maxMs 0: none
};

const ReadCase kReadCases[] = {
    {"short reply is returned after the limit", {{50, Count(9, 1)}}, 512, 500, 9, 500, 0},
    {"a complete count ends the read early",
     {{0, Count(3, 1)}, {100, Count(3, 4)}, {200, Count(3, 7)}},
     9,
     5000,
     9,
     0,
     3000},
    {"nothing arrives", {}, 16, 300, 0, 300, 0},
    {"more queued than asked", {{-1, Count(20, 1)}}, 5, 5000, 5, 0, 3000},
    {"late piece after an early one", {{0, Count(2, 1)}, {150, Count(2, 3)}}, 512, 400, 4, 400, 0},
};

TEST_F(OpenPort, ComReadCollectsPiecesWithinTheLimit) {
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.name);
        Bytes sent;
        uint32_t queuedBefore = 0;
        for (const Piece& p : c.pieces) {
            sent.insert(sent.end(), p.bytes.begin(), p.bytes.end());
            if (p.atMs < 0) {
                board.Send(p.bytes);
                queuedBefore += static_cast<uint32_t>(p.bytes.size());
            }
        }
        // Pieces with atMs -1 must be in the port's queue before the delayed ones are scheduled
        // and the read begins; otherwise the read could meet an empty line.
        ASSERT_TRUE(WaitQueued(queuedBefore));
        for (const Piece& p : c.pieces)
            if (p.atMs >= 0)
                board.Send(p.bytes, p.atMs);

        // Eight spare bytes behind count, and a fill value that no sent byte has (they run from 1
        // to 20), let the check below tell bytes the read stored from bytes it left alone.
        Bytes buffer(c.count + 8, 0xEE);
        const auto start = PtyBoard::Clock::now();
        const int32_t got = ComRead(port, buffer.data(), c.count, c.limitMs);
        const long long took = MsSince(start);

        EXPECT_EQ(got, c.expected);
        EXPECT_GE(took, c.minMs);
        // A read never outlasts its limit by much, however early it may end.
        EXPECT_LT(took, c.maxMs > 0 ? c.maxMs : 2 * c.limitMs + 1000);
        // A negative result would put the iterators below before the start of the buffer.
        ASSERT_GE(got, 0);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + got), Bytes(sent.begin(), sent.begin() + got));
        EXPECT_TRUE(std::all_of(buffer.begin() + got, buffer.end(), [](uint8_t b) { return b == 0xEE; }))
            << "bytes beyond the result were touched";
        // The cases share one port: the 15 bytes left over when 5 of 20 are read would otherwise
        // turn up in the next case.
        ComDrain(port, 100);
    }
}

TEST_F(OpenPort, ComReadLeavesBytesBeyondCountQueued) {
    board.Send(Count(20, 1));
    ASSERT_TRUE(WaitQueued(20));
    Bytes first(5);
    ASSERT_EQ(ComRead(port, first.data(), 5, 1000), 5);
    EXPECT_EQ(first, Count(5, 1));
    EXPECT_EQ(ComQueued(port), 15u);
    Bytes rest(15);
    ASSERT_EQ(ComRead(port, rest.data(), 15, 1000), 15);
    EXPECT_EQ(rest, Count(15, 6));
}

TEST_F(OpenPort, ComDrainOnASilentLineLastsItsSpanWithoutSpinning) {
    // A wait of 400 ms may cost less than 200 ms of this thread's CPU time; a loop polling without
    // sleep would normally use more.
    const double cpuBefore = ThreadCpuMs();
    const auto start = PtyBoard::Clock::now();
    EXPECT_EQ(ComDrain(port, 400), 1);
    EXPECT_TRUE(WaitedFor(MsSince(start), 400));
    EXPECT_LT(ThreadCpuMs() - cpuBefore, 200.0) << "the wait burns CPU";
}

TEST_F(OpenPort, ComDrainEmptiesMoreThanOneReadsWorth) {
    board.Send(Count(10000));
    const auto start = PtyBoard::Clock::now();
    EXPECT_EQ(ComDrain(port, 1000), 1);
    EXPECT_TRUE(WaitedFor(MsSince(start), 1000));
    EXPECT_TRUE(board.WaitSent(0)) << "the board could not put all bytes on the line";
    uint8_t b = 0;
    EXPECT_EQ(ComRead(port, &b, 1, 100), 0) << "bytes left after the drain";
}

TEST_F(OpenPort, ComWriteSendsTheBytesInOrder) {
    const Bytes hello = {'h', 'e', 'l', 'l', 'o', 0x00, 0xFF};
    EXPECT_EQ(ComWrite(port, hello.data(), static_cast<uint32_t>(hello.size())), 7);
    ASSERT_TRUE(board.WaitReceived(hello.size()));
    EXPECT_EQ(board.ReceivedBytes(), hello);
}

struct WrapCase {
    const char* name;
    int sendAtMs; // -1: silent line
    uint32_t count;
    int32_t limitMs;
    int32_t expected;
    long long minMs, maxMs;
};

// The counter wraps 100 ms into each call.
const WrapCase kWrapCases[] = {
    {"read on a silent line", -1, 4, 300, 0, 300, 1600},
    {"read completed after the wrap", 200, 4, 5000, 4, 0, 3000},
    {"drain", -1, 0, 300, 1, 300, 1600},
};

TEST_F(OpenPort, LimitsHoldWhenTheTickCounterWraps) {
    for (const WrapCase& c : kWrapCases) {
        SCOPED_TRACE(c.name);
        if (c.sendAtMs >= 0)
            board.Send(Count(c.count, 1), c.sendAtMs);
        WrapTicksIn(100);
        uint8_t buffer[16] = {};
        const auto start = PtyBoard::Clock::now();
        const int32_t got =
            c.count > 0 ? ComRead(port, buffer, c.count, c.limitMs) : ComDrain(port, c.limitMs);
        const long long took = MsSince(start);
        EXPECT_EQ(got, c.expected);
        EXPECT_GE(took, c.minMs);
        EXPECT_LT(took, c.maxMs);
        SetTickOffsetForTest(0);
    }
}

TEST_F(OpenPort, AHungUpLineEndsEveryCallWithinItsLimit) {
    board.Hangup();
    uint8_t buffer[8] = {};
    // One CPU budget covers both waits, 600 ms in sum, so less than half of that time may be spent
    // running.
    const double cpuBefore = ThreadCpuMs();
    auto start = PtyBoard::Clock::now();
    EXPECT_EQ(ComRead(port, buffer, 8, 300), 0);
    EXPECT_TRUE(WaitedFor(MsSince(start), 300));

    start = PtyBoard::Clock::now();
    EXPECT_EQ(ComDrain(port, 300), 1);
    EXPECT_TRUE(WaitedFor(MsSince(start), 300));
    EXPECT_LT(ThreadCpuMs() - cpuBefore, 300.0) << "the waits spin on the hung-up line";

    EXPECT_EQ(ComWrite(port, "x", 1), 0);
    EXPECT_EQ(ComQueued(port), 0u);
}

TEST(NullPort, EveryOperationReturnsAtOnce) {
    uint8_t buffer[4] = {1, 2, 3, 4};
    // The limits passed below add up to 6000 ms, so a total under 1000 shows that none of these
    // calls waited its limit out.
    const auto start = PtyBoard::Clock::now();
    EXPECT_EQ(ComWrite(nullptr, buffer, 4), 0);
    EXPECT_EQ(ComRead(nullptr, buffer, 4, 2000), 0);
    EXPECT_EQ(ComDrain(nullptr, 2000), 0);
    EXPECT_EQ(ComQueued(nullptr), 0u);
    EXPECT_EQ(ComReadQueued(nullptr, buffer, 4), 0u);
    ComWaitInput(nullptr, 2000);
    EXPECT_EQ(CloseComPort(nullptr), 1);
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[3], 4);
}

} // namespace
