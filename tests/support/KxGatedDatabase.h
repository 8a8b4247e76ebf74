#pragma once
// GatedDatabase: an IKxDatabase that passes every call on to another one (the
// engine's real database, as a rule) and can hold its Open at a gate, so that
// a test meets a storage at a known point of its opening: a second thread
// asks for the storage's objects while the opening waits, and the test lets
// it go on afterwards. An open can also be made to fail with a given answer,
// as a disk that refuses the files would. A write of an object and a read
// of a property can be held the same way (the caller's locks and
// transaction held), so that a test meets another thread inside the
// database, and a read of an object can run the test's code on its way in,
// as an object called back under the caller's locks does. A commit, a
// rollback, a close and a key's look-up can be made to fail as well; FailKeyLookUps puts
// one between an object and its database. Header-only.

#include "KxDatabaseIf.h"
#include "KxObjectItf.h"
#include "KxTestGate.h"

#include <atomic>
#include <functional>
#include <string>

namespace KxTest {

class GatedDatabase : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IKxDatabase> {
public:
    // `openGate` (may be null, not owned) holds Open before it reaches
    // `inner`; a failed `openAnswer` is answered by Open instead of opening.
    GatedDatabase(IKxDatabase* inner, Gate* openGate, Kx::Result openAnswer = Kx::KX_OK)
        : m_inner(inner), m_openGate(openGate), m_openAnswer(openAnswer)
    {
    }

