// A receive right after a send waits before it reads: time-outs, cancels,
// a late answer, an answer read in pieces and the peer's close must behave
// as they do for any receive.

#include "KxLocalSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Kx::Platform;

namespace {

// A connected pair and a cancel event for its first end.
struct Connected {
    LocalSocket a, b;
    CancelEvent cancel;
    bool Ready() { return LocalSocket::Pair(&a, &b) == Kx::KX_OK && cancel.Create() == Kx::KX_OK; }
};

} // namespace

TEST(LocalSocketAfterSend, WaitsForTheAnswerWithTimeOutCancelAndClose)
{
    LocalSocket a, b;
    ASSERT_EQ(LocalSocket::Pair(&a, &b), Kx::KX_OK);
    CancelEvent cancel;
    ASSERT_EQ(cancel.Create(), Kx::KX_OK);
    char buf[8] = {};
    size_t got = 0;

    // No answer: the wait times out, and the next receive still waits.
    ASSERT_EQ(a.SendAll("q1", 2, 1000, &cancel), Kx::KX_OK);
    EXPECT_EQ(a.ReceiveSome(buf, sizeof(buf), &got, 30, &cancel), Kx::EKX_FAILED_TIMEOUT);
    cancel.Set();
    EXPECT_EQ(a.ReceiveSome(buf, sizeof(buf), &got, kWaitForever, &cancel), Kx::EKX_CANCELLED);

    // An answer that comes later, longer than the buffer: the first piece
    // after the wait, the rest at once.
    std::thread peer([&] {
        char q[2];
        size_t n = 0;
        if (b.ReceiveSome(q, sizeof(q), &n, 5000, nullptr) == Kx::KX_OK) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(b.SendAll("0123456789AB", 12, 5000, nullptr), Kx::KX_OK);
        }
    });
    std::string answer;
    while (answer.size() < 12) {
        ASSERT_EQ(a.ReceiveSome(buf, sizeof(buf), &got, 5000, &cancel), Kx::KX_OK);
        ASSERT_GT(got, 0u);
        answer.append(buf, got);
    }
    peer.join();
    EXPECT_EQ(answer, "0123456789AB");

    // The peer leaves after the send: an error at once, not a hang.
    ASSERT_EQ(a.SendAll("q2", 2, 1000, &cancel), Kx::KX_OK);
    b.Close();
    EXPECT_EQ(a.ReceiveSome(buf, sizeof(buf), &got, kWaitForever, &cancel), Kx::EKX_FAILED);
}

// A receive that may not wait (no time-out, no cancel event), as an end point
// that serves many connections makes, reads straight away after a send: what
// has come, nothing yet, or the peer gone.
TEST(LocalSocketAfterSend, AReceiveThatMayNotWaitTellsWhatIsThereAtOnce)
{
    LocalSocket a, b;
    ASSERT_EQ(LocalSocket::Pair(&a, &b), Kx::KX_OK);
    char buf[8] = {};
    size_t got = 0;

    ASSERT_EQ(a.SendAll("q1", 2, 1000, nullptr), Kx::KX_OK);
    EXPECT_EQ(a.ReceiveSome(buf, sizeof(buf), &got, 0, nullptr), Kx::EKX_FAILED_TIMEOUT);
    EXPECT_EQ(got, 0u);
    // A local socket's send has reached its peer when it returns.
    ASSERT_EQ(b.SendAll("a1", 2, 1000, nullptr), Kx::KX_OK);
    ASSERT_EQ(a.ReceiveSome(buf, sizeof(buf), &got, 0, nullptr), Kx::KX_OK);
    EXPECT_EQ(std::string(buf, got), "a1");

    ASSERT_EQ(a.SendAll("q2", 2, 1000, nullptr), Kx::KX_OK);
    b.Close();
    EXPECT_EQ(a.ReceiveSome(buf, sizeof(buf), &got, 0, nullptr), Kx::EKX_FAILED);
}

