#pragma once
// CKxSessionNotifier: the receiver a session hands to an engine object on its
// client's behalf. Each callback becomes a notification command addressed to
// the client object's handle and goes out on the session's notification
// pipe; the synchronous ones return the client's answer, so that a client
// can cancel the work that reports.
//
// Callbacks come on any engine thread, also after the session has ended:
// the session unlinks every notifier it made when it lets go of what it
// holds, and an unlinked notifier answers Kx::EKX_INVALID_POINTER and sends
// nothing. Unlinking waits for a send in progress, so the session is never
// used after it is gone.

#include "KxObjectNtf.h"
#include "KxResStreamInt.h"

#include <atomic>
#include <shared_mutex>

class CKxIPCServer;

// Identity: IKxUnknown (the first interface) and the five notification
// interfaces on one atomic count; the last release deletes the notifier.
class CKxSessionNotifier : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IKxObjectEnumeratorNtf, IKxObjectManagerNtf,
                                              IKxObjectNotify, IKxCommandNotify, IKxTransferNotify> {
public:
    // session: the end point whose notification pipe carries the
    // notifications (not counted); handle: the client object they are for.
    CKxSessionNotifier(CKxIPCServer* session, uint32_t handle, const Kx::Guid& iid);

    // The notifier as IKxUnknown (its first interface).
    IKxUnknown* Unknown() { return static_cast<IKxObjectEnumeratorNtf*>(this); }
    uint32_t Handle() const { return m_handle; }
    const Kx::Guid& InterfaceId() const { return m_iid; }
    // Lets go of the session; waits for a notification being sent.
    void Unlink();

    // IKxObjectEnumeratorNtf
    Kx::Result OnEnumProgress(uint32_t count) override;
    Kx::Result OnEnumResult(IKxObject* object) override;
    // IKxObjectManagerNtf
    Kx::Result OnCommitAdded(int32_t result, IKxObject* object) override;
    Kx::Result OnCommitUpdated(int32_t result, IKxObject* object) override;
    Kx::Result OnCommitDeleted(int32_t result, IKxObject* object) override;
    Kx::Result OnCommitRecovered(int32_t result, IKxObject* object) override;
    Kx::Result OnCommitCopied(int32_t result, Kx::Guid sourceId, Kx::Guid newId) override;
    Kx::Result OnCommitMoved(int32_t result, Kx::Guid sourceId, Kx::Guid newId) override;
    Kx::Result OnCommitItemProgress(uint32_t kind, uint32_t value, IKxString* name) override;
    // IKxObjectNotify
    Kx::Result OnObjectAdded(IKxObject* object) override;
    Kx::Result OnObjectUpdated(IKxObject* object) override;
    Kx::Result OnObjectDeleted(IKxObject* object) override;
    // IKxCommandNotify: the client's answer parameters come back in parameters.
    Kx::Result OnCommand(Kx::KxCmdId key, IKxParamList* parameters) override;
    // IKxTransferNotify
    Kx::Result OnDataTransferred(uint32_t kind, uint32_t percent, uint64_t total, uint64_t done) override;

private:
    ~CKxSessionNotifier() override = default;

    // A notification with its header filled (status, call mode).
    CKxPtr<CKxCommand> Make(const Kx::KxCmdId& key, uint8_t callMode, int32_t status = 0);
    Kx::Result Send(CKxCommand* notification);
    // Adds the object's record (class, object id, the object) when given.
    static Kx::Result AddRecord(CKxCommand* notification, IKxObject* object);
    Kx::Result Commit(uint32_t code, int32_t result, IKxObject* object);
    Kx::Result CommitIds(uint32_t code, int32_t result, const Kx::Guid& sourceId, const Kx::Guid& newId);
    Kx::Result ObjectChange(uint32_t code, IKxObject* object);

    std::shared_mutex m_linkLock;
    // Null once unlinked. Callbacks look at it without the link lock to answer
    // early; the send itself holds the lock, so the session cannot go mid-send.
    std::atomic<CKxIPCServer*> m_session;
    const uint32_t m_handle;
    const Kx::Guid m_iid;
};
