// A session end point reads its own client's records on its worker thread
// once the first one is answered. What the listener does for every other
// connection holds there too: records of any size and in any pieces, the
// receive budget, the record time-out for a client that hangs mid-record,
// the end of the session when its client leaves (after what it sent one-way,
// without what it gave up waiting for), a close from another thread while a
// command runs, and other clients refused at once meanwhile.
#include "KxCommandSets.h"
#include "KxFrameReader.h"
#include "KxIPCClient.h"
#include "KxIPCServer.h"
#include "KxLocalSocket.h"
#include "KxPipeCommand.h"
#include "KxTestRuntimeDir.h"
#include "KxTestWait.h"
#include "KxString.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

KX_TEST_PRIVATE_RUNTIME_DIR();

using namespace Kx;
using Kx::Platform::LocalSocket;

namespace {

constexpr uint32_t kGenerousMs = 60000;
constexpr uint32_t kEcho = 0x7777;
// Runs until the test lets it go or the end point closes.
constexpr uint32_t kSlow = 0x7778;
constexpr size_t kBudget = 1u << 20;

class SessionEcho : public CKxCmdEndPoint {
public:
    ~SessionEcho() override { CloseAndWait(); }
    Result HandleCommand(IKxCommand* command) override
    {
        ++handled;
        KxCmdId key;
        if (Failed(command->GetCommandId(&key)))
            return Kx::EKX_FAILED;
        if (key.code == kSlow) {
            ++slowEntered;
            EXPECT_TRUE(KxTest::WaitUntil("the slow command's release", [&] { return letGo || Closing(); }));
        }
        return Kx::KX_OK; // the parameters go back as they came
    }
    std::atomic<int> handled{0};
    std::atomic<int> slowEntered{0};
    std::atomic<bool> letGo{false};
};

CKxPtr<CKxCommand> Command(uint32_t code, size_t chars, uint8_t callMode = kCmdSynchronous)
{
    CKxPtr<CKxCommand> command;
    command.Attach(new CKxCommand({Cmd::kSetEngineControl, code}));
    EXPECT_EQ(command->SetTimeout(kGenerousMs), Kx::KX_OK);
    EXPECT_EQ(command->SetCallMode(callMode), Kx::KX_OK);
    const std::u16string text(chars, u'x');
    CKxVariant value(text.c_str());
    EXPECT_EQ(command->SetParam(Cmd::kParamEndPointName, &value), Kx::KX_OK);
    return command;
}

std::vector<uint8_t> Frame(uint32_t code, size_t chars, uint8_t callMode = kCmdSynchronous)
{
    std::vector<uint8_t> frame;
    EXPECT_EQ(SaveCommandFrame(Command(code, chars, callMode).Get(), &frame), Kx::KX_OK);
    return frame;
}

// The session's client on a raw connection, so that it can send records in
// pieces, several at once, or stop in the middle of one.
class RawClient {
public:
    explicit RawClient(const std::u16string& id)
    {
        std::string path;
        EXPECT_EQ(Platform::PipePath(u"Cmd_" + id, &path), Kx::KX_OK);
        EXPECT_EQ(m_socket.Connect(path), Kx::KX_OK);
    }
    void Send(const uint8_t* bytes, size_t len)
    {
        ASSERT_EQ(m_socket.SendAll(bytes, len, kGenerousMs, nullptr), Kx::KX_OK);
    }
    void Send(const std::vector<uint8_t>& bytes) { Send(bytes.data(), bytes.size()); }
    // The next answer, or the failure that ended the connection first.
    Result Answer(CKxPtr<CKxCommand>* reply)
    {
        for (;;) {
            std::vector<uint8_t> frame;
            if (m_reader.TakeRecord(&frame)) {
                reply->Attach(new CKxCommand());
                return LoadCommandFrame(frame, reply->Get());
            }
            size_t got = 0;
            const Result r = m_socket.ReceiveSome(m_reader.Reserve(64 * 1024), 64 * 1024, &got, kGenerousMs, nullptr);
            const Result kept = m_reader.Commit(Succeeded(r) ? got : 0);
            if (Failed(r))
                return r;
            if (Failed(kept))
                return kept;
        }
    }
    // An answer carrying `chars` characters back, status 0.
    void ExpectEcho(size_t chars)
    {
        CKxPtr<CKxCommand> reply;
        ASSERT_EQ(Answer(&reply), Kx::KX_OK);
        EXPECT_EQ(reply->GetDirection(), kCmdReply);
        EXPECT_EQ(reply->GetStatus(), Kx::KX_OK);
        CKxPtr<IKxVariant> value;
        CKxPtr<IKxString> text;
        ASSERT_EQ(reply->GetParam(Cmd::kParamEndPointName, value.ResetForOutput()), Kx::KX_OK);
        ASSERT_EQ(value->GetString(text.ResetForOutput()), Kx::KX_OK);
        EXPECT_EQ(text->GetLength(), chars);
    }
    // One command and its answer.
    void RoundTrip(size_t chars)
    {
        Send(Frame(kEcho, chars));
        ExpectEcho(chars);
    }
    // The end point closed the connection with no further answer.
    bool ClosedByEndPoint()
    {
        CKxPtr<CKxCommand> reply;
        return Answer(&reply) == Kx::EKX_FAILED;
    }
    void Close() { m_socket.Close(); }
    // Gives up: sends nothing more, but would still read.
    void StopSending() { ASSERT_EQ(::shutdown(m_socket.Fd(), SHUT_WR), 0); }

private:
    LocalSocket m_socket;
    CKxFrameReader m_reader;
};

class SessionClientTest : public ::testing::Test {
protected:
    void Open(uint32_t recordTimeoutMs = kGenerousMs)
    {
        ASSERT_EQ(m_session.SetReceiveBudget(kBudget), Kx::KX_OK);
        ASSERT_EQ(m_session.SetConnectionTimeouts(recordTimeoutMs, kGenerousMs), Kx::KX_OK);
        ASSERT_EQ(m_session.Start(), Kx::KX_OK);
    }
    ::testing::AssertionResult Ended()
    {
        return KxTest::WaitUntil("the session's end", [&] { return !m_session.IsRunning(); });
    }
    SessionEcho m_session;
};

} // namespace

