#pragma once
// CKxCmdPipe: the client end of one engine session. It carries every
// command of the client-side objects of that session (one at a time, under
// the IPC client's lock), keeps the engine-side object handles they open, and
// routes each notification the engine sends to the object that listens for
// its object handle.
//
// The listener map is used by the callers' threads and by the notification
// thread at once; it is guarded, and each entry carries a lock of its own
// that routing holds while it calls the listener, so that RemoveListener
// returns only once no call to that listener is in progress. (A reference
// taken by the router could be the one that revives an object whose count
// already reached zero, and destroy it a second time.)

#include "KxClientItf.h"
#include "KxIPCClient.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

// Identity: IKxUnknown and IKxCmdPipe on one atomic count; the last release
// deletes the pipe.
class CKxCmdPipe : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IKxCmdPipe>, public CKxIPCClientWin {
public:
    // sessionHandle: the owner thread's id; 0 for the shared session.
    explicit CKxCmdPipe(uint32_t sessionHandle = 0);
    ~CKxCmdPipe() override;

    Kx::Result OpenObject(Kx::Guid storageId, Kx::Guid objectId, uint32_t* handle) override;
    Kx::Result ReleaseObject(uint32_t handle) override;
    Kx::Result AddListener(uint32_t handle, IKxCmdPipeNtf* listener) override;
    Kx::Result RemoveListener(uint32_t handle) override;
    Kx::Result EnableNotifications(uint32_t handle, Kx::Guid notificationInterface) override;
    Kx::Result DisableNotifications(uint32_t handle, Kx::Guid notificationInterface) override;
    Kx::Result SendCommand(uint32_t handle, IKxCommand* command) override;
    Kx::Result GetSessionHandle(uint32_t* handle) override;

    // Connects to the session end point `name` and keeps the name.
    Kx::Result ConnectSession(const std::u16string& name);
    const std::u16string& EndPointName() const { return m_endPointName; }
    // Stops notifications, disconnects and empties the listener map; the
    // pipe stays usable as a disconnected one (its sends fail). A command
    // that waits for its answer meanwhile, on any thread, is broken off at
    // once (Kx::EKX_CANCELLED): the session is going, and its engine may be
    // one that no longer answers.
    void Close();
    // Disconnects only (the shared session dropped without a close command).
    void Drop();

    // The number of handles with a listener (tests).
    size_t ListenerCount();

    // The engine process the session lives in (0: not known).
    void SetEnginePid(uint32_t pid) { m_enginePid = pid; }
    uint32_t EnginePid() const { return m_enginePid; }

    // Routing, on the notification thread.
    Kx::Result OnNotification(IKxCommand* notification) override;

private:
    // One listener and the lock a call to it holds.
    struct Slot {
        IKxCmdPipeNtf* listener = nullptr;
        std::recursive_mutex calling;
        bool removed = false;
    };
    using CKxIPCClientWin::SendCommand;

    const uint32_t m_sessionHandle;
    std::u16string m_endPointName;
    std::mutex m_mapLock;
    std::map<uint32_t, std::shared_ptr<Slot>> m_listeners;
    std::mutex m_subscribeLock;
    bool m_subscribed = false;
    // Commands of this session waiting for their answers now.
    std::atomic<uint32_t> m_sending{0};
    uint32_t m_enginePid = 0;
};
