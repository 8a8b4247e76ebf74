#include "KxPipe.h"
#include "KxTestRuntimeDir.h"
#include "KxTestWait.h"
#include "PipeTestRecord.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>

KX_TEST_PRIVATE_RUNTIME_DIR();

namespace {

using Kx::Platform::kWaitForever;

// A connected server end and client end of the pipe `name`.
struct PipePair {
    CKxServerPipe server;
    CKxPipe client;

    explicit PipePair(const char16_t* name)
    {
        EXPECT_EQ(server.Create(name), Kx::KX_OK);
        EXPECT_EQ(client.Open(name), Kx::KX_OK);
        EXPECT_EQ(server.Listen(1000), Kx::KX_OK);
    }
};

// Records each request of one direction.
struct RequestLog {
    std::vector<uint32_t> sizes;
    CKxPipe::RequestObserver For(bool write)
    {
        return [this, write](bool isWrite, uint32_t n) {
            if (isWrite == write)
                sizes.push_back(n);
        };
    }
};

std::basic_string<uint8_t> Pattern(size_t n)
{
    std::basic_string<uint8_t> s(n, 0);
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<uint8_t>(i * 131 + (i >> 13));
    return s;
}

} // namespace

TEST(Pipe, ClosedOrUnconnectedPipes)
{
    CKxPipe pipe;
    uint8_t byte = 0;
    uint32_t len = 1;
    EXPECT_EQ(pipe.Read(&len, &byte), Kx::EKX_INVALID_HANDLE);
    EXPECT_EQ(pipe.Write(1, &byte), Kx::EKX_INVALID_HANDLE);
    uint32_t size = 0;
    EXPECT_EQ(pipe.GetSize(&size), Kx::EKX_NOT_IMPLEMENTED);
    EXPECT_EQ(pipe.Peek(&len, &byte), Kx::EKX_NOT_IMPLEMENTED);

    CKxServerPipe server;
    EXPECT_EQ(server.Listen(0), Kx::EKX_INVALID_HANDLE);
    ASSERT_EQ(server.Create(u"Cmd_unconnected"), Kx::KX_OK);
    EXPECT_EQ(server.Read(&len, &byte), Kx::EKX_FAILED) << "a server end without a client";
    EXPECT_EQ(server.Create(u"Cmd_bad/name"), Kx::EKX_INVALID_HANDLE);

    CKxServerPipe twin;
    EXPECT_EQ(twin.Create(u"Cmd_unconnected"), Kx::EKX_INVALID_HANDLE) << "a live end point is not taken over";
}

TEST(Pipe, AbsentEndPoint)
{
    CKxPipe pipe;
    EXPECT_EQ(pipe.Open(u"Cmd_nobody"), Kx::EKX_CONNECTION_TO_SERVER_FAILED);
    EXPECT_EQ(pipe.Open(u"Cmd_../etc"), Kx::EKX_CONNECTION_TO_SERVER_FAILED);
    EXPECT_EQ(WaitForPipe(u"Cmd_nobody", 10000), Kx::EKX_FAILED_TIMEOUT);
    EXPECT_FALSE(pipe.IsConnected());
}

TEST(Pipe, LargeRequestIsCutIntoChunksBothWays)
{
    PipePair p(u"Cmd_chunks");
    RequestLog writes, reads;
    p.client.SetRequestObserver(writes.For(true));
    p.server.SetRequestObserver(reads.For(false));

    // Zero-length requests answer at once and reach no socket.
    uint32_t zero = 0;
    EXPECT_EQ(p.client.Write(0, nullptr), Kx::KX_OK);
    EXPECT_EQ(p.server.Read(&zero, nullptr), Kx::KX_OK);
    EXPECT_EQ(zero, 0u);
    EXPECT_TRUE(writes.sizes.empty() && reads.sizes.empty());

    const auto sent = Pattern(12'000'000);
    std::thread writer([&] { EXPECT_EQ(p.client.Write(static_cast<uint32_t>(sent.size()), sent.data()), Kx::KX_OK); });
    std::basic_string<uint8_t> got(sent.size(), 0);
    uint32_t len = static_cast<uint32_t>(got.size());
    EXPECT_EQ(p.server.Read(&len, got.data()), Kx::KX_OK);
    writer.join();
    EXPECT_EQ(len, 12'000'000u);
    EXPECT_TRUE(got == sent);
    const std::vector<uint32_t> expected = {5'000'000, 5'000'000, 2'000'000};
    EXPECT_EQ(writes.sizes, expected);
    EXPECT_EQ(reads.sizes, expected);
}

