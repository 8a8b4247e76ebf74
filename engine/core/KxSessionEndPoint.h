#pragma once
// One client connection of the engine: a command end point on a fresh id,
// made by the open-session command and ended by close-session, a reset or
// the engine's stop.
//
// The session keeps the objects its client opened under handles of its own
// (1 upward, never reused), answers the session-object set itself and
// passes any other command to the object its header names. The handlers of
// the context sets come with their own parts; until then they answer
// Kx::EKX_NOT_SUPPORTED.
//
// The tables are touched only by the listener thread, one command at a
// time, and by Stop, which stops that listener first.

#include "KxIPCServer.h"

#include "KxSessionNotifier.h"

#include <map>
#include <vector>

class CKxEngine;
class IKxObject;

class CKxSessionEndPoint : public CKxCmdEndPoint {
public:
    explicit CKxSessionEndPoint(CKxEngine* engine) : m_engine(engine) {}
    ~CKxSessionEndPoint() override;

    Kx::Result HandleCommand(IKxCommand* command) override;
    // Ends the session: the listener is stopped first, so that no command
    // of this session is in progress while what it holds is let go.
    Kx::Result Stop();

    CKxEngine* Engine() const { return m_engine; }
    // The number of open handles (for tests; listener stopped or idle).
    size_t HandleCount() const { return m_handles.size(); }

private:
    Kx::Result OpenObject(IKxCommand* command);
    Kx::Result ReleaseObject(IKxCommand* command);
    Kx::Result ReadObjectRecord(IKxCommand* command);
    Kx::Result EnableNotifications(IKxCommand* command);
    Kx::Result DisableNotifications(IKxCommand* command);
    Kx::Result ObjectCommand(IKxCommand* command, const Kx::KxCmdId& key);
    // The object under the command's handle (no reference), or null.
    IKxObject* Lookup(IKxCommand* command);
    // A notifier for the client object under handle, tracked so that the
    // session unlinks it when it ends, whoever else still holds it.
    CKxPtr<CKxSessionNotifier> MakeNotifier(uint32_t handle, const Kx::Guid& iid);
    void ReleaseAll();

    CKxEngine* m_engine;
    std::map<uint32_t, CKxPtr<IKxObject>> m_handles;
    uint32_t m_nextHandle = 1;
    std::vector<CKxPtr<CKxSessionNotifier>> m_registrations; // enabled notifications, in order
    std::vector<CKxPtr<CKxSessionNotifier>> m_notifiers;     // every notifier made
};
