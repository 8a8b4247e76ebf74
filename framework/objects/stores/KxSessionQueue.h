#pragma once
// IKxSessionQueue: the change set a container's commit works through, as a
// view of the session that holds it: the queued operations in order, the
// resources queued with them, and the receiver the commit reports to.
//
// The commit and the running of a child operation need these three and
// nothing else of the session's class; through this view they stay off the
// rest of it (its records, path table and walk), which only the stores that
// make and write sessions use. CKxStorageSession answers it.

#include "KxStorageSessionItf.h"

#include <memory>
#include <vector>

class CKxOperItem;
struct CKxOperItemEnd;
struct SessionResourceItem;

namespace Kx {
// An operation item of a session, freed into its session's blocks, and the
// session's list of them (CKxStorageSession::OperPtr and OperList).
using OperPtr = std::unique_ptr<CKxOperItem, CKxOperItemEnd>;
using OperList = std::vector<OperPtr>;
} // namespace Kx

class IKxSessionQueue {
public:
    virtual Kx::OperList& Operations() = 0;
    virtual std::vector<std::unique_ptr<SessionResourceItem>>& Resources() = 0;
    virtual void SetManagerNtf(IKxObjectManagerNtf* sink) = 0;

protected:
    ~IKxSessionQueue() = default;
};

namespace Kx {

// The queue of `session`, or null for none or a session that keeps none.
// Not counted: valid while the caller holds the session.
inline IKxSessionQueue* SessionQueueOf(IKxStorageSession* session)
{
    void* queue = nullptr;
    if (!session || Failed(session->QueryInterface(IID_IKxSessionQueue, &queue)))
        return nullptr;
    return static_cast<IKxSessionQueue*>(queue);
}

} // namespace Kx
