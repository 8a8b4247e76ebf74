#pragma once
// The engine side of one pipe pair: the server end of a command pipe, read
// on a listener thread of its own, and the client end of the matching
// notification pipe, through which the engine calls the client back.
//
// The listener reads one command record at a time, lets HandleCommand
// answer it and, for a synchronous record, writes the same record back as
// the reply (direction 2, the handler's result as its status). The two
// engine-control codes that attach and detach the notification pipe are
// answered here, for every end point.
//
// Only a peer of our own uid is ever accepted (the pipes' peer check): a
// connection of another user is dropped before a byte of it is read.
//
// A session end point serves its one client and ends when that client goes;
// the control end point (keep listening) waits for the next client instead.
// Close, from any thread, breaks off whatever the listener waits for and
// joins it; nothing is freed while the listener still runs. Every concrete
// end point closes itself in its own destructor, so that the listener never
// calls into a half-destroyed object.

#include "CKxThreadWin.h"
#include "KxIPCClient.h"
#include "KxPipe.h"

#include <atomic>
#include <mutex>
#include <string>

class CKxIPCServer {
public:
    virtual Kx::Result Open(const char16_t* id, bool keepListening) = 0;
    virtual Kx::Result Close() = 0;
    virtual Kx::Result SendNotification(IKxCommand* notification) = 0;
    virtual Kx::Result SetKeepListening(bool keepListening) = 0;
    virtual Kx::Result SetListenTimeout(uint32_t ms) = 0;
    // Answers one command; the result becomes the reply's status.
    virtual Kx::Result HandleCommand(IKxCommand* command) = 0;
    virtual Kx::Result OnListenEnd() { return Kx::KX_OK; }
    virtual Kx::Result OnListenTimeout() { return Kx::KX_OK; }
    virtual ~CKxIPCServer() = default;
};

class CKxIPCServerWin : public CKxIPCServer, public CKxThreadWin {
public:
    CKxIPCServerWin() = default;
    // Closes the end point and waits for its listener, however long it takes.
    ~CKxIPCServerWin() override;
    CKxIPCServerWin(const CKxIPCServerWin&) = delete;
    CKxIPCServerWin& operator=(const CKxIPCServerWin&) = delete;

    // Creates "Cmd_<id>" and starts the listener. The socket queues clients
    // from the moment it exists, so the id may be made known at once.
    // EKX_INVALID_HANDLE when the pipe cannot be created (a live end point of
    // that id), EKX_BUSY when this end point is already open.
    Kx::Result Open(const char16_t* id, bool keepListening) override;
    // Breaks off the listener and joins it (up to kStopWaitMs, then the
    // pipes stay with the listener until the destructor), closes both pipes.
    Kx::Result Close() override;
    // Writes a notification on the notification pipe; a synchronous one
    // waits for the client's answer, whose status is returned.
    // EKX_INVALID_HANDLE when no client subscribed.
    Kx::Result SendNotification(IKxCommand* notification) override;
    Kx::Result SetKeepListening(bool keepListening) override;
    Kx::Result SetListenTimeout(uint32_t ms) override;

    // The listener loop (the thread's body).
    Kx::Result ThreadProc(uint32_t threadId, uintptr_t argument) override;

    static constexpr uint32_t kStopWaitMs = 10000;

protected:
    const std::u16string& CommandPipeName() const { return m_cmdPipeName; }

private:
    Kx::Result ConnectNotificationPipe();
    Kx::Result DisconnectNotificationPipe();
    // Joins the listener: true once it has ended.
    bool StopListener(uint32_t timeoutMs);

    CKxServerPipe m_cmdPipe;
    std::u16string m_cmdPipeName;
    CKxPipe m_ntfPipe;
    std::u16string m_ntfPipeName;
    std::atomic<bool> m_keepListening{false};
    std::atomic<bool> m_closing{false};
    bool m_listening = false; // a listener was started and not yet joined
    // Guards the notification pipe: one notification (and its answer) at a time.
    std::recursive_timed_mutex m_lock;
    std::atomic<uint32_t> m_listenTimeout{Kx::kInfinite};
};

// An end point with a fresh id of its own: a session's command pipe.
class CKxCmdEndPoint : public CKxIPCServerWin {
public:
    // The id is a fresh UUID in its 36-character form without braces.
    CKxCmdEndPoint();
    ~CKxCmdEndPoint() override { Close(); }

    Kx::Result Start() { return Open(m_pipeId.c_str(), false); }
    Kx::Result Stop() { return Close(); }
    Kx::Result GetPipeId(std::u16string* out) const;
    Kx::Result SetPipeId(const char16_t* id);
    const std::u16string& PipeId() const { return m_pipeId; }
    // True until the listener loop has ended (the client went away).
    bool IsRunning() const { return m_running; }

    Kx::Result OnListenEnd() override;

private:
    std::u16string m_pipeId;
    std::atomic<bool> m_running{true};
};