TEST(Pipe, RecordCarryingLargeContentKeepsChunksAndBytes)
{
    PipePair p(u"Cmd_bigrecord");
    RequestLog writes, reads;
    p.client.SetRequestObserver(writes.For(true));
    p.server.SetRequestObserver(reads.For(false));

    PipeTestRecord out;
    out.tag = 7;
    out.bytes = Pattern(12'000'000);
    std::thread writer([&] { EXPECT_EQ(p.client.WriteRecord(&out), Kx::KX_OK); });
    PipeTestRecord in;
    EXPECT_EQ(p.server.ReadRecord(&in), Kx::KX_OK);
    writer.join();
    EXPECT_EQ(in.tag, 7u);
    EXPECT_TRUE(in.bytes == out.bytes);

    // The content leaves in 5,000,000 + 5,000,000 + 2,000,000 after the
    // staged header; no request on either side is larger.
    const std::vector<uint32_t> expected = {12, 5'000'000, 5'000'000, 2'000'000};
    EXPECT_EQ(writes.sizes, expected);
    for (uint32_t n : reads.sizes)
        EXPECT_LE(n, CKxPipe::kMaxRequestBytes);
}

TEST(Pipe, SmallRecordsRoundTripInOneRequest)
{
    PipePair p(u"Cmd_small");
    RequestLog writes;
    p.client.SetRequestObserver(writes.For(true));
    for (uint32_t i = 0; i < 3; ++i) {
        PipeTestRecord out;
        out.tag = i;
        out.bytes = Pattern(i * 100);
        ASSERT_EQ(p.client.WriteRecord(&out), Kx::KX_OK);
    }
    for (uint32_t i = 0; i < 3; ++i) {
        PipeTestRecord in;
        ASSERT_EQ(p.server.ReadRecord(&in), Kx::KX_OK);
        EXPECT_EQ(in.tag, i);
        EXPECT_TRUE(in.bytes == Pattern(i * 100));
    }
    EXPECT_EQ(writes.sizes.size(), 3u) << "each record leaves in one request";
}

TEST(Pipe, ReadTimeoutAndAbortLeaveThePipeUsable)
{
    PipePair p(u"Cmd_abort");
    PipeTestRecord in;

    ASSERT_EQ(p.server.SetTimeouts(100, 0), Kx::KX_OK);
    EXPECT_EQ(p.server.ReadRecord(&in), Kx::EKX_FAILED_TIMEOUT);
    EXPECT_TRUE(p.server.IsConnected());

    ASSERT_EQ(p.server.SetTimeouts(kWaitForever, 0), Kx::KX_OK);
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(p.server.Abort(), Kx::KX_OK);
    });
    EXPECT_EQ(p.server.ReadRecord(&in), Kx::EKX_CANCELLED);
    aborter.join();

    // An abort while nothing waits cancels the next wait only.
    ASSERT_EQ(p.server.Abort(), Kx::KX_OK);
    uint8_t byte = 0;
    uint32_t len = 1;
    EXPECT_EQ(p.server.Read(&len, &byte), Kx::EKX_CANCELLED);

    PipeTestRecord out;
    out.tag = 42;
    out.bytes = Pattern(1000);
    ASSERT_EQ(p.client.WriteRecord(&out), Kx::KX_OK);
    ASSERT_EQ(p.server.ReadRecord(&in), Kx::KX_OK);
    EXPECT_EQ(in.tag, 42u);
    EXPECT_TRUE(in.bytes == out.bytes);
}

TEST(Pipe, ListenTimesOutAndObservesAbort)
{
    CKxServerPipe server;
    ASSERT_EQ(server.Create(u"Cmd_listen"), Kx::KX_OK);
    EXPECT_EQ(server.Listen(50), Kx::EKX_FAILED_TIMEOUT);
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(server.Abort(), Kx::KX_OK);
    });
    EXPECT_EQ(server.Listen(kWaitForever), Kx::EKX_CANCELLED);
    aborter.join();

    CKxPipe client;
    ASSERT_EQ(client.Open(u"Cmd_listen"), Kx::KX_OK);
    EXPECT_EQ(server.Listen(1000), Kx::KX_OK);
    EXPECT_EQ(server.Listen(0), Kx::EKX_FAILED) << "still connected";
    EXPECT_EQ(server.Disconnect(), Kx::KX_OK);
}