    Kx::Result Open(Kx::Guid id, const char16_t* name, uint32_t flags, IKxUnknown* sink) override
    {
        if (m_openGate && !m_openGate->Pass())
            return Kx::EKX_FAILED_TIMEOUT; // the test never opened the gate: it has failed already
        if (Kx::Failed(m_openAnswer))
            return m_openAnswer;
        return m_inner->Open(id, name, flags, sink);
    }
    Kx::Result Close(uint32_t reserved) override
    {
        const Kx::Result refused = closeAnswer.load();
        return Kx::Failed(refused) ? refused : m_inner->Close(reserved);
    }
    Kx::Result FindObjects(uint32_t flags, Kx::Guid parent, IKxGuidList* out, IKxParamList* options) override
    {
        return m_inner->FindObjects(flags, parent, out, options);
    }
    Kx::Result GetDeletedObjects(IKxGuidList** out) override { return m_inner->GetDeletedObjects(out); }
    bool ObjectExists(Kx::Guid id) override { return m_inner->ObjectExists(id); }
    Kx::Result ReadObjectHeader(Kx::Guid id, IKxObject* target) override
    {
        return m_inner->ReadObjectHeader(id, target);
    }
    Kx::Result ReadObject(Kx::Guid id, IKxObject* target, IKxPropIdList* keys) override
    {
        if (insideRead)
            insideRead();
        return m_inner->ReadObject(id, target, keys);
    }
    Kx::Result ReadProperties(Kx::Guid id, IKxObject* target, IKxPropIdList* filter) override
    {
        return m_inner->ReadProperties(id, target, filter);
    }
    Kx::Result WriteObject(IKxObject* object, uint32_t flags) override
    {
        if (holdWrite && !holdWrite->Pass())
            return Kx::EKX_FAILED_TIMEOUT; // the test never opened the gate: it has failed already
        return m_inner->WriteObject(object, flags);
    }
    Kx::Result Reserved() override { return m_inner->Reserved(); }
    Kx::Result DeleteObject(uint32_t flags, Kx::Guid id) override { return m_inner->DeleteObject(flags, id); }
    Kx::Result ChangeObjectId(Kx::Guid oldId, Kx::Guid newId) override
    {
        return m_inner->ChangeObjectId(oldId, newId);
    }
    Kx::Result CopyObject(Kx::Guid source, Kx::Guid newId, Kx::Guid newParent) override
    {
        return m_inner->CopyObject(source, newId, newParent);
    }
    Kx::Result MoveObject(Kx::Guid id, Kx::Guid newParent) override { return m_inner->MoveObject(id, newParent); }
    Kx::Result RecoverObject(Kx::Guid id) override { return m_inner->RecoverObject(id); }
    Kx::Result GetProperty(Kx::Guid id, Kx::PropKey key, IKxVariant** out) override
    {
        if (holdRead && !holdRead->Pass())
            return Kx::EKX_FAILED_TIMEOUT; // (idem)
        return m_inner->GetProperty(id, key, out);
    }
    Kx::Result SetProperty(Kx::Guid id, Kx::PropKey key, IKxVariant* value, uint32_t flags) override
    {
        return m_inner->SetProperty(id, key, value, flags);
    }
    Kx::Result DeleteProperty(Kx::Guid id, Kx::PropKey key, uint32_t flags) override
    {
        return m_inner->DeleteProperty(id, key, flags);
    }
    Kx::Result BeginTransaction() override { return m_inner->BeginTransaction(); }
    Kx::Result CommitTransaction() override
    {
        const Kx::Result refused = commitAnswer.load();
        return Kx::Failed(refused) ? refused : m_inner->CommitTransaction();
    }
    Kx::Result RollbackTransaction() override
    {
        ++rollbacks;
        const Kx::Result refused = rollbackAnswer.load();
        if (Kx::Failed(refused)) {
            int left = rollbackRefusals.load();
            while (left != 0 && !rollbackRefusals.compare_exchange_weak(left, left > 0 ? left - 1 : left)) {
            }
            if (left != 0)
                return refused;
        }
        return m_inner->RollbackTransaction();
    }
    Kx::Result SetObjectKey(const char16_t* key, Kx::Guid id) override { return m_inner->SetObjectKey(key, id); }
    Kx::Result FindObjectByKey(const char16_t* key, Kx::Guid* out) override
    {
        const Kx::Result refused = keyAnswer.load();
        if (Kx::Failed(refused) && (!failingKey || (key && failingKey(key))))
            return refused;
        return m_inner->FindObjectByKey(key, out);
    }
    Kx::Result GetObjectKey(Kx::Guid id, IKxString** out) override { return m_inner->GetObjectKey(id, out); }
    Kx::Result SelectObjects(IKxRuleList* rules, uint32_t classCode, IKxGuidList** out) override
    {
        return m_inner->SelectObjects(rules, classCode, out);
    }
    Kx::Result SelectObjectsSorted(Kx::PropKey key, IKxVariant* start, uint8_t ascending, uint32_t classCode,
                                   IKxGuidList** out) override
    {
        return m_inner->SelectObjectsSorted(key, start, ascending, classCode, out);
    }
    Kx::Result GetDistinctValues(Kx::PropKey key, IKxPropertyList* filter, IKxGuidList* ids, uint8_t distinct,
                                 IKxVariantList** out) override
    {
        return m_inner->GetDistinctValues(key, filter, ids, distinct, out);
    }
    Kx::Result GetPropertyValues(Kx::PropKey key, IKxPropertyList* filter, uint32_t classCode, uint8_t distinct,
                                 const uint64_t* addedSince, IKxVariantList** out) override
    {
        return m_inner->GetPropertyValues(key, filter, classCode, distinct, addedSince, out);
    }
    Kx::Result GetChangeLogIds(uint64_t anchor, Kx::Guid parent, IKxList<uint64_t>** out) override
    {
        return m_inner->GetChangeLogIds(anchor, parent, out);
    }
    Kx::Result ReadChangeLogEntry(uint64_t entry, uint32_t* kind, uint64_t* timestamp, IKxObject** out) override
    {
        return m_inner->ReadChangeLogEntry(entry, kind, timestamp, out);
    }
    Kx::Result GetResourceIds(Kx::Guid id, IKxGuidList** out) override { return m_inner->GetResourceIds(id, out); }
    Kx::Result GetResourceProperties(Kx::Guid id, Kx::Guid resource, IKxPropertyList** out) override
    {
        return m_inner->GetResourceProperties(id, resource, out);
    }
    Kx::Result SetResourceProperties(Kx::Guid id, Kx::Guid resource, IKxPropertyList* properties) override
    {
        return m_inner->SetResourceProperties(id, resource, properties);
    }
    Kx::Result CreateResource(Kx::Guid id, Kx::Guid resource, uint64_t size, IKxPropertyList* properties,
                              IKxResStream** out) override
    {
        return m_inner->CreateResource(id, resource, size, properties, out);
    }
    Kx::Result OpenResourceStream(Kx::Guid id, Kx::Guid resource, uint32_t mode, IKxResStream** out) override
    {
        return m_inner->OpenResourceStream(id, resource, mode, out);
    }
    Kx::Result DeleteResource(Kx::Guid id, Kx::Guid resource) override
    {
        return m_inner->DeleteResource(id, resource);
    }
    Kx::Result WriteResources(IKxObject* object) override { return m_inner->WriteResources(object); }
    Kx::Result GetRecentPhoneNumbers(IKxVariantList** out) override { return m_inner->GetRecentPhoneNumbers(out); }
    Kx::Result FindByPhoneNumber(IKxVariant* number, IKxGuidList** out) override
    {
        return m_inner->FindByPhoneNumber(number, out);
    }

