#include "KxIPCClient.h"
#include "KxTestWait.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Kx::Platform::kWaitForever;

const Kx::Guid kTestSet = Kx::Guid::FromHex("00112233445566778899aabbccddeeff");
constexpr uint32_t kEcho = 0x1000;    // answers param 2 = param 1 + 1, status Kx::EKX_NOT_SUPPORTED
constexpr uint32_t kOneWay = 0x1010;  // counted, never answered
constexpr uint32_t kStall = 0x1020;   // answers only once released

// The time-out of a command that should be answered at once: generous, so
// that a loaded machine is never taken for a lost answer.
constexpr uint32_t kAnswerMs = static_cast<uint32_t>(KxTest::kEventDeadline.count());

CKxPtr<CKxCommand> MakeCommand(uint32_t code, uint8_t callMode = Kx::kCmdSynchronous, uint32_t timeout = kAnswerMs)
{
    CKxPtr<CKxCommand> c;
    c.Attach(new CKxCommand(Kx::KxCmdId(kTestSet, code)));
    EXPECT_EQ(c->SetCallMode(callMode), Kx::KX_OK);
    EXPECT_EQ(c->SetTimeout(timeout), Kx::KX_OK);
    return c;
}

void SetU32(IKxCommand* c, uint32_t id, uint32_t v)
{
    CKxVariant value;
    ASSERT_EQ(value.SetUInt32(v), Kx::KX_OK);
    ASSERT_EQ(c->SetParam(id, &value), Kx::KX_OK);
}

uint32_t GetU32(CKxCommand* c, uint32_t id)
{
    CKxVariant* v = c->FindParam(id);
    uint32_t out = 0xDEADBEEF;
    if (v) {
        EXPECT_EQ(v->GetUInt32(&out), Kx::KX_OK);
    }
    return out;
}

// The engine side of one end point, as far as these tests need it: serves
// one client after another on its command pipe, attaches to the client's
// notification pipe on request and sends notifications on it.
class FakeEndPoint {
public:
    explicit FakeEndPoint(std::u16string id, bool refuseNotifications = false)
        : m_id(std::move(id)), m_refuse(refuseNotifications)
    {
        EXPECT_EQ(m_cmd.Create((u"Cmd_" + m_id).c_str()), Kx::KX_OK);
        m_thread = std::thread([this] { Run(); });
    }
    ~FakeEndPoint()
    {
        m_stop = true;
        Release();
        EXPECT_EQ(m_cmd.Abort(), Kx::KX_OK);
        m_thread.join();
        std::lock_guard lock(m_ntfLock);
        EXPECT_EQ(m_ntf.Close(), Kx::KX_OK);
    }

    // Answers every stalled command, now and later.
    void Release()
    {
        std::lock_guard lock(m_stallLock);
        m_released = true;
        m_stallCv.notify_all();
    }
    // Answers one stalled command, the one stalled now or the next.
    void ReleaseOne()
    {
        std::lock_guard lock(m_stallLock);
        ++m_passes;
        m_stallCv.notify_all();
    }
    // How many stalling commands have arrived.
    int StallsReceived() const { return m_stalls; }
    int OneWayCount() const { return m_oneWay; }
    bool NotificationPipeOpen()
    {
        std::lock_guard lock(m_ntfLock);
        return m_ntf.IsConnected();
    }

    Kx::Result SendNotification(IKxCommand* record)
    {
        std::lock_guard lock(m_ntfLock);
        if (!m_ntf.IsConnected())
            return Kx::EKX_INVALID_HANDLE;
        const uint32_t t = record->GetTimeout();
        if (t != 0 && m_ntf.SetTimeouts(t, t) != Kx::KX_OK)
            return Kx::EKX_FAILED;
        Kx::Result r = WriteCommand(&m_ntf, record);
        if (Kx::Succeeded(r) && record->GetCallMode() == Kx::kCmdSynchronous) {
            r = ReadCommand(&m_ntf, record);
            if (Kx::Succeeded(r))
                r = static_cast<Kx::Result>(record->GetStatus());
        }
        return r;
    }

private:
    Kx::Result Handle(CKxCommand* c)
    {
        Kx::KxCmdId key;
        EXPECT_EQ(c->GetCommandId(&key), Kx::KX_OK);
        if (key == Kx::Cmd::kConnectNotification) {
            if (m_refuse)
                return Kx::EKX_FAILED_TIMEOUT;
            const std::u16string name = u"Ntf_" + m_id;
            if (Kx::Failed(WaitForPipe(name.c_str(), Kx::kPipeWaitMs)))
                return Kx::EKX_FAILED_TIMEOUT;
            std::lock_guard lock(m_ntfLock);
            return m_ntf.Open(name.c_str());
        }
        if (key == Kx::Cmd::kDisconnectNotification) {
            const Kx::Result aborted = m_ntf.Abort();
            std::lock_guard lock(m_ntfLock);
            const Kx::Result closed = m_ntf.Close();
            return Kx::Failed(aborted) ? aborted : closed;
        }
        switch (key.code) {
        case kEcho: {
            const uint32_t v = GetU32(c, 1);
            EXPECT_EQ(c->Reset(), Kx::KX_OK);
            SetU32(c, 2, v + 1);
            return Kx::EKX_NOT_SUPPORTED;
        }
        case kOneWay:
            ++m_oneWay;
            return Kx::KX_OK;
        case kStall: {
            std::unique_lock lock(m_stallLock);
            ++m_stalls;
            m_stallCv.wait(lock, [&] { return m_released || m_stop || m_passes > 0; });
            if (!m_released && m_passes > 0)
                --m_passes;
            return Kx::KX_OK;
        }
        default:
            return Kx::EKX_NOT_SUPPORTED;
        }
    }