// A server end that echoes records (tag + 1) to one client after another,
// as an end point that keeps listening does.
class EchoEndPoint {
public:
    explicit EchoEndPoint(const char16_t* name)
    {
        EXPECT_EQ(m_pipe.Create(name), Kx::KX_OK);
        m_thread = std::thread([this] { Run(); });
    }
    ~EchoEndPoint()
    {
        m_stop = true;
        EXPECT_EQ(m_pipe.Abort(), Kx::KX_OK);
        m_thread.join();
    }
    std::vector<Kx::Result> Failures()
    {
        std::lock_guard lock(m_mutex);
        return m_failures;
    }

private:
    void Run()
    {
        while (!m_stop) {
            if (m_pipe.Listen(kWaitForever) != Kx::KX_OK)
                continue;
            PipeTestRecord record;
            Kx::Result r;
            while ((r = m_pipe.ReadRecord(&record)) == Kx::KX_OK) {
                ++record.tag;
                if ((r = m_pipe.WriteRecord(&record)) != Kx::KX_OK)
                    break;
            }
            {
                std::lock_guard lock(m_mutex);
                m_failures.push_back(r);
            }
            EXPECT_EQ(m_pipe.Disconnect(), Kx::KX_OK);
        }
    }

    CKxServerPipe m_pipe;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<Kx::Result> m_failures;
};

TEST(Pipe, MalformedPeersAreCutOffAndOthersServed)
{
    EchoEndPoint endPoint(u"Cmd_echo");
    struct Case {
        const char* what;
        std::basic_string<uint8_t> bytes;
        Kx::Result expected;
    };
    using B = std::basic_string<uint8_t>;
    const Case cases[] = {
        {"length past the cap", B{0xFF, 0xFF, 0xFF, 0xFF}, Kx::EKX_OUT_OF_RANGE},
        {"closes mid-record", B{100, 0, 0, 0, 1, 0, 0, 0, 90, 0, 0, 0, 1, 2, 3}, Kx::EKX_FAILED},
        {"count past the record", B{8, 0, 0, 0, 1, 0, 0, 0, 0xE8, 0x03, 0, 0}, Kx::EKX_BUFFER_TOO_SMALL},
        {"bytes after the record", B{12, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9}, Kx::EKX_INVALID_VALUE},
        {"empty record", B{0, 0, 0, 0}, Kx::EKX_BUFFER_TOO_SMALL},
        {"part of a length", B{1, 0}, Kx::EKX_FAILED},
    };
    size_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKxPipe peer;
        ASSERT_EQ(peer.Open(u"Cmd_echo"), Kx::KX_OK);
        ASSERT_EQ(peer.Write(static_cast<uint32_t>(c.bytes.size()), c.bytes.data()), Kx::KX_OK);
        if (c.expected == Kx::EKX_FAILED) {
            EXPECT_EQ(peer.Close(), Kx::KX_OK);
        } else {
            // The end point hangs up on us: our next read sees the close.
            ASSERT_EQ(peer.SetTimeouts(static_cast<uint32_t>(KxTest::kEventDeadline.count()), 0), Kx::KX_OK);
            PipeTestRecord reply;
            EXPECT_EQ(peer.ReadRecord(&reply), Kx::EKX_FAILED);
        }
        ASSERT_TRUE(KxTest::WaitUntil("the end point to cut the peer off",
                                      [&] { return endPoint.Failures().size() > index; }));
        const auto failures = endPoint.Failures();
        ASSERT_GT(failures.size(), index);
        EXPECT_EQ(failures[index], c.expected);
        ++index;
    }

    CKxPipe good;
    ASSERT_EQ(good.Open(u"Cmd_echo"), Kx::KX_OK);
    const auto deadline = static_cast<uint32_t>(KxTest::kEventDeadline.count());
    ASSERT_EQ(good.SetTimeouts(deadline, deadline), Kx::KX_OK);
    PipeTestRecord record;
    record.tag = 1;
    record.bytes = Pattern(10);
    ASSERT_EQ(good.WriteRecord(&record), Kx::KX_OK);
    ASSERT_EQ(good.ReadRecord(&record), Kx::KX_OK);
    EXPECT_EQ(record.tag, 2u);
}

