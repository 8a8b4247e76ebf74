#include "KxIPCServer.h"

#include "KxCommandSets.h"

#include <QUuid>

using namespace Kx;

namespace {

// How long the listener waits for the client's notification pipe to exist.
constexpr uint32_t kNotificationPipeWaitMs = 10000;

} // namespace

CKxIPCServerWin::~CKxIPCServerWin()
{
    Close();
    // A listener that outlived Close still uses the pipes, which die with
    // this object: wait for it, breaking off its waits again and again.
    while (!StopListener(1000)) {
    }
}

Result CKxIPCServerWin::Open(const char16_t* id, bool keepListening)
{
    return Guard([&]() -> Result {
        if (!id)
            return EKX_INVALID_POINTER;
        if (m_listening)
            return EKX_BUSY;
        m_keepListening = keepListening;
        m_cmdPipeName = u"Cmd_";
        m_cmdPipeName += id;
        m_ntfPipeName = u"Ntf_";
        m_ntfPipeName += id;
        CheckResult(m_cmdPipe.Create(m_cmdPipeName.c_str()));
        m_closing = false;
        const Result r = Start(nullptr, 0);
        if (Failed(r)) {
            m_cmdPipe.Close();
            return r;
        }
        m_listening = true;
        return KX_OK;
    });
}

bool CKxIPCServerWin::StopListener(uint32_t timeoutMs)
{
    // The flag before the cancel: a listener that consumed the cancel while
    // it was answering finds the flag before it waits again.
    m_closing = true;
    m_cmdPipe.Abort();
    return Stop(timeoutMs) != EKX_FAILED_TIMEOUT;
}

Result CKxIPCServerWin::Close()
{
    return Guard([&]() -> Result {
        if (!StopListener(kStopWaitMs))
            return EKX_FAILED_TIMEOUT; // the pipes stay with the listener
        m_listening = false;
        {
            std::lock_guard<std::recursive_timed_mutex> hold(m_lock);
            m_ntfPipe.Close();
        }
        m_cmdPipe.Disconnect();
        m_cmdPipe.Close();
        return KX_OK;
    });
}

Result CKxIPCServerWin::SendNotification(IKxCommand* notification)
{
    return Guard([&]() -> Result {
        if (!notification)
            return EKX_INVALID_POINTER;
        const uint32_t timeout = notification->GetTimeout();
        bool locked;
        if (timeout == kInfinite)
            locked = (m_lock.lock(), true);
        else
            locked = m_lock.try_lock_for(std::chrono::milliseconds(timeout));
        if (!locked)
            return EKX_FAILED_TIMEOUT;
        std::unique_lock<std::recursive_timed_mutex> hold(m_lock, std::adopt_lock);
        if (!m_ntfPipe.IsConnected())
            return EKX_INVALID_HANDLE;
        if (timeout != 0)
            m_ntfPipe.SetTimeouts(timeout, timeout);
        CheckResult(WriteCommand(&m_ntfPipe, notification));
        if (notification->GetCallMode() != kCmdSynchronous)
            return KX_OK;
        CheckResult(ReadCommand(&m_ntfPipe, notification));
        return static_cast<Result>(notification->GetStatus());
    });
}

Result CKxIPCServerWin::SetKeepListening(bool keepListening)
{
    m_keepListening = keepListening;
    return KX_OK;
}

Result CKxIPCServerWin::SetListenTimeout(uint32_t ms)
{
    m_listenTimeout = ms;
    return KX_OK;
}

Result CKxIPCServerWin::ConnectNotificationPipe()
{
    if (Failed(WaitForPipe(m_ntfPipeName.c_str(), kNotificationPipeWaitMs)))
        return EKX_FAILED_TIMEOUT;
    std::lock_guard<std::recursive_timed_mutex> hold(m_lock);
    // A second connect replaces the first connection.
    m_ntfPipe.Close();
    return m_ntfPipe.Open(m_ntfPipeName.c_str());
}

Result CKxIPCServerWin::DisconnectNotificationPipe()
{
    // Breaks off a notification that waits for its answer, then waits for
    // it to let go of the pipe.
    m_ntfPipe.Abort();
    std::lock_guard<std::recursive_timed_mutex> hold(m_lock);
    m_ntfPipe.Close();
    return KX_OK;
}

Result CKxIPCServerWin::ThreadProc(uint32_t, uintptr_t)
{
    Result r = Guard([&]() -> Result {
        CKxPtr<CKxCommand> record;
        record.Attach(new CKxCommand());
        Result last = m_cmdPipe.Listen(kInfinite);
        while (Succeeded(last) && !m_closing) {
            last = ReadCommand(&m_cmdPipe, record.Get());
            if (m_closing)
                break;
            if (Succeeded(last)) {
                KxCmdId key;
                record->GetCommandId(&key);
                Result result;
                if (key == Cmd::kConnectNotification)
                    result = Guard([&] { return ConnectNotificationPipe(); });
                else if (key == Cmd::kDisconnectNotification)
                    result = Guard([&] { return DisconnectNotificationPipe(); });
                else
                    result = Guard([&] { return HandleCommand(record.Get()); });
                if (record->GetCallMode() == kCmdSynchronous) {
                    record->SetDirection(kCmdReply);
                    record->SetStatus(result);
                    WriteCommand(&m_cmdPipe, record.Get()); // a lost reply shows as the next read's failure
                }
                record->Reset();
                continue;
            }
            // The client went away (or sent something unreadable).
            if (!m_keepListening)
                break;
            for (;;) {
                m_cmdPipe.Disconnect();
                if (m_closing)
                    break;
                last = m_cmdPipe.Listen(m_listenTimeout);
                if (last != EKX_FAILED_TIMEOUT)
                    break;
                const Result answer = Guard([&] { return OnListenTimeout(); });
                if (!m_keepListening || Failed(answer))
                    break;
            }
        }
        return last;
    });
    Guard([&] { return OnListenEnd(); });
    return r;
}

CKxCmdEndPoint::CKxCmdEndPoint()
{
    m_pipeId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdU16String();
}

Result CKxCmdEndPoint::GetPipeId(std::u16string* out) const
{
    if (!out)
        return EKX_INVALID_POINTER;
    return Guard([&] {
        *out = m_pipeId;
        return KX_OK;
    });
}

Result CKxCmdEndPoint::SetPipeId(const char16_t* id)
{
    if (!id)
        return EKX_INVALID_POINTER;
    return Guard([&] {
        m_pipeId = id;
        return KX_OK;
    });
}

Result CKxCmdEndPoint::OnListenEnd()
{
    m_running = false;
    return KX_OK;
}
