#pragma once
// FakeDatabase: an in-memory IKxDatabase for framework suites, faithful in
// what the object framework relies on: records by id with their parent,
// class, type and format; children of a parent in the order they were
// written; deleted marks (recoverable) and hard deletes; properties read,
// written and deleted one by one; object keys; and rule selection with
// equality rules (numbers, GUIDs and texts; texts ignoring ASCII case unless
// 0x1000 is added; an empty value selects objects without the key), joined
// by AND (operator 1) or OR (operator 2).
//
// Not modelled (answers Kx::EKX_NOT_SUPPORTED or an empty answer): resources,
// the change log, sorted and distinct selections, phone numbers. A written
// object's stored properties are replaced as a whole. Integration suites
// replace it by the SQLite database.

#include "KxDatabaseIf.h"
#include "KxGenObject.h"

#include <atomic>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

namespace KxTest {

class FakeDatabase : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IKxDatabase> {
public:
    FakeDatabase() = default;

    Kx::Result Open(Kx::Guid id, const char16_t* name, uint32_t flags, IKxUnknown* sink) override;
    Kx::Result Close(uint32_t reserved) override;
    Kx::Result FindObjects(uint32_t flags, Kx::Guid parent, IKxGuidList* out, IKxParamList* options) override;
    Kx::Result GetDeletedObjects(IKxGuidList** out) override;
    bool ObjectExists(Kx::Guid id) override;
    Kx::Result ReadObjectHeader(Kx::Guid id, IKxObject* target) override;
    Kx::Result ReadObject(Kx::Guid id, IKxObject* target, IKxPropIdList* keys) override;
    Kx::Result ReadProperties(Kx::Guid id, IKxObject* target, IKxPropIdList* filter) override;
    Kx::Result WriteObject(IKxObject* object, uint32_t flags) override;
    Kx::Result Reserved() override { return Kx::EKX_NOT_SUPPORTED; }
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

    bool IsOpen();
    int OpenTransactions();

protected:
    virtual ~FakeDatabase() = default;

private:
    struct Record {
        CKxPtr<CKxGenObject> snapshot; // header and properties as written
        bool deleted = false;
    };
    Record* FindLocked(const Kx::Guid& id);
    void Unlink(const Kx::Guid& parent, const Kx::Guid& id);
    // Both throw a failure (callers run under Kx::Guard).
    Kx::Guid ParentOf(const Record& r);
    bool Matches(Record& record, IKxRuleList* rules);

    std::mutex m_lock;
    bool m_open = false;
    int m_transactions = 0;
    std::map<Kx::Guid, Record> m_records;
    std::map<Kx::Guid, std::vector<Kx::Guid>> m_children;
    std::map<std::u16string, Kx::Guid> m_keys;
    // The keys of each object, so that an object's key is found without a
    // walk over every key (listings of thousands of files ask for each).
    std::map<Kx::Guid, std::set<std::u16string>> m_keysOf;
};

} // namespace KxTest
