#pragma once
// CKxEnumObjectT<Base>: an engine object with children that clients list.
//
// EnumObjectsBegin opens a storage session on the object's store; when the
// store knows no child yet, or the caller asks for a refresh, the object's
// LoadChildren fills the session from the real source, the store drops the
// children not seen again and applies the session, and the results are
// reported to the caller's receiver. The Next family then hands out the
// results one by one (loaded lazily), and EnumObjectsEnd closes the session.
//
// The enumeration lock serialises the loading of one object's children
// (300000 ms); Begin calls served from a store that knows children do not take it.

#include "CKxWaitObjectWin.h"
#include "IKxStorageRecords.h"
#include "KxEngineObject.h"
#include "KxEnumeratorItf.h"
#include "KxObjectImpl.h"
#include "KxObjectNtf.h"
#include "KxStorageSessionItf.h"

#include <atomic>

class IKxObjectStorage;

namespace Kx {
inline constexpr uint32_t kEnumLoadLockTimeoutMs = 300000;
inline constexpr uint32_t kEnumUninitializeWaitMs = 10000;
// The most results one EnumObjectsNextN hands out.
inline constexpr uint32_t kEnumMaxBatch = 1024;
} // namespace Kx

// One enumeration in progress: made by Begin, deleted by End.
class CKxEnumContext {
public:
    CKxEnumContext() = default;
    virtual ~CKxEnumContext() = default;
    CKxEnumContext(const CKxEnumContext&) = delete;
    CKxEnumContext& operator=(const CKxEnumContext&) = delete;

    CKxPtr<IKxStorageSession> session;
    CKxPtr<IKxPropIdList> properties;
    uint32_t position = 0;
    uint32_t options = 0;
    // The records read ahead of the batch that begins at aheadAt (see
    // EnumObjectsReadAhead): one batch at most, used by the next batch read
    // or let go by it.
    std::unique_ptr<IKxStorageRecords::RecordsAhead> ahead;
    uint32_t aheadAt = 0;
};

template <class Base>
class CKxEnumObjectT : public Base, public CKxInterface<IKxObjectEnumerator> {
public:
    KX_FORWARD_IDENTITY()
    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override = 0;
    uint32_t InnerAddRef() override = 0;
    uint32_t InnerRelease() override = 0;

    // IKxObject
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;

    // IKxObjectEnumerator
    Kx::Result GetObject(Kx::Guid id, IKxObject** out) override;
    Kx::Result EnumObjectsBegin(uint32_t options, IKxObjectEnumeratorNtf* receiver, IKxParamList* params,
                                CKxEnumContext** ctx) override;
    Kx::Result GetCount(CKxEnumContext* ctx, uint32_t* out) override;
    Kx::Result GetObjectIds(CKxEnumContext* ctx, IKxGuidList** out) override;
    Kx::Result GetPosition(CKxEnumContext* ctx, uint32_t* out) override;
    Kx::Result SetPosition(CKxEnumContext* ctx, uint32_t position) override;
    Kx::Result EnumObjectsNext(CKxEnumContext* ctx, IKxObject** out) override;
    Kx::Result EnumObjectsNextAt(CKxEnumContext* ctx, uint32_t index, IKxObject** out) override;
    Kx::Result EnumObjectsNextN(CKxEnumContext* ctx, uint32_t count, IKxObjectList** out) override;
    Kx::Result EnumObjectsNextEach(CKxEnumContext* ctx, uint32_t count, IKxEnumEach* each) override;
    Kx::Result EnumObjectsReadAhead(CKxEnumContext* ctx, uint32_t count) override;
    Kx::Result EnumObjectsReset(CKxEnumContext* ctx) override;
    Kx::Result EnumObjectsEnd(CKxEnumContext* ctx) override;

    // Hooks: the object puts its current children into the session.
    virtual Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) = 0;
    virtual Kx::Result ProcessChild(Kx::Guid id, IKxObject* child, IKxStorageSession* session);
    virtual Kx::Result OnEnumObjectsEnd(IKxStorageSession* session, uint32_t options);

    bool IsClosed() const { return m_closed.load(); }