TEST_F(SessionClientTest, RecordsOfEverySizeAndInAnyPiecesAreServedWithinTheBudget)
{
    Open();
    RawClient client(m_session.PipeId());
    // One record in pieces: part of its header is taken, then its whole
    // frame is set aside once the header is in, before the rest comes.
    const std::vector<uint8_t> pieces = Frame(kEcho, 5000);
    client.RoundTrip(1);
    ASSERT_TRUE(KxTest::WaitUntil("the budget back", [&] { return m_session.BufferedBytes() == 0; }));
    client.Send(pieces.data(), 2);
    ASSERT_TRUE(KxTest::WaitUntil("part of a header taken", [&] { return m_session.BufferedBytes() > 0; }));
    client.Send(pieces.data() + 2, 5);
    ASSERT_TRUE(KxTest::WaitUntil("the frame set aside", [&] { return m_session.BufferedBytes() == pieces.size(); }));
    client.Send(pieces.data() + 7, 3000);
    client.Send(pieces.data() + 3007, pieces.size() - 3007);
    client.ExpectEcho(5000);
    // Around the worker's first read, past one read's chunk, and most of the
    // budget.
    for (size_t chars : {0u, 1u, 2000u, 2100u, 40000u, 300000u}) {
        SCOPED_TRACE(chars);
        client.RoundTrip(chars);
    }
    // A one-way record and a synchronous one in a single write: both run,
    // only the second is answered.
    std::vector<uint8_t> two = Frame(kEcho, 10, kCmdAsynchronous);
    const std::vector<uint8_t> second = Frame(kEcho, 20);
    two.insert(two.end(), second.begin(), second.end());
    const int before = m_session.handled;
    client.Send(two);
    client.ExpectEcho(20);
    EXPECT_EQ(m_session.handled, before + 2);
    EXPECT_TRUE(KxTest::WaitUntil("the budget back", [&] { return m_session.BufferedBytes() == 0; }));
    EXPECT_LE(m_session.PeakBufferedBytes(), kBudget);
    EXPECT_TRUE(m_session.IsRunning());
}

TEST_F(SessionClientTest, ARecordLargerThanTheWholeBudgetEndsTheSessionUnread)
{
    Open();
    RawClient client(m_session.PipeId());
    client.RoundTrip(1);
    // A header that announces more than the budget, and nothing after it.
    uint8_t header[kFrameHeaderBytes];
    PutFrameHeader(static_cast<uint32_t>(kBudget) + 1, header);
    client.Send(header, sizeof(header));
    EXPECT_TRUE(client.ClosedByEndPoint());
    EXPECT_TRUE(Ended());
    EXPECT_EQ(m_session.handled, 1);
}

// How many quick round trips come before the test's step: after the first
// (which came through the listener) the worker polls for the next record,
// after the next ones it sleeps in the receive itself.
constexpr int kRoundsBefore[] = {1, 3};

