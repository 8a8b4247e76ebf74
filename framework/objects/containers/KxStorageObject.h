#pragma once
// CKxStorageObjectT<Base>: the object of class 5 at the top of one object
// store (a drive, a media library, a phone memory). On Initialize it creates
// its caching store, registers it with the engine under its own object id,
// creates and opens its own database (named by that id, with the "_res"
// resource file and, when it keeps a change log, the "_cl" file) and puts
// both into its interface map, so that every child reaches them. The
// database goes into the map and to the store as one locked view
// (KxLockedDatabase.h): the store's transactions, the children's calls and
// the streams handed out take turns on its one connection, and closing it
// on Uninitialize refuses every new call and waits for a call still inside,
// after which every call and stream answers Kx::EKX_NOT_INITIALIZED; a call
// that outlasts the wait keeps the connection until it is out, and
// Uninitialize answers the close's Kx::EKX_FAILED_TIMEOUT. The store takes
// the database only once it is open: a request that reaches the registered
// store before (a storage made again while clients still ask for its
// objects) is answered Kx::EKX_NOT_INITIALIZED, as after Uninitialize has
// closed it, and never meets a database half open.
//
// It adds a rule search over its database (IKxObjectSearch), the changes of
// its database since an anchor (IKxChangeLog), the allocator through which
// the store makes its objects (IKxObjectAllocator: AllocateObject stays for
// the concrete storage) and the relay of the store's object notifications to
// the sinks registered on it for IKxObjectNotify.
//
// The store holds a reference to the storage object and the storage object
// holds the store: the pair lives until Uninitialize closes the store.
//
// CKxStorageObjectImpl adds the identity of all sub-objects.

#include "IKxStoredForm.h"
#include "KxEngineAccess.h"
#include "KxContainer.h"
#include "KxObjectStorageCache.h"
#include "KxNumberList.h"
#include "KxStorageObjectItf.h"

class IKxGuidList;

namespace Kx {
// Attribute bits of a storage object.
inline constexpr uint32_t kStorageAttribute = 0x40000;
inline constexpr uint32_t kChangeLogAttribute = 0x80000;
} // namespace Kx

// One search in progress: the ids of the hits and the next position.
class CKxSearchContext {
public:
    CKxSearchContext() = default;
    virtual ~CKxSearchContext() = default;
    CKxSearchContext(const CKxSearchContext&) = delete;
    CKxSearchContext& operator=(const CKxSearchContext&) = delete;

    CKxPtr<IKxGuidList> ids;
    uint32_t position = 0;
};

// One change-log walk: the entry numbers, the next position and the anchor
// (the one given, then the time stamp of the last entry read).
class CKxChangeLogContext {
public:
    CKxChangeLogContext() = default;
    virtual ~CKxChangeLogContext() = default;
    CKxChangeLogContext(const CKxChangeLogContext&) = delete;
    CKxChangeLogContext& operator=(const CKxChangeLogContext&) = delete;

    CKxPtr<IKxList<uint64_t>> entries;
    uint32_t position = 0;
    uint64_t anchor = 0;
};

template <class Base>
class CKxStorageObjectT : public Base,
                          public CKxInterface<IKxObjectSearch>,
                          public CKxInterface<IKxChangeLog>,
                          public CKxInterface<IKxObjectAllocator>,
                          public CKxInterface<IKxStoredForm>,
                          public CKxInterface<IKxObjectNotify> {
public:
    KX_FORWARD_IDENTITY()
    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override = 0;
    uint32_t InnerAddRef() override = 0;
    uint32_t InnerRelease() override = 0;
    using Base::GetCount;

    // IKxObject
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;

    // Engine-object hooks: the first sink of IKxObjectNotify makes the store
    // report every object to this storage object; the last one stops it.
    Kx::Result StartNotifications(Kx::Guid iid) override;
    Kx::Result StopNotifications(Kx::Guid iid) override;

    // IKxObjectSearch
    Kx::Result SearchObjectsBegin(IKxRuleList* rules, CKxSearchContext** out) override;
    Kx::Result GetCount(CKxSearchContext* ctx, uint32_t* out) override;
    Kx::Result SearchObjectsNext(CKxSearchContext* ctx, IKxObject** out) override;
    Kx::Result SearchObjectsReset(CKxSearchContext* ctx) override;
    Kx::Result SearchObjectsEnd(CKxSearchContext* ctx) override;

    // IKxChangeLog
    Kx::Result EnumChangeLogBegin(uint64_t anchor, CKxChangeLogContext** out, Kx::Guid parentId) override;
    Kx::Result GetCount(CKxChangeLogContext* ctx, uint32_t* out) override;
    Kx::Result EnumChangeLogNext(CKxChangeLogContext* ctx, uint32_t* kind, uint64_t* timestamp,
                                 IKxObject** out) override;
    Kx::Result EnumChangeLogReset(CKxChangeLogContext* ctx) override;
    Kx::Result EnumChangeLogEnd(CKxChangeLogContext* ctx, uint64_t* anchor) override;

    // IKxObjectAllocator: AllocateObject is the concrete storage's.
    Kx::Result InitializeObject(IKxObject* object) override;

    // IKxStoredForm: only a concrete storage that knows the objects it makes
    // answers for their saved form; this one leaves every object to be made.
    Kx::Result ApplyStoredForm(IKxObject* record) override;

    // IKxObjectNotify: passed on to the sinks registered for IKxObjectNotify.
    Kx::Result OnObjectAdded(IKxObject* object) override;
    Kx::Result OnObjectUpdated(IKxObject* object) override;
    Kx::Result OnObjectDeleted(IKxObject* object) override;

    // Settings of the concrete storage, set before Initialize.
    void SetStampCreationTimes(bool on) { m_stampCreationTimes = on; }
    void SetKeepChangeLog(bool on) { m_keepChangeLog = on; }

    // The caching store (null before Initialize and after Uninitialize).
    CKxObjectStorageCache* Store() const { return m_store.Get(); }
    // True while this object's own registration with the engine stands.
    bool IsRegistered() const { return m_registered; }

protected:
    CKxStorageObjectT() = default;
    ~CKxStorageObjectT() override;

    // The identity of every sub-object (the container's, then the four of
    // the storage), for the Impl class and for concrete storages that answer
    // an interface of their own besides them.
    Kx::Result AnswerInterface(Kx::Guid iid, void** out);

private:
    using NotifyTarget = Kx::Result (IKxObjectNotify::*)(IKxObject*);
    Kx::Result Relay(IKxObject* object, NotifyTarget target);
    Kx::Result Database(CKxPtr<IKxDatabase>& out);
    Kx::Guid OwnId();

    CKxPtr<CKxObjectStorageCache> m_store;
    bool m_stampCreationTimes = false;
    bool m_keepChangeLog = true;
    // Set only when this object's RegisterStorage succeeded, so that a
    // storage refused (its id already taken) never removes the registration
    // of the storage that holds the id.
    bool m_registered = false;
};

// The plug-ins' storages stand on the container of the enumerable engine
// object.
using CKxStorageObjectBase = CKxContainerObject;
// No `extern template` here: with it g++ 12 at -O2 resolves AddRef/Release
// of a storage held as CKxPtr<its own class> to no target at all and drops
// the code after it (a storage made that way crashed in the optimised build).
// Every user instantiates the inline members itself; the .cpp still
// instantiates the rest once.
using CKxStorageObject = CKxStorageObjectT<CKxStorageObjectBase>;
// Identity over all sub-objects: one count for all of them.
using CKxStorageObjectImpl = CKxObjectImplT<CKxStorageObject>;
