#include "KxIPCClient.h"

#include <chrono>

using namespace Kx;

namespace {
// The client whose notification thread this is, while it handles a
// notification the engine waits on (null otherwise and on every other thread).
thread_local const CKxIPCClientWin* tAnsweringFor = nullptr;
} // namespace

CKxIPCClientWin::~CKxIPCClientWin()
{
    IgnoreResult(Disconnect()); // always succeeds
}

Result CKxIPCClientWin::Connect(const char16_t* endPointId)
{
    return Guard([&]() -> Result {
        if (!endPointId)
            return Kx::EKX_INVALID_POINTER;
        m_cmdPipeName = u"Cmd_";
        m_cmdPipeName += endPointId;
        m_ntfPipeName = u"Ntf_";
        m_ntfPipeName += endPointId;
        if (Failed(WaitForPipe(m_cmdPipeName.c_str(), kPipeWaitMs)))
            return Kx::EKX_FAILED_TIMEOUT;
        return m_cmdPipe.Open(m_cmdPipeName.c_str());
    });
}

void CKxIPCClientWin::StopNotifications()
{
    // The flag covers a cancel that the thread consumed while answering: it
    // looks at the flag before its next read.
    m_stopping = true;
    IgnoreResult(m_ntfPipe.Abort()); // always succeeds
    if (m_thread.joinable())
        m_thread.join();
    IgnoreResult(m_ntfPipe.Disconnect()); // always succeeds
    IgnoreResult(m_ntfPipe.Close());      // always succeeds
    m_subscribed = false;
}

Result CKxIPCClientWin::Disconnect()
{
    return Guard([&]() -> Result {
        StopNotifications();
        // A send in progress on another thread still uses the command pipe:
        // cancel it and close the pipe only once it has let go of the lock.
        for (;;) {
            IgnoreResult(m_cmdPipe.Abort()); // always succeeds
            if (m_lock.try_lock_for(std::chrono::milliseconds(50)))
                break;
        }
        IgnoreResult(m_cmdPipe.Close()); // always succeeds
        m_lock.unlock();
        return Kx::KX_OK;
    });
}

Result CKxIPCClientWin::SendCommand(IKxCommand* command)
{
    return Guard([&]() -> Result {
        if (!command)
            return Kx::EKX_INVALID_POINTER;
        const uint32_t timeout = command->GetTimeout();
        bool locked;
        // A command sent while this client's notification thread handles a
        // notification the engine waits on must not wait for the pipe: the
        // thread holding it may be waiting for an answer that the engine
        // gives only once this notification is answered, and both would stand
        // still until the command's time-out. It is refused at once, unsent,
        // while the pipe is in use.
        if (tAnsweringFor == this)
            locked = m_lock.try_lock();
        else if (timeout == 0)
            locked = m_lock.try_lock();
        else if (timeout == Platform::kWaitForever)
            locked = (m_lock.lock(), true);
        else
            locked = m_lock.try_lock_for(std::chrono::milliseconds(timeout));
        if (!locked)
            return tAnsweringFor == this ? Kx::EKX_BUSY : Kx::EKX_FAILED_TIMEOUT;
        std::unique_lock<std::recursive_timed_mutex> hold(m_lock, std::adopt_lock);

        return ExchangeCommand(&m_cmdPipe, command);
    });
}

Result CKxIPCClientWin::SendControl(const KxCmdId& key, int32_t* status)
{
    CKxPtr<CKxCommand> command;
    command.Attach(new CKxCommand(key));
    const Result r = SendCommand(command.Get());
    *status = command->GetStatus();
    return r;
}

Result CKxIPCClientWin::SubscribeNotifications()
{
    return Guard([&]() -> Result {
        if (!m_cmdPipe.IsConnected())
            return Kx::EKX_NOT_INITIALIZED;
        // One subscription at a time: a second one must not touch the
        // first one's pipe or thread.
        bool expected = false;
        if (!m_subscribed.compare_exchange_strong(expected, true))
            return Kx::EKX_ALREADY_EXIST;
        Result r = m_ntfPipe.Create(m_ntfPipeName.c_str());
        if (Succeeded(r)) {
            m_stopping = false;
            // The end point's socket already queues the engine's connection,
            // so the thread need not be listening before the request goes.
            // How the thread ended matters to nobody: a subscription that
            // ended shows in the notifications that stop coming.
            m_thread = std::thread([this] { IgnoreResult(ThreadProc()); });
            int32_t status = 0;
            r = SendControl(Cmd::kConnectNotification, &status);
            // An engine that could not connect answers with a failure; no
            // notification would ever arrive.
            if (Succeeded(r) && Failed(static_cast<Result>(status)))
                r = static_cast<Result>(status);
        }
        if (Failed(r))
            StopNotifications();
        return r;
    });
}

Result CKxIPCClientWin::UnsubscribeNotifications()
{
    return Guard([&]() -> Result {
        // The engine lets go whatever it answers; only the transport's result
        // tells the caller anything.
        int32_t status = 0;
        const Result r = SendControl(Cmd::kDisconnectNotification, &status);
        StopNotifications();
        return r;
    });
}

Result CKxIPCClientWin::OnNotification(IKxCommand*)
{
    return Kx::KX_OK;
}

Result CKxIPCClientWin::ThreadProc()
{
    return Guard([&]() -> Result {
        Result r = m_ntfPipe.Listen(Platform::kWaitForever);
        if (Failed(r))
            return r;
        CKxPtr<CKxCommand> record;
        record.Attach(new CKxCommand(KxCmdId()));
        while (!m_stopping) {
            r = ReadCommand(&m_ntfPipe, record.Get());
            if (Failed(r))
                return r;
            const bool awaited = record->GetCallMode() == kCmdSynchronous;
            tAnsweringFor = awaited ? this : nullptr;
            const Result answer = Guard([&] { return OnNotification(record.Get()); });
            tAnsweringFor = nullptr;
            if (awaited) {
                CheckResult(record->SetDirection(kCmdReply));
                CheckResult(record->SetStatus(answer));
                // A lost answer has closed the pipe: the next read ends the thread.
                IgnoreResult(WriteCommand(&m_ntfPipe, record.Get()));
            }
            CheckResult(record->Reset());
        }
        return Kx::EKX_CANCELLED;
    });
}
