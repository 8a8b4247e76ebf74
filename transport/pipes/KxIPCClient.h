#pragma once
// The client side of one engine end point: a command pipe on which the
// client sends command records and reads their replies, and, on request, a
// notification pipe whose server end the client holds and on which the
// engine calls back.
//
// A send reports the transport's result only: the engine's answer to a
// synchronous command travels inside the reply record (its status), which
// replaces the sent record. A one-way command is written and not answered.
//
// A connection to an end point is taken at once (KxLocalSocket.h); one
// that holds as many connections as it serves refuses it, and the send
// answers Kx::EKX_BUSY. The wait for an answer is the command's own time-out,
// and a command given up on is not run by the engine once it sees the
// connection closed.

#include "KxCommandSets.h"
#include "KxPipe.h"
#include "KxPipeCommand.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class CKxIPCClient {
public:
    virtual Kx::Result Connect(const char16_t* endPointId) = 0;
    virtual Kx::Result Disconnect() = 0;
    virtual Kx::Result SendCommand(IKxCommand* command) = 0;
    virtual Kx::Result SubscribeNotifications() = 0;
    virtual Kx::Result UnsubscribeNotifications() = 0;
    virtual Kx::Result OnNotification(IKxCommand* notification) = 0;
    virtual ~CKxIPCClient() = default;
};

namespace Kx {
// How long Connect lets WaitForPipe look for the end point, and how long a
// stop waits for the notification thread in the original design (here the
// thread is always joined; it is never abandoned or killed).
inline constexpr uint32_t kPipeWaitMs = 10000;
} // namespace Kx

class CKxIPCClientWin : public CKxIPCClient {
public:
    CKxIPCClientWin() = default;
    ~CKxIPCClientWin() override;
    CKxIPCClientWin(const CKxIPCClientWin&) = delete;
    CKxIPCClientWin& operator=(const CKxIPCClientWin&) = delete;

    // Connects to the command pipe of end point `endPointId`: an end point
    // that does not exist gives Kx::EKX_FAILED_TIMEOUT at once; otherwise the
    // pipe's Open result (Kx::EKX_BUSY, Kx::EKX_CONNECTION_TO_SERVER_FAILED).
    Kx::Result Connect(const char16_t* endPointId) override;
    // Breaks off a send in progress on another thread (it returns
    // Kx::EKX_CANCELLED), closes both pipes and stops the notification thread.
    // The client may Connect again. Always Kx::KX_OK.
    Kx::Result Disconnect() override;
    // Whether the command pipe is connected and its connection still
    // stands (a command given up on ends it, and so does the end point).
    // A command under way holds the client lock and may end the connection
    // meanwhile: it is answered "connected" then, and the command's own
    // result tells its caller what became of it.
    bool CommandPipeConnected() const
    {
        std::unique_lock<std::recursive_timed_mutex> held(m_lock, std::try_to_lock);
        return !held.owns_lock() || m_cmdPipe.StillConnected();
    }
    // Sends `command` and, for a synchronous one, reads the reply into the
    // same record. Kx::EKX_BUSY when the end point refused the connection. The command's time-out bounds the wait for the client
    // lock (0: no wait, 0xFFFFFFFF: none) and, when not 0, becomes the
    // pipe's read and write time-out. Sent from this client's notification
    // thread while it handles a notification the engine waits on, and while
    // another thread uses the pipe, it is refused at once with Kx::EKX_BUSY
    // and nothing is sent (that thread may be waiting for an answer held up
    // by the very notification being handled).
    Kx::Result SendCommand(IKxCommand* command) override;
    // Creates the notification pipe, starts the notification thread and asks
    // the engine to connect. A failure (of the transport or the engine's
    // answer) leaves no pipe and no thread behind. Kx::EKX_NOT_INITIALIZED
    // before Connect, Kx::EKX_ALREADY_EXIST while subscribed (until Unsubscribe
    // or Disconnect); neither touches the subscription there is.
    Kx::Result SubscribeNotifications() override;
    // Asks the engine to let go, then closes the notification pipe and stops
    // the thread whatever the answer; returns the send's result.
    Kx::Result UnsubscribeNotifications() override;
    // Called on the notification thread for each notification; the result
    // is the answer's status. The base answers Kx::KX_OK.
    Kx::Result OnNotification(IKxCommand* notification) override;

protected:
    // Body of the notification thread; ends with the failure that ended it.
    virtual Kx::Result ThreadProc();

    const std::u16string& CommandPipeName() const { return m_cmdPipeName; }
    const std::u16string& NotificationPipeName() const { return m_ntfPipeName; }

private:
    Kx::Result SendControl(const Kx::KxCmdId& key, int32_t* status);
    void StopNotifications();

    CKxPipe m_cmdPipe;
    std::u16string m_cmdPipeName;
    CKxServerPipe m_ntfPipe;
    std::u16string m_ntfPipeName;
    mutable std::recursive_timed_mutex m_lock;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_subscribed{false};
};
