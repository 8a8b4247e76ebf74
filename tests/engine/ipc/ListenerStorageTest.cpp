// What an end point that serves many clients keeps of their records once they
// are answered: the receive budget bounds the records it holds, and storage
// kept per quiet connection would hold as much again for each of them.
#include "../core/EchoEndPoint.h"
#include "KxIPCServer.h"
#include "KxPipeCommand.h"
#include "KxTestProgram.h"
#include "KxTestWait.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

// Bytes held through operator new in this process (buffers of records and
// frames; values keep their bytes through malloc and do not count).
namespace {
std::atomic<long long> g_liveBytes{0};
}

void* operator new(size_t size)
{
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    g_liveBytes += static_cast<long long>(malloc_usable_size(p));
    return p;
}

void operator delete(void* p) noexcept
{
    if (!p)
        return;
    g_liveBytes -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}

void operator delete(void* p, size_t) noexcept
{
    operator delete(p);
}

using namespace Kx;

TEST(ListenerStorageTest, QuietConnectionsKeepNoStorageOfAnsweredRecords)
{
    KxTest::ScratchHome home;
    ASSERT_FALSE(home.Root().empty());
    const std::u16string id = u"listener-storage-test";
    KxTest::EchoEndPoint endPoint;
    ASSERT_EQ(endPoint.Open(id.c_str(), true), Kx::KX_OK); // serves any number of clients

    constexpr uint32_t kWaitMs = 120000;
    constexpr size_t kChars = size_t{2} << 20; // 4 MiB of text a record
    constexpr long long kRecordBytes = 2 * kChars;
    constexpr int kClients = 8;
    const long long before = g_liveBytes;
    std::vector<std::unique_ptr<CKxPipe>> clients;
    for (int i = 0; i < kClients; ++i) {
        SCOPED_TRACE(i);
        auto pipe = std::make_unique<CKxPipe>();
        ASSERT_EQ(pipe->Open((u"Cmd_" + id).c_str()), Kx::KX_OK);
        ASSERT_EQ(pipe->SetTimeouts(kWaitMs, kWaitMs), Kx::KX_OK);
        ASSERT_EQ(WriteCommand(pipe.get(), KxTest::CommandWithText(kChars, kWaitMs).Get()), Kx::KX_OK);
        CKxPtr<CKxCommand> reply;
        reply.Attach(new CKxCommand());
        ASSERT_EQ(ReadCommand(pipe.get(), reply.Get()), Kx::KX_OK);
        ASSERT_EQ(reply->GetStatus(), Kx::KX_OK);
        clients.push_back(std::move(pipe)); // stays connected, quiet
    }
    // Every client answered and quiet: what stays is the end point's own
    // (a reply buffer or two), not a record's worth for each connection.
    EXPECT_TRUE(KxTest::WaitUntil("answered records let go", [&] {
        return g_liveBytes - before < 3 * kRecordBytes;
    }, std::chrono::seconds(20))) << (g_liveBytes - before) << " bytes still held";
    EXPECT_EQ(endPoint.Close(), Kx::KX_OK);
}
