// A file's bytes sent to a socket inside the kernel: every byte arrives
// whatever room the socket has, a cancel hands the unsent rest over, a file
// cut short or a peer that left fails the send, and the thread's signal
// state is as it was afterwards.

#include "KxFileAnswer.h"
#include "KxTestTempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Kx;

namespace {

struct Pair {
    Pair()
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0);
        EXPECT_EQ(fcntl(fd[0], F_SETFL, O_NONBLOCK), 0);
        const int small = 16 << 10; // many waits for room
        setsockopt(fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(fd[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    ~Pair()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
    int fd[2] = {-1, -1};
};

class FileAnswerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        data.resize(3u << 20);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 29 + (i >> 10));
        path = (temp.Path() / "content").string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                     static_cast<std::streamsize>(data.size()));
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        keeper = std::shared_ptr<const void>(&fd, [](const void*) {});
    }
    void TearDown() override { close(fd); }
    static bool PipeBlocked()
    {
        sigset_t now;
        pthread_sigmask(SIG_SETMASK, nullptr, &now);
        return sigismember(&now, SIGPIPE) == 1;
    }
    static bool PipePending()
    {
        sigset_t pending;
        sigpending(&pending);
        return sigismember(&pending, SIGPIPE) == 1;
    }

    KxTest::TempDir temp;
    std::vector<uint8_t> data;
    std::string path;
    int fd = -1;
    std::shared_ptr<const void> keeper;
};

TEST_F(FileAnswerTest, EveryByteOfTheRangeArrivesThroughASmallSocket)
{
    for (const int64_t from : {int64_t{0}, int64_t{123}, int64_t{5000}}) {
        CKxFileAnswer answer;
        const auto len = static_cast<uint32_t>(data.size() - static_cast<size_t>(from) - 77);
        ASSERT_NE(answer.Take(fd, from, len, keeper), nullptr);
        Pair pair;
        std::vector<uint8_t> got;
        std::thread reader([&] {
            uint8_t buf[7000];
            for (;;) {
                const ssize_t n = read(pair.fd[1], buf, sizeof buf);
                if (n <= 0)
                    break;
                got.insert(got.end(), buf, buf + n);
            }
        });
        size_t sent = 0;
        EXPECT_EQ(answer.Send(pair.fd[0], 10000, nullptr, &sent), Kx::KX_OK);
        EXPECT_EQ(sent, len);
        shutdown(pair.fd[0], SHUT_WR);
        reader.join();
        EXPECT_TRUE(got == std::vector<uint8_t>(data.begin() + from, data.begin() + from + len)) << "from " << from;
        answer.Clear();
        EXPECT_FALSE(PipeBlocked());
    }
}

TEST_F(FileAnswerTest, ACancelHandsTheUnsentRestOver)
{
    CKxFileAnswer answer;
    const auto len = static_cast<uint32_t>(data.size());
    ASSERT_NE(answer.Take(fd, 0, len, keeper), nullptr);
    Pair pair;
    Platform::CancelEvent cancel;
    ASSERT_EQ(cancel.Create(), Kx::KX_OK);
    cancel.Set(); // nobody reads: the first wait for room sees it
    size_t sent = 0;
    ASSERT_EQ(answer.Send(pair.fd[0], 10000, &cancel, &sent), Kx::EKX_CANCELLED);
    std::vector<uint8_t> got(sent);
    size_t have = 0;
    while (have < sent) {
        const ssize_t n = read(pair.fd[1], got.data() + have, sent - have);
        ASSERT_GT(n, 0);
        have += static_cast<size_t>(n);
    }
    ASSERT_EQ(answer.RestTo(&got), Kx::KX_OK);
    EXPECT_TRUE(got == data);
}

TEST_F(FileAnswerTest, AFileCutShortOrAPeerThatLeftFailsAndLeavesNoSignal)
{
    // A send to a peer that has gone fails instead of ending the process.
    const auto toGonePeer = [&] {
        CKxFileAnswer answer;
        EXPECT_NE(answer.Take(fd, 0, 1u << 20, keeper), nullptr);
        Pair pair;
        close(pair.fd[1]);
        pair.fd[1] = -1;
        size_t sent = 0;
        return answer.Send(pair.fd[0], 1000, nullptr, &sent);
    };
    // SIGPIPE is neither pending nor blocked afterwards.
    {
        EXPECT_EQ(toGonePeer(), Kx::EKX_FAILED);
        EXPECT_FALSE(PipeBlocked());
        EXPECT_FALSE(PipePending());
    }
    // A SIGPIPE the thread held back before stays pending, and held back.
    {
        sigset_t pipeOnly, old;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipeOnly, &old), 0);
        ASSERT_EQ(pthread_kill(pthread_self(), SIGPIPE), 0);
        EXPECT_EQ(toGonePeer(), Kx::EKX_FAILED);
        EXPECT_TRUE(PipeBlocked());
        EXPECT_TRUE(PipePending());
        const timespec none{0, 0};
        EXPECT_EQ(sigtimedwait(&pipeOnly, nullptr, &none), SIGPIPE);
        ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &old, nullptr), 0);
    }
    // The file lost bytes after the range was taken: the send fails, never
    // completes with fewer bytes.
    {
        CKxFileAnswer answer;
        ASSERT_NE(answer.Take(fd, 4096, 2u << 20, keeper), nullptr);
        ASSERT_EQ(truncate(path.c_str(), 1u << 20), 0);
        Pair pair;
        std::thread reader([&] {
            uint8_t buf[65536];
            while (read(pair.fd[1], buf, sizeof buf) > 0) {
            }
        });
        size_t sent = 0;
        EXPECT_EQ(answer.Send(pair.fd[0], 10000, nullptr, &sent), Kx::EKX_FAILED);
        EXPECT_LT(sent, size_t{2u << 20});
        shutdown(pair.fd[0], SHUT_WR);
        reader.join();
    }
}

} // namespace
