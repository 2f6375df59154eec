// The boot-mode handshake against a scripted board on a pseudo-terminal.
#include <gtest/gtest.h>

#include <memory>

#include "handshake.h"
#include "pty_board.h"
#include "serial_port.h"
#include "wait_until.h"

namespace {

using Bytes = PtyBoard::Bytes;

// Runs the handshake calls on a real port whose far end is a scripted PtyBoard. A test queues
// stale input if it needs any, scripts the replies to one request and then makes the call. It
// checks the result, the time taken, the bytes the board received and the input still unread.
// Board and port belong to the fixture, and the table tests replace both for each row so that no
// history carries over.
const Bytes kProbe = {0x41, 0x00};
const Bytes kSignOn = {0x0A, 0x31, 0x20};
// CheckBootLoader needs just the letters after the first byte; the rest gives the drain something
// to remove.
const Bytes kLoaderReply = {0x14, 'A', 'V', 'R', ' ', 'I', 'S', 'P', 0x10};

struct Reply {
    Bytes bytes;
    int delayMs; // after the request has been received
};

class Handshake : public ::testing::Test {
protected:
    void SetUp() override { NewBoard(); }
    void TearDown() override { CloseComPort(port); }

    // A fresh board with no script, history or pending replies, and the port on it.
    void NewBoard() {
        // The port is open on the old board's terminal, so it is closed before that board is
        // replaced.
        CloseComPort(port);
        // If an assertion below ends this function early, TearDown must not close the old handle a
        // second time.
        port = nullptr;
        board = std::make_unique<PtyBoard>();
        ASSERT_TRUE(board->Ok());
        port = OpenComPort(board->Path().c_str(), 115200, 8, NOPARITY);
        ASSERT_NE(port, nullptr);
    }

    // Each reply is tied to the same request with its own delay, so one request can be answered in
    // pieces, such as two bytes at once and three more after 150 ms.
    void Script(const Bytes& request, const std::vector<Reply>& replies) {
        for (const Reply& r : replies)
            board->OnReceive(request, r.bytes, r.delayMs);
    }

    // Puts bytes in the port's input queue before the operation starts.
    void Queue(const Bytes& bytes) {
        board->Send(bytes);
        ASSERT_TRUE(board->WaitSent());
        // Sent by the board does not yet mean readable at the port. Without this wait a stale byte
        // could arrive after the call's opening drain and pass for an answer.
        ASSERT_TRUE(WaitUntil([&] { return ComQueued(port) >= bytes.size(); }, kEventLimit,
                              std::chrono::milliseconds(1)))
            << "the bytes never reached the port";
    }

    // Everything that arrives within limitMs.
    Bytes Leftover(int32_t limitMs = 200) {
        // Reads at most 64 bytes, enough to compare the short tails here or to show that a long
        // one was not drained.
        Bytes b(64);
        b.resize(static_cast<size_t>(ComRead(port, b.data(), 64, limitMs)));
        return b;
    }