    // Set (not owned) before other threads use the database: WriteObject and
    // GetProperty wait there before they reach `inner`.
    Gate* holdWrite = nullptr;
    Gate* holdRead = nullptr;
    // Set before other threads use the database: ReadObject runs it before
    // it reaches `inner`.
    std::function<void()> insideRead;
    // A failure answered by CommitTransaction instead of committing, as a
    // disk that fails the commit does: the transaction stays open.
    std::atomic<Kx::Result> commitAnswer{Kx::KX_OK};
    // A failure answered by RollbackTransaction instead of rolling back, as
    // a disk that fails the rollback does: the transaction stays open. Only
    // for the next `rollbackRefusals` rollbacks when that is not negative;
    // `rollbacks` counts those asked.
    std::atomic<Kx::Result> rollbackAnswer{Kx::KX_OK};
    std::atomic<int> rollbackRefusals{-1};
    std::atomic<int> rollbacks{0};
    // A failure answered by Close instead of closing: the connection stays
    // open.
    std::atomic<Kx::Result> closeAnswer{Kx::KX_OK};
    // A failure answered by FindObjectByKey instead of looking the key up,
    // as a shared database whose lock wait expired or that is closing: for
    // the keys `failingKey` picks (set before other threads use the
    // database), or for every key when it is empty.
    std::atomic<Kx::Result> keyAnswer{Kx::KX_OK};
    std::function<bool(const std::u16string& key)> failingKey;

protected:
    ~GatedDatabase() override = default;

private:
    CKxPtr<IKxDatabase> m_inner;
    Gate* m_openGate;
    const Kx::Result m_openAnswer;
};

// Puts a GatedDatabase between `object` and the database its interface map
// hands out, answering `answer` to the key look-ups `failingKey` picks (all
// when empty), as that database would when it cannot answer: the object's
// own look-ups meet the failure, and so do the objects it makes from now
// on (they copy its map). The gate is answered so that a test can lift the
// failure (keyAnswer.store(KX_OK)) afterwards.
inline CKxPtr<GatedDatabase> FailKeyLookUps(IKxObject* object, Kx::Result answer,
                                           std::function<bool(const std::u16string& key)> failingKey = {})
{
    CKxPtr<IKxDatabase> database;
    if (!object || Kx::Failed(object->GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(database.ResetForOutput())))
        || !database)
        return {};
    CKxPtr<GatedDatabase> gate(new GatedDatabase(database, nullptr));
    gate->failingKey = std::move(failingKey);
    gate->keyAnswer.store(answer);
    if (Kx::Failed(object->SetInterface(IID_IKxDatabase, static_cast<IKxDatabase*>(gate.Get()))))
        return {};
    return gate;
}

} // namespace KxTest