TEST_F(SessionClientTest, AClientThatHangsMidRecordLosesItsSessionAtTheRecordTimeOut)
{
    const std::vector<uint8_t> frame = Frame(kEcho, 100);
    // Inside the header, and inside the body.
    for (const int rounds : kRoundsBefore) {
        for (size_t sent : {size_t{2}, frame.size() / 2}) {
            SCOPED_TRACE(::testing::Message() << rounds << " round trips, then " << sent << " bytes");
            SessionEcho session;
            ASSERT_EQ(session.SetConnectionTimeouts(300, kGenerousMs), Kx::KX_OK);
            ASSERT_EQ(session.Start(), Kx::KX_OK);
            RawClient client(session.PipeId());
            for (int i = 0; i < rounds; ++i)
                client.RoundTrip(3);
            client.Send(frame.data(), sent);
            EXPECT_TRUE(client.ClosedByEndPoint());
            EXPECT_TRUE(KxTest::WaitUntil("the session's end", [&] { return !session.IsRunning(); }));
            EXPECT_EQ(session.handled, rounds);
        }
    }
}

TEST_F(SessionClientTest, AClientThatLeavesEndsTheSessionAfterWhatItSentOneWay)
{
    Open();
    RawClient client(m_session.PipeId());
    client.RoundTrip(1);
    client.Send(Frame(kEcho, 1, kCmdAsynchronous));
    client.Close();
    EXPECT_TRUE(Ended());
    EXPECT_EQ(m_session.handled, 2);
}

TEST_F(SessionClientTest, ACommandWhoseClientLeftWhileAnotherRanIsNotRun)
{
    Open();
    RawClient client(m_session.PipeId());
    client.RoundTrip(1);
    client.Send(Frame(kSlow, 1));
    ASSERT_TRUE(KxTest::WaitUntil("the slow command", [&] { return m_session.slowEntered == 1; }));
    // Its next command waits its turn; the client gives up on it and closes
    // its sending side, so the answer to the slow one still goes through.
    client.Send(Frame(kEcho, 1));
    client.StopSending();
    m_session.letGo = true;
    client.ExpectEcho(1);
    EXPECT_TRUE(client.ClosedByEndPoint());
    EXPECT_TRUE(Ended());
    EXPECT_EQ(m_session.handled, 2);
}

TEST_F(SessionClientTest, ACloseFromAnotherThreadWhileACommandRunsWaitsForItAndRunsNoMore)
{
    Open();
    RawClient client(m_session.PipeId());
    client.RoundTrip(1);
    client.Send(Frame(kSlow, 1));
    client.Send(Frame(kEcho, 1)); // never run: the end point closes first
    ASSERT_TRUE(KxTest::WaitUntil("the slow command", [&] { return m_session.slowEntered == 1; }));
    Result closed = Kx::EKX_FAILED;
    std::thread closer([&] { closed = m_session.Stop(); });
    closer.join();
    EXPECT_EQ(closed, Kx::KX_OK);
    EXPECT_FALSE(m_session.IsRunning());
    // The command that ran is answered; nothing after it.
    client.ExpectEcho(1);
    EXPECT_TRUE(client.ClosedByEndPoint());
    EXPECT_EQ(m_session.handled, 2);
}

TEST_F(SessionClientTest, ACloseWhileItsClientIsQuietEndsTheSessionAtOnce)
{
    for (const int rounds : kRoundsBefore) {
        SCOPED_TRACE(::testing::Message() << rounds << " round trips before the close");
        SessionEcho session;
        ASSERT_EQ(session.SetConnectionTimeouts(kGenerousMs, kGenerousMs), Kx::KX_OK);
        ASSERT_EQ(session.Start(), Kx::KX_OK);
        RawClient client(session.PipeId());
        for (int i = 0; i < rounds; ++i)
            client.RoundTrip(1);
        // Whatever the worker waits on, the close breaks it off.
        EXPECT_EQ(session.Stop(), Kx::KX_OK);
        EXPECT_FALSE(session.IsRunning());
        EXPECT_TRUE(client.ClosedByEndPoint());
    }
}

TEST_F(SessionClientTest, OtherClientsAreRefusedAtOnceWhileItsClientsCommandRuns)
{
    Open();
    RawClient client(m_session.PipeId());
    client.RoundTrip(1);
    client.Send(Frame(kSlow, 1));
    ASSERT_TRUE(KxTest::WaitUntil("the slow command", [&] { return m_session.slowEntered == 1; }));
    for (int i = 0; i < 3; ++i) {
        CKxIPCClientWin stranger;
        ASSERT_EQ(stranger.Connect(m_session.PipeId().c_str()), Kx::KX_OK);
        CKxPtr<CKxCommand> command = Command(kEcho, 1);
        EXPECT_EQ(stranger.SendCommand(command.Get()), Kx::EKX_BUSY);
    }
    m_session.letGo = true;
    client.ExpectEcho(1);
    client.RoundTrip(2);
    EXPECT_EQ(m_session.handled, 3);
    EXPECT_TRUE(m_session.IsRunning());
}