    void Run()
    {
        CKxPtr<CKxCommand> record;
        record.Attach(new CKxCommand(Kx::KxCmdId()));
        while (!m_stop) {
            if (m_cmd.Listen(kWaitForever) != Kx::KX_OK)
                continue;
            while (!m_stop && ReadCommand(&m_cmd, record.Get()) == Kx::KX_OK) {
                const Kx::Result r = Handle(record.Get());
                if (record->GetCallMode() == Kx::kCmdSynchronous) {
                    EXPECT_EQ(record->SetDirection(Kx::kCmdReply), Kx::KX_OK);
                    EXPECT_EQ(record->SetStatus(r), Kx::KX_OK);
                    // A client that gave up on the reply has left: its next
                    // read fails and the end point serves the next client.
                    if (Kx::Failed(WriteCommand(&m_cmd, record.Get())))
                        break;
                }
                EXPECT_EQ(record->Reset(), Kx::KX_OK);
            }
            EXPECT_EQ(m_cmd.Disconnect(), Kx::KX_OK);
        }
    }

    std::u16string m_id;
    bool m_refuse;
    CKxServerPipe m_cmd;
    CKxPipe m_ntf;
    std::mutex m_ntfLock;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_oneWay{0};
    std::mutex m_stallLock;
    std::condition_variable m_stallCv;
    bool m_released = false;
    int m_passes = 0;
    std::atomic<int> m_stalls{0};
};

// A client whose notification hook answers with a parameter and a status.
class RecordingClient : public CKxIPCClientWin {
public:
    std::atomic<int> notifications{0};
    Kx::Result OnNotification(IKxCommand* n) override
    {
        ++notifications;
        SetU32(n, 3, 77);
        return Kx::EKX_NOT_FOUND;
    }
};

// A client whose notification hook sends a command of its own.
class CallingBackClient : public CKxIPCClientWin {
public:
    Kx::Result OnNotification(IKxCommand*) override
    {
        auto c = MakeCommand(kEcho);
        const Kx::Result r = SendCommand(c.Get());
        std::lock_guard lock(m_lock);
        m_sent.push_back(r);
        return Kx::KX_OK;
    }
    std::vector<Kx::Result> Sent()
    {
        std::lock_guard lock(m_lock);
        return m_sent;
    }

private:
    std::mutex m_lock;
    std::vector<Kx::Result> m_sent;
};

} // namespace

TEST(IPCClient, SynchronousCommandCarriesTheHandlersStatus)
{
    FakeEndPoint endPoint(u"sync");
    CKxIPCClientWin client;
    ASSERT_EQ(client.Connect(u"sync"), Kx::KX_OK);
    for (uint32_t i = 0; i < 3; ++i) {
        auto c = MakeCommand(kEcho);
        SetU32(c.Get(), 1, 41 + i);
        // The transport succeeded; the handler's failure is the reply's.
        ASSERT_EQ(client.SendCommand(c.Get()), Kx::KX_OK);
        EXPECT_EQ(c->GetDirection(), Kx::kCmdReply);
        EXPECT_EQ(c->GetStatus(), static_cast<int32_t>(Kx::EKX_NOT_SUPPORTED));
        EXPECT_EQ(GetU32(c.Get(), 2), 42 + i);
        EXPECT_EQ(c->FindParam(1), nullptr) << "the reply carries only its outputs";
    }
}