// A message longer than the socket holds: the sender waits for room after
// each piece the socket takes, the receiver waits for more after each piece
// that drained it, and both still end on a time-out, a cancel or the peer's
// close, the sender telling how many bytes left.
TEST(LocalSocketLongMessage, PiecesWaitForRoomAndForMoreWithTimeOutCancelAndClose)
{
    constexpr size_t kBytes = size_t{4} << 20;
    std::vector<uint8_t> message(kBytes);
    for (size_t i = 0; i < kBytes; ++i)
        message[i] = static_cast<uint8_t>(i * 31 + 7);

    {
        SCOPED_TRACE("all of it, read slowly in small pieces");
        Connected s;
        ASSERT_TRUE(s.Ready());
        std::vector<uint8_t> received;
        std::thread reader([&] {
            std::vector<uint8_t> piece(64 << 10);
            size_t pieces = 0;
            while (received.size() < kBytes) {
                size_t got = 0;
                if (s.b.ReceiveSome(piece.data(), piece.size(), &got, 5000, &s.cancel) != Kx::KX_OK)
                    return;
                received.insert(received.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
                if (++pieces % 16 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        size_t sent = 0;
        EXPECT_EQ(s.a.SendAll(message.data(), kBytes, 5000, &s.cancel, &sent), Kx::KX_OK);
        reader.join();
        EXPECT_EQ(sent, kBytes);
        EXPECT_TRUE(received == message);
    }

    struct Case {
        const char* what;
        bool cancel; // else the time-out ends the wait for room
        Kx::Result want;
    } cases[] = {
        {"nobody reads: the wait for room times out", false, Kx::EKX_FAILED_TIMEOUT},
        {"nobody reads: a cancel ends the wait for room", true, Kx::EKX_CANCELLED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Connected s;
        ASSERT_TRUE(s.Ready());
        std::thread canceller([&] {
            if (c.cancel) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                s.cancel.Set();
            }
        });
        size_t sent = 0;
        EXPECT_EQ(s.a.SendAll(message.data(), kBytes, c.cancel ? kWaitForever : 50, &s.cancel, &sent), c.want);
        canceller.join();
        EXPECT_GT(sent, 0u) << "the socket took a first piece";
        EXPECT_LT(sent, kBytes);
    }

    {
        SCOPED_TRACE("a receive after a piece that drained the socket");
        Connected s;
        ASSERT_TRUE(s.Ready());
        char buf[8] = {};
        size_t got = 0;
        ASSERT_EQ(s.b.SendAll("abc", 3, 1000, nullptr), Kx::KX_OK);
        ASSERT_EQ(s.a.ReceiveSome(buf, sizeof(buf), &got, 1000, &s.cancel), Kx::KX_OK);
        EXPECT_EQ(std::string(buf, got), "abc");
        EXPECT_EQ(s.a.ReceiveSome(buf, sizeof(buf), &got, 30, &s.cancel), Kx::EKX_FAILED_TIMEOUT);
        s.cancel.Set();
        EXPECT_EQ(s.a.ReceiveSome(buf, sizeof(buf), &got, kWaitForever, &s.cancel), Kx::EKX_CANCELLED);
        // What is there already is read at once, also after a short piece.
        ASSERT_EQ(s.b.SendAll("de", 2, 1000, nullptr), Kx::KX_OK);
        ASSERT_EQ(s.a.ReceiveSome(buf, 1, &got, 0, nullptr), Kx::KX_OK);
        ASSERT_EQ(s.a.ReceiveSome(buf + 1, 1, &got, 0, nullptr), Kx::KX_OK);
        EXPECT_EQ(std::string(buf, 2), "de");
        ASSERT_EQ(s.b.SendAll("f", 1, 1000, nullptr), Kx::KX_OK);
        ASSERT_EQ(s.a.ReceiveSome(buf, sizeof(buf), &got, 1000, &s.cancel), Kx::KX_OK);
        EXPECT_EQ(std::string(buf, got), "f");
        s.b.Close();
        EXPECT_EQ(s.a.ReceiveSome(buf, sizeof(buf), &got, kWaitForever, &s.cancel), Kx::EKX_FAILED);
    }
}
