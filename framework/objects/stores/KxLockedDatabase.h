#pragma once
// CKxLockedDatabase: an engine database as several threads share it (the
// file repository's worker and its callers, a media storage's store and
// children).
//
// The engine's database is one SQLite connection whose statements and
// transactions belong to the connection, not to a thread: a call from one
// thread while another has a transaction open would land inside that
// transaction (or fail on a statement in use). A worker writes in
// transactions while callers look records up, so every call goes
// through one recursive lock here, and a transaction holds the lock from
// its begin to its commit or rollback. A caller that cannot have the lock
// within the wait gets Kx::EKX_FAILED_TIMEOUT (ObjectExists: false).
//
// Streams on resources that the database hands out are used unlocked.

#include "IKxDatabaseKeys.h"
#include "KxDatabaseIf.h"

#include <atomic>
#include <mutex>
#include <thread>

class CKxLockedDatabase : public CKxInterface<IKxDatabase>, public CKxInterface<IKxDatabaseKeys> {
public:
    CKxLockedDatabase(IKxDatabase* inner, uint32_t waitMs);
    KX_FORWARD_IDENTITY()

    IKxDatabase* Inner() const { return m_inner.Get(); }

    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override;
    uint32_t InnerAddRef() override { return ++m_refs; }
    uint32_t InnerRelease() override;

    Kx::Result Open(Kx::Guid id, const char16_t* name, uint32_t flags, IKxUnknown* sink) override;
    Kx::Result Close(uint32_t reserved) override;
    Kx::Result FindObjects(uint32_t flags, Kx::Guid parent, IKxGuidList* out, IKxParamList* options) override;
    Kx::Result GetDeletedObjects(IKxGuidList** out) override;
    bool ObjectExists(Kx::Guid id) override;
    Kx::Result ReadObjectHeader(Kx::Guid id, IKxObject* target) override;
    Kx::Result ReadObject(Kx::Guid id, IKxObject* target, IKxPropIdList* keys) override;
    Kx::Result ReadProperties(Kx::Guid id, IKxObject* target, IKxPropIdList* filter) override;
    Kx::Result WriteObject(IKxObject* object, uint32_t flags) override;
    Kx::Result Reserved() override;
    Kx::Result DeleteObject(uint32_t flags, Kx::Guid id) override;
    Kx::Result ChangeObjectId(Kx::Guid oldId, Kx::Guid newId) override;
    Kx::Result CopyObject(Kx::Guid source, Kx::Guid newId, Kx::Guid newParent) override;
    Kx::Result MoveObject(Kx::Guid id, Kx::Guid newParent) override;
    Kx::Result RecoverObject(Kx::Guid id) override;
    Kx::Result GetProperty(Kx::Guid id, Kx::PropKey key, IKxVariant** out) override;
    Kx::Result SetProperty(Kx::Guid id, Kx::PropKey key, IKxVariant* value, uint32_t flags) override;
    Kx::Result DeleteProperty(Kx::Guid id, Kx::PropKey key, uint32_t flags) override;
    Kx::Result BeginTransaction() override;
    Kx::Result CommitTransaction() override;
    Kx::Result RollbackTransaction() override;
    Kx::Result SetObjectKey(const char16_t* key, Kx::Guid id) override;
    Kx::Result FindObjectByKey(const char16_t* key, Kx::Guid* out) override;
    Kx::Result GetObjectKey(Kx::Guid id, IKxString** out) override;
    Kx::Result SelectObjects(IKxRuleList* rules, uint32_t classCode, IKxGuidList** out) override;
    Kx::Result SelectObjectsSorted(Kx::PropKey key, IKxVariant* start, uint8_t ascending, uint32_t classCode,
                                   IKxGuidList** out) override;
    Kx::Result GetDistinctValues(Kx::PropKey key, IKxPropertyList* filter, IKxGuidList* ids, uint8_t distinct,
                                 IKxVariantList** out) override;
    Kx::Result GetPropertyValues(Kx::PropKey key, IKxPropertyList* filter, uint32_t classCode, uint8_t distinct,
                                 const uint64_t* addedSince, IKxVariantList** out) override;
    Kx::Result GetChangeLogIds(uint64_t anchor, Kx::Guid parent, IKxList<uint64_t>** out) override;
    Kx::Result ReadChangeLogEntry(uint64_t entry, uint32_t* kind, uint64_t* timestamp, IKxObject** out) override;
    Kx::Result GetResourceIds(Kx::Guid id, IKxGuidList** out) override;
    Kx::Result GetResourceProperties(Kx::Guid id, Kx::Guid resource, IKxPropertyList** out) override;
    Kx::Result SetResourceProperties(Kx::Guid id, Kx::Guid resource, IKxPropertyList* properties) override;
    Kx::Result CreateResource(Kx::Guid id, Kx::Guid resource, uint64_t size, IKxPropertyList* properties,
                              IKxResStream** out) override;
    Kx::Result OpenResourceStream(Kx::Guid id, Kx::Guid resource, uint32_t mode, IKxResStream** out) override;
    Kx::Result DeleteResource(Kx::Guid id, Kx::Guid resource) override;
    Kx::Result WriteResources(IKxObject* object) override;
    Kx::Result GetRecentPhoneNumbers(IKxVariantList** out) override;
    Kx::Result FindByPhoneNumber(IKxVariant* number, IKxGuidList** out) override;
    // IKxDatabaseKeys, answered only when the inner database answers it.
    Kx::Result LoadKeysUnder(const char16_t* prefix) override;
    Kx::Result FindObjectsByKeys(uint32_t count, const char16_t* const* keys, Kx::Guid* ids,
                                 Kx::Result* results) override;

protected:
    ~CKxLockedDatabase() override = default;

private:
    // Runs `call` under the lock; Kx::EKX_FAILED_TIMEOUT when the lock
    // cannot be had in time.
    template <class F>
    Kx::Result Locked(F&& call);
    // Gives back the lock level a transaction's begin kept.
    void EndTransaction();

    CKxPtr<IKxDatabase> m_inner;
    const uint32_t m_waitMs;
    std::atomic<uint32_t> m_refs{0};
    std::recursive_timed_mutex m_lock;
    // Levels of m_lock kept by open transactions (the owner's alone).
    int m_transactions = 0;
    std::thread::id m_owner;
};