TEST(IPCClient, OneWayCommandIsWrittenAndNotAnswered)
{
    FakeEndPoint endPoint(u"oneway");
    CKxIPCClientWin client;
    ASSERT_EQ(client.Connect(u"oneway"), Kx::KX_OK);
    auto c = MakeCommand(kOneWay, Kx::kCmdAsynchronous);
    SetU32(c.Get(), 1, 5);
    ASSERT_EQ(client.SendCommand(c.Get()), Kx::KX_OK);
    EXPECT_EQ(c->GetDirection(), Kx::kCmdRequest);
    EXPECT_EQ(GetU32(c.Get(), 1), 5u);
    EXPECT_TRUE(KxTest::WaitUntil("the one-way command to arrive", [&] { return endPoint.OneWayCount() == 1; }));

    // The pipe is in step: a synchronous command after it gets its own reply.
    auto echo = MakeCommand(kEcho);
    SetU32(echo.Get(), 1, 1);
    ASSERT_EQ(client.SendCommand(echo.Get()), Kx::KX_OK);
    EXPECT_EQ(GetU32(echo.Get(), 2), 2u);
}

TEST(IPCClient, NotificationsAreAnsweredOnTheSecondChannel)
{
    FakeEndPoint endPoint(u"ntf");
    RecordingClient client;
    ASSERT_EQ(client.Connect(u"ntf"), Kx::KX_OK);
    ASSERT_EQ(client.SubscribeNotifications(), Kx::KX_OK);
    ASSERT_TRUE(endPoint.NotificationPipeOpen());

    auto n = MakeCommand(0x2000);
    ASSERT_EQ(n->SetDirection(Kx::kCmdNotification), Kx::KX_OK);
    SetU32(n.Get(), 1, 9);
    EXPECT_EQ(endPoint.SendNotification(n.Get()), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(n->GetDirection(), Kx::kCmdReply);
    EXPECT_EQ(GetU32(n.Get(), 3), 77u);
    EXPECT_EQ(GetU32(n.Get(), 1), 9u) << "the answer keeps what the hook left";

    auto oneWay = MakeCommand(0x2010, Kx::kCmdAsynchronous);
    ASSERT_EQ(oneWay->SetDirection(Kx::kCmdNotification), Kx::KX_OK);
    EXPECT_EQ(endPoint.SendNotification(oneWay.Get()), Kx::KX_OK);
    EXPECT_TRUE(KxTest::WaitUntil("the one-way notification to arrive", [&] { return client.notifications == 2; }));

    // Commands and notifications use separate channels at the same time.
    auto c = MakeCommand(kEcho);
    SetU32(c.Get(), 1, 1);
    EXPECT_EQ(client.SendCommand(c.Get()), Kx::KX_OK);

    EXPECT_EQ(client.UnsubscribeNotifications(), Kx::KX_OK);
    EXPECT_FALSE(endPoint.NotificationPipeOpen());
    std::string ntfPath;
    ASSERT_EQ(Kx::Platform::PipePath(u"Ntf_ntf", &ntfPath), Kx::KX_OK);
    EXPECT_FALSE(std::filesystem::exists(ntfPath));

    // And again, as a client may do.
    ASSERT_EQ(client.SubscribeNotifications(), Kx::KX_OK);
    EXPECT_EQ(endPoint.SendNotification(n.Get()), Kx::EKX_NOT_FOUND);
}

TEST(IPCClient, FailedSubscriptionLeavesNothingBehind)
{
    FakeEndPoint endPoint(u"refuse", /*refuseNotifications=*/true);
    CKxIPCClientWin client;
    ASSERT_EQ(client.Connect(u"refuse"), Kx::KX_OK);
    EXPECT_EQ(client.SubscribeNotifications(), Kx::EKX_FAILED_TIMEOUT);
    std::string ntfPath;
    ASSERT_EQ(Kx::Platform::PipePath(u"Ntf_refuse", &ntfPath), Kx::KX_OK);
    EXPECT_FALSE(std::filesystem::exists(ntfPath));

    // Unsubscribing from an end point that went away still cleans up and
    // reports the send's failure.
    CKxIPCClientWin gone;
    {
        FakeEndPoint shortLived(u"shortlived");
        ASSERT_EQ(gone.Connect(u"shortlived"), Kx::KX_OK);
        ASSERT_EQ(gone.SubscribeNotifications(), Kx::KX_OK);
    }
    EXPECT_EQ(gone.UnsubscribeNotifications(), Kx::EKX_FAILED);
    ASSERT_EQ(Kx::Platform::PipePath(u"Ntf_shortlived", &ntfPath), Kx::KX_OK);
    EXPECT_FALSE(std::filesystem::exists(ntfPath));
}

TEST(IPCClient, ConnectToAbsentEndPoint)
{
    CKxIPCClientWin client;
    EXPECT_EQ(client.Connect(u"absent"), Kx::EKX_FAILED_TIMEOUT);
    EXPECT_EQ(client.Connect(u"bad/id"), Kx::EKX_FAILED_TIMEOUT);
    auto c = MakeCommand(kEcho);
    EXPECT_EQ(client.SendCommand(c.Get()), Kx::EKX_INVALID_HANDLE);
}

TEST(IPCClient, ReplyTimeoutAndDisconnectBreakOffASend)
{
    FakeEndPoint endPoint(u"stall");
    CKxIPCClientWin client;
    ASSERT_EQ(client.Connect(u"stall"), Kx::KX_OK);
    auto c = MakeCommand(kStall, Kx::kCmdSynchronous, 100);
    EXPECT_EQ(client.SendCommand(c.Get()), Kx::EKX_FAILED_TIMEOUT);

    // After a failure the caller reconnects; a send that waits without
    // limit is broken off by Disconnect from another thread. The end point
    // lets the first command go, so that it reads the second: once it has,
    // the send is under way.
    ASSERT_EQ(client.Disconnect(), Kx::KX_OK);
    endPoint.ReleaseOne();
    ASSERT_EQ(client.Connect(u"stall"), Kx::KX_OK);
    Kx::Result sent = Kx::KX_OK;
    std::thread sender([&] {
        auto forever = MakeCommand(kStall, Kx::kCmdSynchronous, kWaitForever);
        sent = client.SendCommand(forever.Get());
    });
    EXPECT_TRUE(KxTest::WaitUntil("the end point to read the second command",
                                  [&] { return endPoint.StallsReceived() == 2; }));
    EXPECT_EQ(client.Disconnect(), Kx::KX_OK);
    sender.join();
    EXPECT_EQ(sent, Kx::EKX_CANCELLED);
    endPoint.Release();
}

TEST(IPCClient, ZeroTimeoutDoesNotWaitForTheLock)
{
    FakeEndPoint endPoint(u"lock");
    CKxIPCClientWin client;
    ASSERT_EQ(client.Connect(u"lock"), Kx::KX_OK);
    Kx::Result first = Kx::EKX_FAILED;
    std::thread holder([&] {
        auto stall = MakeCommand(kStall, Kx::kCmdSynchronous, static_cast<uint32_t>(KxTest::kEventDeadline.count()));
        first = client.SendCommand(stall.Get());
    });
    // Once the end point has the command, the holder waits for its reply
    // with the lock held.
    EXPECT_TRUE(KxTest::WaitUntil("the end point to read the stalling command",
                                  [&] { return endPoint.StallsReceived() == 1; }));
    auto now = MakeCommand(kEcho, Kx::kCmdSynchronous, 0);
    EXPECT_EQ(client.SendCommand(now.Get()), Kx::EKX_FAILED_TIMEOUT);
    endPoint.Release();
    holder.join();
    EXPECT_EQ(first, Kx::KX_OK);
}

TEST(IPCClient, ACommandFromAnAwaitedNotificationIsRefusedWhileThePipeWaitsForAnAnswer)
{
    FakeEndPoint endPoint(u"callback");
    CallingBackClient client;
    ASSERT_EQ(client.Connect(u"callback"), Kx::KX_OK);
    ASSERT_EQ(client.SubscribeNotifications(), Kx::KX_OK);
    auto notice = [](uint8_t callMode) {
        auto n = MakeCommand(0x2000, callMode);
        EXPECT_EQ(n->SetDirection(Kx::kCmdNotification), Kx::KX_OK);
        return n;
    };

    // The pipe is free: the hook's command goes.
    EXPECT_EQ(endPoint.SendNotification(notice(Kx::kCmdSynchronous).Get()), Kx::KX_OK);
    EXPECT_EQ(client.Sent(), (std::vector<Kx::Result>{Kx::KX_OK}));

    // Another thread waits on the pipe for an answer: the hook's command is
    // refused unsent instead of waiting for it, and the notification is
    // answered.
    Kx::Result held = Kx::EKX_FAILED;
    std::thread holder([&] {
        auto stall = MakeCommand(kStall);
        held = client.SendCommand(stall.Get());
    });
    EXPECT_TRUE(KxTest::WaitUntil("the end point to read the stalling command",
                                  [&] { return endPoint.StallsReceived() == 1; }));
    EXPECT_EQ(endPoint.SendNotification(notice(Kx::kCmdSynchronous).Get()), Kx::KX_OK);
    EXPECT_EQ(client.Sent(), (std::vector<Kx::Result>{Kx::KX_OK, Kx::EKX_BUSY}));

    // Nobody waits on a one-way notification: its command waits for the
    // pipe and goes once the other thread has its answer.
    EXPECT_EQ(endPoint.SendNotification(notice(Kx::kCmdAsynchronous).Get()), Kx::KX_OK);
    endPoint.Release();
    holder.join();
    EXPECT_EQ(held, Kx::KX_OK);
    EXPECT_TRUE(KxTest::WaitUntil("the one-way notification's command", [&] { return client.Sent().size() == 3; }));
    EXPECT_EQ(client.Sent().back(), Kx::KX_OK);
    EXPECT_EQ(client.UnsubscribeNotifications(), Kx::KX_OK);
}
