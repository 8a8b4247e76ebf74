/*
 * Carries commands from client objects to one engine session and hands the engine's notifications
 * back to the listener registered for their object handle. Outgoing calls build a command, send it
 * through the inherited IPC client and answer with the transport's failure or the reply's status.
 * Incoming notifications look up a slot under the map lock, then call the listener under the
 * slot's own lock. Removal and closing take the same two locks one after the other, never nested,
 * so a listener is not called once its removal has returned.
 */
#include "KxCmdPipe.h"

#include "KxClientParams.h"
#include "KxCommandSets.h"
#include "KxVariant.h"

using namespace Kx;

CKxCmdPipe::CKxCmdPipe(uint32_t sessionHandle) : m_sessionHandle(sessionHandle) {}

CKxCmdPipe::~CKxCmdPipe() { Close(); }

namespace {

// The transport's failure, else the reply's status.
Result Answer(Result sent, IKxCommand* command)
{
    // The transport's failure comes first because the record holds the engine's status only once a
    // reply has replaced it.
    return Failed(sent) ? sent : static_cast<Result>(command->GetStatus());
}

// A session command with the record default's bound (which tests shorten).
CKxPtr<CKxCommand> NewCommand(const Guid& set, uint32_t code)
{
    return Client::NewCommand(KxCmdId(set, code));
}

} // namespace

Result CKxCmdPipe::SendCommand(uint32_t handle, IKxCommand* command)
{
    return Guard([&]() -> Result {
        if (!command)
            return EKX_INVALID_PARAMETER;
        CheckResult(command->SetObjectHandle(handle));
        // Close reads this count to decide whether it must disconnect before it tries to
        // unsubscribe.
        ++m_sending;
        const Result sent = CKxIPCClientWin::SendCommand(command);
        --m_sending;
        return Answer(sent, command);
    });
}

Result CKxCmdPipe::OpenObject(Guid storageId, Guid objectId, uint32_t* handle)
{
    return Guard([&]() -> Result {
        if (!handle)
            return EKX_INVALID_PARAMETER;
        CKxPtr<CKxCommand> command = NewCommand(Cmd::kSetSessionObjects, Cmd::SessionObjects::kOpenObject);
        CKxVariant sid(storageId), oid(objectId);
        CheckResult(command->SetParam(Cmd::kParamStorageId, &sid));
        CheckResult(command->SetParam(Cmd::kParamObjectId, &oid));
        // Handle 0 addresses the session itself, as the object has no handle yet; the reply that
        // replaces the record carries the new one.
        CheckResult(SendCommand(0, command.Get()));
        *handle = command->GetObjectHandle();
        return KX_OK;
    });
}

Result CKxCmdPipe::ReleaseObject(uint32_t handle)
{
    return Guard([&]() -> Result {
        // The listener goes first, so no notification is routed to it while or after the engine
        // gives up the handle.
        IgnoreResult(RemoveListener(handle)); // always succeeds
        CKxPtr<CKxCommand> command = NewCommand(Cmd::kSetSessionObjects, Cmd::SessionObjects::kReleaseObject);
        return SendCommand(handle, command.Get());
    });
}

Result CKxCmdPipe::AddListener(uint32_t handle, IKxCmdPipeNtf* listener)
{
    return Guard([&]() -> Result {
        if (!listener)
            return EKX_INVALID_PARAMETER;
        {
            // Held across the subscription so that two first listeners on different threads
            // subscribe once. A failed subscription leaves the flag false, and the next
            // AddListener tries again.
            std::lock_guard<std::mutex> lock(m_subscribeLock);
            if (!m_subscribed) {
                CheckResult(SubscribeNotifications());
                m_subscribed = true;
            }
        }
        std::lock_guard<std::mutex> lock(m_mapLock);
        // A second listener for the same handle is not stored, yet the call still answers KX_OK.
        if (m_listeners.count(handle) == 0) {
            auto slot = std::make_shared<Slot>();
            slot->listener = listener;
            m_listeners.emplace(handle, std::move(slot));
        }
        return KX_OK;
    });
}

