// A receive right after a send waits before it reads: time-outs, cancels,
// a late answer, an answer read in pieces and the peer's close must behave
// as they do for any receive.

#include "KxLocalSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

using namespace Kx::Platform;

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