protected:
    CKxEnumObjectT() = default;
    ~CKxEnumObjectT() override;

    // The object's sub-objects and IKxObjectEnumerator, each answer counted:
    // what CKxObjectImplT answers for an enumerable kind.
    Kx::Result AnswerInterface(Kx::Guid iid, void** out)
    {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        void* found = Kx::ObjectInterfaceOf<IKxObjectEnumerator>(this, iid);
        if (!found)
            return Kx::EKX_NOT_SUPPORTED_INTERFACE;
        *out = found;
        this->AddRefCount();
        return Kx::KX_OK;
    }

    // Sets the enumerable attribute bits and creates the enumeration lock.
    void InitializeEnumeration();
    // The first step of a teardown: no load begins any more, and a running
    // one has ended. The lock's failed wait when a load outlasts it; the
    // caller then tears nothing down and a later teardown tries again.
    Kx::Result CloseEnumeration();
    // The lock that serialises loading the children; change sets of a
    // container take it too, so that a commit and a refresh never overlap.
    CKxWaitObjectWin& EnumerationLock() { return m_enumLock; }
    // Every result handed out gets this object's id as its parent id.
    void SetAdoptResults(bool adopt) { m_adoptResults = adopt; }
    // The sessions list the children of `id` instead of this object's.
    void SetForeignParent(const Kx::Guid& id)
    {
        m_foreignParent = true;
        m_foreignParentId = id;
    }

private:
    Kx::Result BeginImpl(uint32_t options, IKxObjectEnumeratorNtf* receiver, IKxParamList* params,
                         CKxPtr<IKxObjectStorage>& store, CKxPtr<IKxStorageSession>& session, CKxEnumContext** ctx);
    // The Begin of a listing of the children (not of the deleted ones): opens
    // the session, loads the children under the enumeration lock when asked
    // to refresh or when nobody has loaded them yet (options then gains
    // kEnumOptRefresh), and reports them. The lock is let go on return.
    // Answers the first failure (busy, cancelled, the store's or the load's);
    // the caller closes a session left open.
    Kx::Result LoadForBegin(uint32_t& options, IKxObjectEnumeratorNtf* receiver, IKxParamList* params,
                            IKxObjectStorage* store, CKxPtr<IKxStorageSession>& session, const Kx::Guid& ownId,
                            uint32_t batchSize, bool filters);
    // The refresh of a Begin, enumeration lock held: loads the children, lets
    // go of those not seen again, writes and reports them (with filters, the
    // filtered list is reported afterwards). A cancelled report keeps what
    // was done and answers the cancel unless the store cannot keep it.
    Kx::Result RefreshForBegin(uint32_t options, IKxObjectEnumeratorNtf* receiver, IKxParamList* params,
                               IKxObjectStorage* store, IKxStorageSession* session, const Kx::Guid& ownId,
                               uint32_t batchSize, bool filters);
    Kx::Result Report(uint32_t options, IKxObjectEnumeratorNtf* receiver, IKxStorageSession* session,
                      uint32_t batchSize, IKxObjectStorage* store);
    void DropModifiedTime(IKxStorageSession* session, const Kx::Guid& id);
    // The rest of a cancelled report: the touched children from `from` on (of
    // the n ids) lose the modification time they were not reported with. Answers
    // EKX_CANCELLED, or EKX_NOT_INITIALIZED once the object is closed.
    Kx::Result DropModifiedTimesFrom(IKxStorageSession* session, IKxGuidList* ids, uint32_t from, uint32_t n);
    // Hands the objects queued outside this list to ProcessChild. Answers
    // its cancel or lost connection, EKX_NOT_INITIALIZED once the object is
    // closed, else KX_OK (also when the session has no such objects).
    Kx::Result ProcessOutsideObjects(IKxStorageSession* session);
    Kx::Guid OwnId();
    // The ids of the batch of up to `wanted` from `from` that are built from
    // their stored records (those the session holds no object for).
    static std::vector<Kx::Guid> StoredIds(CKxEnumContext* ctx, uint32_t from, uint32_t wanted);

    std::atomic<bool> m_closed{false};
    bool m_adoptResults = false;
    std::atomic<bool> m_firstPassPending{true};
    bool m_foreignParent = false;
    Kx::Guid m_foreignParentId;
    CKxWaitObjectWin m_enumLock;
};

extern template class CKxEnumObjectT<CKxEngineObject<IKxObject>>;

using CKxEnumObject = CKxEnumObjectT<CKxEngineObject<IKxObject>>;

// The identity for concrete enumerable objects: IKxUnknown/IKxObject,
// IKxResourceManager, IKxObjectInternal, IKxSerialization and
// IKxObjectEnumerator share the object's count; the last release runs
// Uninitialize, then deletes the object.
using CKxEnumObjectImpl = CKxObjectImplT<CKxEnumObject>;
