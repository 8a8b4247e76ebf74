// Every wait with a time-out ends once it has passed: a receive, a send into
// a full socket and an accept each answer Kx::EKX_FAILED_TIMEOUT no sooner than
// asked and well within a generous margin after it.
#include "KxEndsWithin.h"
#include "KxLocalSocket.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Kx::Platform;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kTimeoutMs = 200;
// Generous, so that a loaded machine never fails a sound wait.
constexpr auto kMargin = 5s;

struct Pair {
    LocalSocket a, b;
};

// Runs `wait` (which answers a result) and checks that it timed out in time.
template <class F>
void ExpectTimesOutInTime(const char* what, F wait)
{
    auto result = std::make_shared<Kx::Result>(Kx::KX_OK);
    const auto took = KxTest::EndsWithin(std::chrono::milliseconds(kTimeoutMs) + kMargin,
                                         [result, wait]() mutable { *result = wait(); });
    ASSERT_TRUE(took.has_value()) << what << " did not end within its time-out and the margin";
    EXPECT_EQ(*result, Kx::EKX_FAILED_TIMEOUT) << what;
    EXPECT_GE(took->count(), kTimeoutMs) << what << " ended before its time-out";
}

} // namespace

TEST(WaitBounds, SocketWaitsEndAfterTheirTimeOut)
{
    auto pair = std::make_shared<Pair>();
    ASSERT_EQ(LocalSocket::Pair(&pair->a, &pair->b), Kx::KX_OK);

    ExpectTimesOutInTime("a receive from a silent peer", [pair] {
        char buf[8];
        size_t got = 0;
        return pair->a.ReceiveSome(buf, sizeof buf, &got, kTimeoutMs, nullptr);
    });

    // A peer that reads nothing: the send fills the socket, then waits.
    pair->a.SetBufferSizes(4096);
    pair->b.SetBufferSizes(4096);
    ExpectTimesOutInTime("a send into a full socket", [pair] {
        const std::vector<char> block(8u << 20, 'x');
        return pair->a.SendAll(block.data(), block.size(), kTimeoutMs, nullptr);
    });

    auto listener = std::make_shared<LocalListener>();
    std::string path;
    ASSERT_EQ(PipePath(u"Cmd_waitbounds", &path), Kx::KX_OK);
    ASSERT_EQ(listener->Listen(path), Kx::KX_OK);
    ExpectTimesOutInTime("an accept nobody connects to", [listener] {
        LocalSocket client;
        return listener->Accept(kTimeoutMs, nullptr, &client);
    });
}