    std::unique_ptr<PtyBoard> board;
    PortHandle port = nullptr;
};

struct ProbeCase {
    const char* name;
    Bytes queuedBefore;
    std::vector<Reply> replies;
    int32_t expected;
    Bytes left; // still queued afterwards
    long long minMs; // the prescribed wait for this answer
};

// An answer that is there by the end of the pause costs 250 ms and silence 1250 ms, which leaves
// up to 1000 ms of waiting after the pause. An ack at 600 ms falls inside that.
const ProbeCase kProbeCases[] = {
    {"ack", {}, {{{0x07}, 0}}, 1, {}, 250},
    {"ack followed by more bytes", {}, {{{0x07, 0x55, 0x66}, 0}}, 1, {0x55, 0x66}, 250},
    {"ack during the pause after the write", {}, {{{0x07}, 20}}, 1, {}, 250},
    {"late ack inside the limit", {}, {{{0x07}, 600}}, 1, {}, 600},
    {"another first byte", {}, {{{0x00, 0x07}, 0}}, 0, {0x07}, 250},
    {"sync byte before the ack", {}, {{{0x14}, 0}, {{0x07}, 100}}, 0, {0x07}, 250},
    {"silent board", {}, {}, 0, {}, 1250},
    {"stale ack from earlier is drained", {0x07}, {}, 0, {}, 1250},
};

TEST_F(Handshake, ProbeFirmwareTakesTheFirstByteOnly) {
    for (const ProbeCase& c : kProbeCases) {
        SCOPED_TRACE(c.name);
        NewBoard();

        if (!c.queuedBefore.empty())
            Queue(c.queuedBefore);
        Script(kProbe, c.replies);
        const auto start = PtyBoard::Clock::now();
        EXPECT_EQ(ProbeFirmware(port), c.expected);
        // Taken before Leftover, which can itself wait 200 ms.
        const long long took = MsSince(start);
        EXPECT_TRUE(WaitedFor(took, c.minMs));
        // Shows that a single byte was consumed: after 0x00 0x07 the result is 0 and the 0x07 is
        // still there.
        EXPECT_EQ(Leftover(), c.left);
        EXPECT_EQ(board->ReceivedBytes(), kProbe);
    }
}

struct CheckCase {
    const char* name;
    Bytes queuedBefore;
    std::vector<Reply> replies;
    int32_t expected;
};

// The letters must be the second to fourth bytes. With 'A' 'V' 'R' 0x10 those are 'V' 'R' 0x10,
// hence 0; three bytes are too few to hold them.
const CheckCase kCheckCases[] = {
    {"sign-on reply", {}, {{kLoaderReply, 0}}, 1},
    {"four bytes are enough", {}, {{{0x14, 'A', 'V', 'R'}, 0}}, 1},
    {"any first byte", {}, {{{0x00, 'A', 'V', 'R', 0x10}, 0}}, 1},
    {"reply in pieces", {}, {{{0x14, 'A'}, 0}, {{'V', 'R', 0x10}, 150}}, 1},
    {"late reply inside the limit", {}, {{kLoaderReply, 250}}, 1},
    {"AVR at the start", {}, {{{'A', 'V', 'R', 0x10}, 0}}, 0},
    {"three bytes", {}, {{{0x14, 'A', 'V'}, 0}}, 0},
    {"other text", {}, {{{0x14, 'A', 'V', 'X', 0x10}, 0}}, 0},
    {"silent board", {}, {}, 0},
    {"stale reply from earlier is drained", {0x14, 'A', 'V', 'R', 0x10}, {}, 0},
};

TEST_F(Handshake, CheckBootLoaderLooksForAVRAfterTheFirstByte) {
    for (const CheckCase& c : kCheckCases) {
        SCOPED_TRACE(c.name);
        NewBoard();

        if (!c.queuedBefore.empty())
            Queue(c.queuedBefore);
        Script(kSignOn, c.replies);
        const auto start = PtyBoard::Clock::now();
        EXPECT_EQ(CheckBootLoader(port), c.expected);
        // The same 700 ms holds for every row, whether the board answers at once, late or not at
        // all.
        EXPECT_TRUE(WaitedFor(MsSince(start), 700));
        EXPECT_EQ(board->ReceivedBytes(), kSignOn);
        EXPECT_EQ(Leftover(), Bytes{}) << "the reply's tail is not drained";
    }
}

// 512 bytes end the read early; the drain after it takes the rest.
TEST_F(Handshake, CheckBootLoaderWithALongReplyDrainsTheRest) {
    Bytes reply = kLoaderReply;
    // Nine reply bytes plus 591 of filler. A read that ends at 512 leaves 88 for the drain, and
    // any one of them left over fails the test.
    reply.resize(600, 'x');
    Script(kSignOn, {{reply, 0}});
    EXPECT_EQ(CheckBootLoader(port), 1);
    EXPECT_EQ(Leftover(), Bytes{});
}

struct CommandCase {
    const char* name;
    // Both commands return 1 when the byte was sent and 0 when not, so one loop can test them.
    int32_t (*send)(PortHandle);
    uint8_t byte;
};

const CommandCase kCommands[] = {
    {"EnterBootLoader", EnterBootLoader, '#'},
    {"LeaveBootLoader", LeaveBootLoader, '!'},
};

TEST_F(Handshake, CommandsSendOneByteThenPauseAndDrain) {
    for (const CommandCase& c : kCommands) {
        SCOPED_TRACE(c.name);
        NewBoard();

        // Whatever the board prints while it switches over is thrown away.
        Script({c.byte}, {{{'b', 'o', 'o', 't'}, 100}, {{'o', 'k'}, 450}});
        const auto start = PtyBoard::Clock::now();
        EXPECT_EQ(c.send(port), 1);
        EXPECT_TRUE(WaitedFor(MsSince(start), 600));
        EXPECT_EQ(board->ReceivedBytes(), Bytes{c.byte});
        // The last text comes 450 ms after the command, inside the 600 ms, so an empty queue shows
        // that the drain came after it.
        EXPECT_EQ(Leftover(), Bytes{});
    }
}

// A line whose far end is gone: every write fails.
TEST_F(Handshake, AFailedWriteIsReportedWithoutWaitingForAnAnswer) {
    board->Hangup();
    // -1 keeps a failed write apart from 0, which means that no valid answer came.
    EXPECT_EQ(ProbeFirmware(port), -1);
    EXPECT_EQ(CheckBootLoader(port), -1);
    for (const CommandCase& c : kCommands) {
        SCOPED_TRACE(c.name);
        const auto start = PtyBoard::Clock::now();
        EXPECT_EQ(c.send(port), 0);
        EXPECT_TRUE(WaitedFor(MsSince(start), 600)) << "the pause and the drain are still made";
    }
}

TEST(HandshakeNullPort, ReturnsAtOnce) {
    const auto start = PtyBoard::Clock::now();
    EXPECT_EQ(ProbeFirmware(nullptr), -1);
    EXPECT_EQ(CheckBootLoader(nullptr), -1);
    EXPECT_EQ(EnterBootLoader(nullptr), 0);
    EXPECT_EQ(LeaveBootLoader(nullptr), 0);
    // The limit for all four calls together is below the 600 ms that a single command takes on an
    // open port.
    EXPECT_LT(MsSince(start), 500);
}

} // namespace