// The answer to a record just sent is awaited in the receive itself: it
// still comes whole however it is cut, and a time-out, a peer that leaves
// and an Abort (before or during the wait) still end the wait with their
// own answers.
TEST(Pipe, AReplyWaitEndsWithItsAnswerOrItsFailure)
{
    PipeTestRecord in;

    {
        PipePair p(u"Cmd_reply_whole");
        // Larger than a receive takes at once: it comes in many reads.
        PipeTestRecord out;
        out.tag = 7;
        out.bytes = Pattern(300'000);
        std::thread answer([&] { EXPECT_EQ(p.server.WriteRecord(&out), Kx::KX_OK); });
        ASSERT_EQ(p.client.ReadReply(&in), Kx::KX_OK);
        answer.join();
        EXPECT_EQ(in.tag, 7u);
        EXPECT_TRUE(in.bytes == out.bytes);
    }
    {
        PipePair p(u"Cmd_reply_timeout");
        ASSERT_EQ(p.client.SetTimeouts(100, 0), Kx::KX_OK);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(p.client.ReadReply(&in), Kx::EKX_FAILED_TIMEOUT);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    {
        PipePair p(u"Cmd_reply_gone");
        std::thread leave([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(p.server.Disconnect(), Kx::KX_OK);
        });
        EXPECT_EQ(p.client.ReadReply(&in), Kx::EKX_FAILED);
        leave.join();
    }
    {
        // An Abort while the wait sleeps breaks it off, and the connection
        // ends: the peer sees it closed.
        PipePair p(u"Cmd_reply_abort");
        std::thread aborter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(p.client.Abort(), Kx::KX_OK);
        });
        EXPECT_EQ(p.client.ReadReply(&in), Kx::EKX_CANCELLED);
        aborter.join();
        ASSERT_EQ(p.server.SetTimeouts(2000, 0), Kx::KX_OK);
        EXPECT_EQ(p.server.ReadRecord(&in), Kx::EKX_FAILED) << "closed, not timed out";
    }
    {
        // An Abort while nothing waits cancels the next wait, a reply's too,
        // and that one only.
        PipePair p(u"Cmd_reply_early");
        ASSERT_EQ(p.client.Abort(), Kx::KX_OK);
        EXPECT_EQ(p.client.ReadReply(&in), Kx::EKX_CANCELLED);
        ASSERT_EQ(p.client.SetTimeouts(100, 0), Kx::KX_OK);
        EXPECT_EQ(p.client.ReadReply(&in), Kx::EKX_FAILED_TIMEOUT);
    }
    {
        // An Abort of a pipe that then closes cancels nothing after it opens
        // again.
        CKxServerPipe server;
        CKxPipe client;
        ASSERT_EQ(server.Create(u"Cmd_reply_reopen"), Kx::KX_OK);
        ASSERT_EQ(client.Open(u"Cmd_reply_reopen"), Kx::KX_OK);
        ASSERT_EQ(client.Abort(), Kx::KX_OK);
        ASSERT_EQ(client.Close(), Kx::KX_OK);
        ASSERT_EQ(server.Listen(1000), Kx::KX_OK);
        ASSERT_EQ(server.Disconnect(), Kx::KX_OK);
        ASSERT_EQ(client.Open(u"Cmd_reply_reopen"), Kx::KX_OK);
        ASSERT_EQ(server.Listen(1000), Kx::KX_OK);
        PipeTestRecord out;
        out.tag = 9;
        ASSERT_EQ(server.WriteRecord(&out), Kx::KX_OK);
        ASSERT_EQ(client.ReadReply(&in), Kx::KX_OK);
        EXPECT_EQ(in.tag, 9u);
    }
}

// Signals that keep coming while an answer is awaited (a timer, a profiler,
// a debugger) interrupt the receive again and again: the wait still ends at
// its time-out, counted from when it began, not from the last interruption.
TEST(Pipe, AReplyWaitEndsAtItsTimeOutUnderASteadyStreamOfSignals)
{
    struct sigaction quiet {};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR1, &quiet, &before), 0);

    PipePair p(u"Cmd_reply_signals");
    ASSERT_EQ(p.client.SetTimeouts(300, 0), Kx::KX_OK);
    std::atomic<bool> ended{false};
    Kx::Result r = Kx::KX_OK;
    PipeTestRecord in;
    std::thread reader([&] {
        r = p.client.ReadReply(&in);
        ended = true;
    });
    const pthread_t target = reader.native_handle();
    // Far more than the time-out: only a wait that outlives it sees the
    // signals stop.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended && std::chrono::steady_clock::now() < giveUp) {
        pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool endedUnderSignals = ended;
    reader.join();
    ASSERT_EQ(sigaction(SIGUSR1, &before, nullptr), 0);
    EXPECT_TRUE(endedUnderSignals) << "the wait lasted as long as the signals came";
    EXPECT_EQ(r, Kx::EKX_FAILED_TIMEOUT);
}