Result CKxCmdPipe::RemoveListener(uint32_t handle)
{
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard<std::mutex> lock(m_mapLock);
        const auto it = m_listeners.find(handle);
        if (it == m_listeners.end())
            return KX_OK;
        // The slot is moved out so that it outlives its map entry, and the map lock is dropped
        // before the wait below; a listener in progress may itself need the map.
        slot = std::move(it->second);
        m_listeners.erase(it);
    }
    // Waits for a call to the listener in progress (none follows).
    std::lock_guard<std::recursive_mutex> calling(slot->calling);
    // Stops a router that copied the slot before the erase but had not yet taken its calling lock.
    // The lock is recursive, so a listener can remove itself from inside its own notification.
    slot->removed = true;
    return KX_OK;
}

Result CKxCmdPipe::OnNotification(IKxCommand* notification)
{
    if (!notification)
        return EKX_INVALID_POINTER;
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard<std::mutex> lock(m_mapLock);
        const auto it = m_listeners.find(notification->GetObjectHandle());
        if (it == m_listeners.end())
            return KX_OK; // nobody listens: answered and dropped
        // The shared copy keeps the slot and its lock alive if RemoveListener erases the entry
        // now.
        slot = it->second;
    }
    std::lock_guard<std::recursive_mutex> calling(slot->calling);
    if (slot->removed)
        return KX_OK;
    return Guard([&] { return slot->listener->OnNotification(notification); });
}

size_t CKxCmdPipe::ListenerCount()
{
    std::lock_guard<std::mutex> lock(m_mapLock);
    return m_listeners.size();
}

Result CKxCmdPipe::EnableNotifications(uint32_t handle, Guid notificationInterface)
{
    return Guard([&]() -> Result {
        CKxPtr<CKxCommand> command = NewCommand(Cmd::kSetSessionObjects, Cmd::SessionObjects::kEnableNotifications);
        CKxVariant iid(notificationInterface);
        CheckResult(command->SetParam(Cmd::kParamInterfaceId, &iid));
        return SendCommand(handle, command.Get());
    });
}

Result CKxCmdPipe::DisableNotifications(uint32_t handle, Guid notificationInterface)
{
    return Guard([&]() -> Result {
        CKxPtr<CKxCommand> command = NewCommand(Cmd::kSetSessionObjects, Cmd::SessionObjects::kDisableNotifications);
        CKxVariant iid(notificationInterface);
        CheckResult(command->SetParam(Cmd::kParamInterfaceId, &iid));
        return SendCommand(handle, command.Get());
    });
}

Result CKxCmdPipe::GetSessionHandle(uint32_t* handle)
{
    if (!handle)
        return EKX_INVALID_PARAMETER;
    *handle = m_sessionHandle;
    return KX_OK;
}

Result CKxCmdPipe::ConnectSession(const std::u16string& name)
{
    m_endPointName = name;
    return Connect(name.c_str());
}

void CKxCmdPipe::Close()
{
    // A command in progress holds the pipe: the engine is not asked to let
    // go of the notification pipe behind it (that would wait as long as the
    // command does); it lets go as it closes the session.
    if (m_sending != 0)
        Drop();
    {
        std::lock_guard<std::mutex> lock(m_subscribeLock);
        if (m_subscribed) {
            // The session is closing: what the engine answers changes nothing.
            IgnoreResult(UnsubscribeNotifications());
            m_subscribed = false;
        }
    }
    Drop();
    std::map<uint32_t, std::shared_ptr<Slot>> gone;
    {
        std::lock_guard<std::mutex> lock(m_mapLock);
        // Emptying the map in one step lets the loop below wait on each slot without holding the
        // map lock.
        gone.swap(m_listeners);
    }
    for (auto& [handle, slot] : gone) {
        std::lock_guard<std::recursive_mutex> calling(slot->calling);
        slot->removed = true;
    }
}

void CKxCmdPipe::Drop()
{
    IgnoreResult(Disconnect()); // always succeeds
}