// A thread held up past the time-out while its answer came (a slow signal
// handler here; a stopped process alike) takes the answer that is there
// rather than failing with a time-out: bytes came within it.
TEST(Pipe, AReplyThatCameWhileTheWaitWasHeldUpIsTaken)
{
    struct sigaction slow {};
    slow.sa_handler = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(600)); };
    sigemptyset(&slow.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR2, &slow, &before), 0);

    PipePair p(u"Cmd_reply_held");
    ASSERT_EQ(p.client.SetTimeouts(200, 0), Kx::KX_OK);
    Kx::Result r = Kx::KX_OK;
    PipeTestRecord in;
    std::thread reader([&] { r = p.client.ReadReply(&in); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pthread_kill(reader.native_handle(), SIGUSR2);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    PipeTestRecord out;
    out.tag = 5;
    EXPECT_EQ(p.server.WriteRecord(&out), Kx::KX_OK);
    reader.join();
    ASSERT_EQ(sigaction(SIGUSR2, &before, nullptr), 0);
    EXPECT_EQ(r, Kx::KX_OK);
    EXPECT_EQ(in.tag, 5u);
}

// Aborts that come at any moment of round trips, the answer's arrival
// included: a round trip either has its own answer or fails, and one that
// failed leaves no answer behind for the next one on a new connection.
TEST(Pipe, AbortsRacingAnswersNeverPutAnswersOutOfStep)
{
    CKxServerPipe server;
    CKxPipe client;
    ASSERT_EQ(server.Create(u"Cmd_reply_race"), Kx::KX_OK);
    std::atomic<bool> done{false};
    std::thread echo([&] {
        std::mt19937 random(7);
        PipeTestRecord in;
        while (!done) {
            if (!server.IsConnected() && server.Listen(100) != Kx::KX_OK)
                continue;
            if (server.ReadRecord(&in) != Kx::KX_OK) {
                Kx::IgnoreResult(server.Disconnect());
                continue;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
            if (server.WriteRecord(&in) != Kx::KX_OK)
                Kx::IgnoreResult(server.Disconnect());
        }
    });
    std::thread aborter([&] {
        std::mt19937 random(11);
        while (!done) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
            Kx::IgnoreResult(client.Abort());
        }
    });
    int answered = 0, failed = 0;
    PipeTestRecord out, in;
    bool connected = false;
    for (uint32_t i = 1; i <= 400; ++i) {
        // A failed round trip ended its connection: the next one opens anew.
        // Each abandoned connection waits in the listener's backlog until the
        // echo thread takes it and finds it ended; when aborts come faster
        // than a held-up echo thread drains them, the backlog is full and
        // the connect is answered busy until it has drained.
        if (!connected) {
            Kx::Result opened = Kx::EKX_FAILED;
            ASSERT_TRUE(KxTest::WaitUntil("room in the listener's backlog", [&] {
                opened = client.Open(u"Cmd_reply_race");
                return opened != Kx::EKX_BUSY;
            }));
            ASSERT_EQ(opened, Kx::KX_OK);
        }
        connected = true;
        ASSERT_EQ(client.SetTimeouts(5000, 5000), Kx::KX_OK);
        out.tag = i;
        out.bytes = Pattern(i % 3 == 0 ? 200'000 : 16);
        Kx::Result r = client.WriteRecord(&out);
        if (Kx::Succeeded(r))
            r = client.ReadReply(&in);
        if (Kx::Succeeded(r)) {
            ++answered;
            ASSERT_EQ(in.tag, i) << "an answer to another round trip";
            ASSERT_TRUE(in.bytes == out.bytes);
        } else {
            ++failed;
            ASSERT_NE(r, Kx::EKX_FAILED_TIMEOUT) << "an Abort was lost: round trip " << i;
            client.EndConnection();
            connected = false;
        }
    }
    done = true;
    aborter.join();
    Kx::IgnoreResult(server.Abort());
    echo.join();
    EXPECT_GT(answered, 0);
    EXPECT_GT(failed, 0);
}

TEST(Pipe, RecordsAroundTheReadBufferSizeArriveWholeFromAnyPieces)
{
    // Records of the read buffer's size and one byte past it (loaded in
    // place from the buffer, or streamed), small ones between them, back to
    // back in one stream that arrives cut at odd places: a record whose start
    // lies deep in the buffer must still be gathered whole.
    constexpr uint32_t kOwnBytes = 8; // tag and count before the bytes
    const std::vector<uint32_t> lengths = {0,     1,     CKxPipe::kStagingBytes - kOwnBytes,
                                           3,     CKxPipe::kStagingBytes - kOwnBytes + 1,
                                           40000, 40000, CKxPipe::kStagingBytes - kOwnBytes,
                                           17,    70000, 65000};
    std::basic_string<uint8_t> stream;
    for (uint32_t i = 0; i < lengths.size(); ++i) {
        const auto bytes = Pattern(lengths[i] + i);
        uint8_t word[4];
        Kx::PutFrameHeader(kOwnBytes + lengths[i], word);
        stream.append(word, 4);
        Kx::PutFrameHeader(100 + i, word);
        stream.append(word, 4);
        Kx::PutFrameHeader(lengths[i], word);
        stream.append(word, 4);
        stream.append(bytes.data(), lengths[i]);
    }

    PipePair p(u"Cmd_pieces");
    std::thread writer([&] {
        const size_t pieces[] = {3, 1, 9000, 65536, 5, 40000, 70001};
        for (size_t at = 0, k = 0; at < stream.size(); ++k) {
            const size_t n = std::min(pieces[k % std::size(pieces)], stream.size() - at);
            ASSERT_EQ(p.server.Write(static_cast<uint32_t>(n), stream.data() + at), Kx::KX_OK);
            at += n;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (uint32_t i = 0; i < lengths.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "record " << i << " of " << lengths[i] << " bytes");
        PipeTestRecord in;
        ASSERT_EQ(p.client.ReadRecord(&in), Kx::KX_OK);
        EXPECT_EQ(in.tag, 100 + i);
        EXPECT_TRUE(in.bytes == Pattern(lengths[i] + i).substr(0, lengths[i]));
    }
    writer.join();
}

TEST(Pipe, ARecordCutShortByAPeerThatStallsOrLeavesEndsTheConnection)
{
    // A small record whose sender stops partway: the read ends with the
    // sender's failure, and what the sender writes after it (the rest of
    // that record, then a whole one) is never read as a record of its own.
    PipeTestRecord whole;
    whole.tag = 5;
    whole.bytes = Pattern(1000);
    std::basic_string<uint8_t> saved;
    ASSERT_EQ(Kx::SaveToBytes(&whole, &saved), Kx::KX_OK);
    uint8_t word[4];
    Kx::PutFrameHeader(static_cast<uint32_t>(saved.size()), word);
    const std::basic_string<uint8_t> frame = std::basic_string<uint8_t>(word, 4) + saved;

    struct Case {
        const char* what;
        size_t sent;  // bytes of the frame sent before the stop
        bool leaves;  // the sender closes rather than stalls
        bool asReply; // read as the answer to a command
    };
    const Case cases[] = {
        {"header alone, stalls", 4, false, false},        {"part of the body, stalls", 300, false, false},
        {"all but one byte, stalls", 1003, false, false}, {"part of the body, stalls (answer)", 300, false, true},
        {"part of the body, leaves", 300, true, false},   {"part of the body, leaves (answer)", 300, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PipePair p(u"Cmd_cut_short");
        ASSERT_EQ(p.client.SetTimeouts(200, 0), Kx::KX_OK);
        ASSERT_EQ(p.server.Write(static_cast<uint32_t>(c.sent), frame.data()), Kx::KX_OK);
        if (c.leaves) {
            ASSERT_EQ(p.server.Disconnect(), Kx::KX_OK);
        }
        PipeTestRecord in;
        const Kx::Result r = c.asReply ? p.client.ReadReply(&in) : p.client.ReadRecord(&in);
        EXPECT_EQ(r, c.leaves ? Kx::EKX_FAILED : Kx::EKX_FAILED_TIMEOUT);
        if (c.leaves)
            continue;
        // The rest and a whole record follow: the stream's place is lost,
        // so neither may come out as a record.
        const std::basic_string<uint8_t> rest = frame.substr(c.sent) + frame;
        IgnoreResult(p.server.Write(static_cast<uint32_t>(rest.size()), rest.data()));
        in.tag = 0;
        EXPECT_TRUE(Kx::Failed(p.client.ReadRecord(&in)));
        EXPECT_NE(in.tag, 5u);
    }
}
