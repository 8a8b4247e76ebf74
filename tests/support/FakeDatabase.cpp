/*
 * Keeps objects as snapshots in ordinary maps: records by id, child ids by parent, and object keys
 * in both directions. A single mutex guards this state; public methods take it themselves, while
 * the private helpers expect it to be held already. A method that writes, moves, renames or erases
 * a record must therefore update the child lists, and where ids change or vanish the key maps,
 * under the same lock. Helpers that throw run inside Kx::Guard, which turns the failure into a
 * result. Only the child and deleted listings and the existence test look at the open flag.
 */
#include "FakeDatabase.h"

#include "KxGuidList.h"
#include "KxPropIdList.h"
#include "KxPropertyItf.h"
#include "KxString.h"
#include "KxVariant.h"

#include <algorithm>

namespace KxTest {

namespace {

// QueryInterface gives the caller a reference of its own, so the list survives the release of the
// local pointer.
Kx::Result HandOut(CKxPtr<CKxGuidList>& list, IKxGuidList** out)
{
    return list->QueryInterface(IID_IKxGuidList, reinterpret_cast<void**>(out));
}

// Works on its own copy of the text and changes only A to Z; a letter such as Ä stays as it is, so
// texts that differ in its case do not match.
std::u16string Lower(std::u16string s)
{
    for (auto& c : s)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
}

} // namespace

bool FakeDatabase::IsOpen()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_open;
}

int FakeDatabase::OpenTransactions()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_transactions;
}

// The caller must hold m_lock. The pointer goes straight into the map: adding other records leaves
// it valid, erasing this one does not.
FakeDatabase::Record* FakeDatabase::FindLocked(const Kx::Guid& id)
{
    auto it = m_records.find(id);
    return it == m_records.end() ? nullptr : &it->second;
}

// The parent is kept only in the snapshot's header, so callers need to ask for it before they
// change the parent id or erase the record.
Kx::Guid FakeDatabase::ParentOf(const Record& r)
{
    Kx::Guid pid;
    Kx::CheckResult(r.snapshot->GetPid(&pid));
    return pid;
}

// Removes the id and keeps the order of the rest: A, B, C without B is A, C. A parent without a
// list is no error.
void FakeDatabase::Unlink(const Kx::Guid& parent, const Kx::Guid& id)
{
    auto it = m_children.find(parent);
    if (it == m_children.end())
        return;
    auto& v = it->second;
    v.erase(std::remove(v.begin(), v.end(), id), v.end());
}

Kx::Result FakeDatabase::Open(Kx::Guid, const char16_t*, uint32_t, IKxUnknown*)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_open = true;
    return Kx::KX_OK;
}

Kx::Result FakeDatabase::Close(uint32_t)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_open = false;
    return Kx::KX_OK;
}

Kx::Result FakeDatabase::FindObjects(uint32_t flags, Kx::Guid parent, IKxGuidList* out, IKxParamList*)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_open)
        return Kx::EKX_INVALID_HANDLE;
    return Kx::Guard([&] {
        Kx::CheckResult(out->Clear());
        // The flag switches between two separate listings: with it only deleted children are
        // returned, without it only live ones.
        const bool deleted = (flags & Kx::Db::kFindDeleted) != 0;
        auto it = m_children.find(parent);
        if (it != m_children.end())
            for (const Kx::Guid& id : it->second)
                if (m_records[id].deleted == deleted)
                    Kx::CheckResult(out->Add(id));
        return Kx::KX_OK;
    });
}

// Walks the records of all parents, so the ids come in id order and not in the order of writing or
// deleting.
Kx::Result FakeDatabase::GetDeletedObjects(IKxGuidList** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_open)
        return Kx::EKX_INVALID_HANDLE;
    return Kx::Guard([&] {
        CKxPtr<CKxGuidList> list(new CKxGuidList());
        for (auto& [id, record] : m_records)
            if (record.deleted)
                Kx::CheckResult(list->Add(id));
        return HandOut(list, out);
    });
}

// A soft-deleted object still exists here, since its record stays in the map. A closed database
// answers false for any id.
bool FakeDatabase::ObjectExists(Kx::Guid id)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_open && m_records.count(id);
}

// Copies the header fields one by one, so a setter that fails midway leaves the target with the
// fields set before it. Deleted records can be read as well.
Kx::Result FakeDatabase::ReadObjectHeader(Kx::Guid id, IKxObject* target)
{
    if (!target)
        return Kx::EKX_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(m_lock);
    Record* r = FindLocked(id);
    if (!r)
        return Kx::EKX_NOT_FOUND;
    return Kx::Guard([&] {
        IKxObject* stored = static_cast<IKxObject*>(r->snapshot.Get());
        Kx::Guid g;
        uint32_t v = 0;
        Kx::CheckResult(stored->GetSid(&g));
        Kx::CheckResult(target->SetSid(g));
        Kx::CheckResult(stored->GetOid(&g));
        Kx::CheckResult(target->SetOid(g));
        Kx::CheckResult(stored->GetPid(&g));
        Kx::CheckResult(target->SetPid(g));
        Kx::CheckResult(stored->GetClass(&v));
        Kx::CheckResult(target->SetClass(v));
        Kx::CheckResult(stored->GetType(&g));
        Kx::CheckResult(target->SetType(g));
        Kx::CheckResult(stored->GetFormat(&g));
        Kx::CheckResult(target->SetFormat(g));
        Kx::CheckResult(stored->GetAttributes(&v));
        Kx::CheckResult(target->SetAttributes(v));
        return Kx::KX_OK;
    });
}

// Takes no lock of its own: both calls lock m_lock themselves, and a std::mutex must not be locked
// twice by one thread.
Kx::Result FakeDatabase::ReadObject(Kx::Guid id, IKxObject* target, IKxPropIdList* keys)
{
    const Kx::Result r = ReadObjectHeader(id, target);
    if (Kx::Failed(r))
        return r;
    return ReadProperties(id, target, keys);
}

Kx::Result FakeDatabase::ReadProperties(Kx::Guid id, IKxObject* target, IKxPropIdList* filter)
{
    if (!target)
        return Kx::EKX_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(m_lock);
    Record* r = FindLocked(id);
    if (!r)
        return Kx::EKX_NOT_FOUND;
    return Kx::Guard([&] {
        CKxPtr<IKxPropIdList> ids;
        Kx::CheckResult(r->snapshot->Properties().GetPropIds(ids.ResetForOutput(), nullptr));
        const uint32_t n = ids->GetCount();
        for (uint32_t i = 0; i < n; ++i) {
            Kx::PropKey key;
            Kx::CheckResult(ids->GetAt(i, &key));
            // Without a filter all properties are copied; with one, only the listed keys. Keys
            // listed but not stored are passed over silently.
            if (filter && filter->IndexOf(key) == -1)
                continue;
            CKxPtr<IKxVariant> value;
            // A value that cannot be read is skipped, whereas one the target refuses ends the read
            // with that failure.
            if (Kx::Succeeded(r->snapshot->Properties().GetValue(key, value.ResetForOutput())))
                Kx::CheckResult(target->SetPropertyImpl(key, value, Kx::kPropFlagsPublic));
        }
        return Kx::KX_OK;
    });
}

// Stores a private snapshot, so later changes to the caller's object do not reach the database. It
// is taken before locking, which keeps the calls into the caller's object outside m_lock.
Kx::Result FakeDatabase::WriteObject(IKxObject* object, uint32_t)
{
    if (!object)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        CKxPtr<CKxGenObject> snapshot(new CKxGenObject());
        Kx::CheckResult(snapshot->CopyFrom(object));
        Kx::Guid id, pid;
        Kx::CheckResult(snapshot->GetOid(&id));
        Kx::CheckResult(snapshot->GetPid(&pid));
        std::lock_guard<std::mutex> lock(m_lock);
        Record* r = FindLocked(id);
        if (r) {
            // The old parent comes from the old snapshot and must be read before that is replaced
            // below. An object written again under the same parent keeps its place among the
            // children; under a new parent it goes to the end.
            const Kx::Guid oldParent = ParentOf(*r);
            if (oldParent != pid) {
                Unlink(oldParent, id);
                m_children[pid].push_back(id);
            }
            // Only the snapshot is replaced: the deleted mark stays until RecoverObject lifts it.
            r->snapshot = snapshot;
        } else {
            m_records[id].snapshot = snapshot;
            m_children[pid].push_back(id);
        }
        return Kx::KX_OK;
    });
}

Kx::Result FakeDatabase::DeleteObject(uint32_t flags, Kx::Guid id)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Record* r = FindLocked(id);
    if (!r)
        return Kx::EKX_NOT_FOUND;
    // A soft delete keeps the record, its place under the parent and its keys, so RecoverObject
    // has nothing but the mark to reset.
    if (flags & Kx::Db::kDeleteSoft) {
        r->deleted = true;
        return Kx::KX_OK;
    }
    return Kx::Guard([&] {
        // Unlinking comes first because the parent is read from the record that the next line
        // destroys.
        Unlink(ParentOf(*r), id);
        m_records.erase(id);
        // Keys go from both maps; otherwise FindObjectByKey would still answer the id of an erased
        // object.
        if (auto of = m_keysOf.find(id); of != m_keysOf.end()) {
            for (const std::u16string& key : of->second)
                m_keys.erase(key);
            m_keysOf.erase(of);
        }
    });
}

// Answers not found both for a missing old id and for a new id that is already taken, so no
// existing record is overwritten.
Kx::Result FakeDatabase::ChangeObjectId(Kx::Guid oldId, Kx::Guid newId)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Record* r = FindLocked(oldId);
    if (!r || m_records.count(newId))
        return Kx::EKX_NOT_FOUND;
    return Kx::Guard([&] {
        // Erasing the old entry invalidates r, so the record, with its deleted mark, is carried
        // over in this local.
        Record moved = *r;
        const Kx::Guid parent = ParentOf(moved);
        // The new id first: a record that cannot take it stays as it was.
        Kx::CheckResult(moved.snapshot->SetOid(newId));
        m_records.erase(oldId);
        m_records[newId] = moved;
        // The id is exchanged in place, which keeps the object's position among its siblings.
        for (Kx::Guid& child : m_children[parent])
            if (child == oldId)
                child = newId;
        if (auto of = m_keysOf.find(oldId); of != m_keysOf.end()) {
            for (const std::u16string& key : of->second)
                m_keys[key] = newId;
            // Inserting the new id's entry leaves the iterator valid, as std::map does not move
            // its nodes; the old entry is erased only after its keys have been taken over.
            m_keysOf[newId].merge(of->second);
            m_keysOf.erase(oldId);
        }
    });
}

// Copies this one record only; its children and keys stay with the source. If the new id is
// already in use, WriteObject replaces that object's snapshot.
Kx::Result FakeDatabase::CopyObject(Kx::Guid source, Kx::Guid newId, Kx::Guid newParent)
{
    CKxPtr<CKxGenObject> copy(new CKxGenObject());
    {
        // This block must end before WriteObject is called, because that locks m_lock again.
        std::lock_guard<std::mutex> lock(m_lock);
        Record* r = FindLocked(source);
        if (!r)
            return Kx::EKX_NOT_FOUND;
        const Kx::Result c = copy->CopyFrom(static_cast<IKxObject*>(r->snapshot.Get()));
        if (Kx::Failed(c))
            return c;
    }
    Kx::Result r = copy->SetOid(newId);
    if (Kx::Succeeded(r))
        r = copy->SetPid(newParent);
    if (Kx::Failed(r))
        return r;
    return WriteObject(copy, Kx::Db::kWriteReplaceAll);
}

Kx::Result FakeDatabase::MoveObject(Kx::Guid id, Kx::Guid newParent)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Record* r = FindLocked(id);
    if (!r)
        return Kx::EKX_NOT_FOUND;
    return Kx::Guard([&] {
        const Kx::Guid oldParent = ParentOf(*r);
        // The header is changed before the lists, so a refused parent id leaves the listing as it
        // was. The object then goes to the end of the new parent's children, even if that is its
        // old parent.
        Kx::CheckResult(r->snapshot->SetPid(newParent));
        Unlink(oldParent, id);
        m_children[newParent].push_back(id);
    });
}

// Also succeeds for an object that was not deleted.
Kx::Result FakeDatabase::RecoverObject(Kx::Guid id)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Record* r = FindLocked(id);
    if (!r)
        return Kx::EKX_NOT_FOUND;
    r->deleted = false;
    return Kx::KX_OK;
}

Kx::Result FakeDatabase::GetProperty(Kx::Guid id, Kx::PropKey key, IKxVariant** out)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Record* r = FindLocked(id);
    if (!r)
        return Kx::EKX_NOT_FOUND;
    return r->snapshot->Properties().GetValue(key, out);
}

Kx::Result FakeDatabase::SetProperty(Kx::Guid id, Kx::PropKey key, IKxVariant* value, uint32_t)
{
    if (!value)
        return Kx::EKX_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(m_lock);
    return Kx::Guard([&] {
        Record* r = FindLocked(id);
        if (!r) {
            // The row is made when missing.
            CKxPtr<CKxGenObject> row(new CKxGenObject());
            // The id is set before the record is added, so a failure here leaves no half-made row.
            // The new row is listed under the null parent.
            Kx::CheckResult(row->SetOid(id));
            r = &m_records[id];
            r->snapshot = row;
            m_children[Kx::Guid()].push_back(id);
        }
        return r->snapshot->Properties().SetValue(key, value);
    });
}

Kx::Result FakeDatabase::DeleteProperty(Kx::Guid id, Kx::PropKey key, uint32_t)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Record* r = FindLocked(id);
    if (!r)
        return Kx::EKX_NOT_FOUND;
    return r->snapshot->Properties().RemoveValue(key);
}

Kx::Result FakeDatabase::BeginTransaction()
{
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_transactions;
    return Kx::KX_OK;
}

// Writes take effect at once, so a transaction is just a count: two begins need two ends, and an
// end at count 0 is an error.
Kx::Result FakeDatabase::CommitTransaction()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_transactions == 0)
        return Kx::EKX_DATABASE_ERROR;
    --m_transactions;
    return Kx::KX_OK;
}

// Lowers the same count as a commit; writes made since BeginTransaction stay in place.
Kx::Result FakeDatabase::RollbackTransaction()
{
    return CommitTransaction();
}

Kx::Result FakeDatabase::SetObjectKey(const char16_t* key, Kx::Guid id)
{
    if (!key)
        return Kx::EKX_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(m_lock);
    auto [it, added] = m_keys.try_emplace(key, id);
    if (!added) {
        // A key belongs to one object at a time. If "a" moves from X to Y, it leaves X's set here
        // and joins Y's below; setting it again for X removes and re-adds it.
        m_keysOf[it->second].erase(it->first);
        it->second = id;
    }
    m_keysOf[id].insert(it->first);
    return Kx::KX_OK;
}

Kx::Result FakeDatabase::FindObjectByKey(const char16_t* key, Kx::Guid* out)
{
    if (!key || !out)
        return Kx::EKX_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_keys.find(key);
    if (it == m_keys.end())
        return Kx::EKX_NOT_FOUND;
    *out = it->second;
    return Kx::KX_OK;
}

Kx::Result FakeDatabase::GetObjectKey(Kx::Guid id, IKxString** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(m_lock);
    auto of = m_keysOf.find(id);
    // The set may be there but empty, once its last key has passed to another object.
    if (of == m_keysOf.end() || of->second.empty())
        return Kx::EKX_NOT_FOUND;
    // With several keys the lowest in string order is returned, not the latest one set.
    CKxPtr<CKxString> text(new CKxString(of->second.begin()->c_str()));
    return text->QueryInterface(IID_IKxString, reinterpret_cast<void**>(out));
}

// Looks at each rule without stopping early, so an unsupported condition is thrown even if earlier
// rules had settled the answer. The throw ends up as a result in the Kx::Guard of SelectObjects.
bool FakeDatabase::Matches(Record& record, IKxRuleList* rules)
{
    uint8_t op = 1;
    Kx::CheckResult(rules->GetOperator(&op));
    const uint32_t n = rules->GetCount();
    // With no rules these starting values decide: operator 2 selects nothing, any other operator
    // everything.
    bool any = false;
    bool all = true;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t condition = 0;
        Kx::PropKey key;
        CKxPtr<IKxVariant> value;
        Kx::CheckResult(rules->GetRule(i, &condition, &key, value.ResetForOutput()));
        CKxPtr<IKxVariant> stored;
        const bool has = Kx::Succeeded(record.snapshot->Properties().GetValue(key, stored.ResetForOutput()));
        bool hit = false;
        if (!value || value->GetType() == 0) {
            // The low 12 bits pick the comparison, and only 1 and 8 are accepted. 0x1001 passes as
            // 1, and its 0x1000 bit sends texts to the exact comparison below.
            hit = !has;
        } else if ((condition & 0xFFF) != 1 && (condition & 0xFFF) != 8) {
            throw Kx::EKX_INVALID_PARAMETER; // only equality is modelled
        } else if (has) {
            // Texts are folded only when both sides are texts; other pairs are left to IsEqual. A
            // record without the key is no hit.
            if (value->GetType() == 30 && stored->GetType() == 30 && !(condition & 0x1000)) {
                CKxPtr<IKxString> a, b;
                Kx::CheckResult(value->GetString(a.ResetForOutput()));
                Kx::CheckResult(stored->GetString(b.ResetForOutput()));
                hit = a && b && Lower(a->GetString()) == Lower(b->GetString());
            } else {
                hit = stored->IsEqual(value);
            }
        }
        any = any || hit;
        all = all && hit;
    }
    // With one hit out of two rules, operator 2 gives true and the others false.
    return op == 2 ? any : all;
}

// Class code 0 stands for any class, and deleted objects are left out. Matches come in id order,
// and if a rule throws, the caller gets the failure and no partial list.
Kx::Result FakeDatabase::SelectObjects(IKxRuleList* rules, uint32_t classCode, IKxGuidList** out)
{
    if (!rules || !out)
        return Kx::EKX_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(m_lock);
    return Kx::Guard([&] {
        CKxPtr<CKxGuidList> list(new CKxGuidList());
        for (auto& [id, record] : m_records) {
            if (record.deleted)
                continue;
            uint32_t cls = 0;
            Kx::CheckResult(record.snapshot->GetClass(&cls));
            if (classCode != 0 && cls != classCode)
                continue;
            if (Matches(record, rules))
                Kx::CheckResult(list->Add(id));
        }
        return HandOut(list, out);
    });
}

Kx::Result FakeDatabase::SelectObjectsSorted(Kx::PropKey, IKxVariant*, uint8_t, uint32_t, IKxGuidList**)
{
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result FakeDatabase::GetDistinctValues(Kx::PropKey, IKxPropertyList*, IKxGuidList*, uint8_t, IKxVariantList**)
{
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result FakeDatabase::GetPropertyValues(Kx::PropKey, IKxPropertyList*, uint32_t, uint8_t, const uint64_t*,
                                           IKxVariantList**)
{
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result FakeDatabase::GetChangeLogIds(uint64_t, Kx::Guid, IKxList<uint64_t>**)
{
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result FakeDatabase::ReadChangeLogEntry(uint64_t, uint32_t*, uint64_t*, IKxObject**)
{
    return Kx::EKX_NOT_FOUND;
}

// Succeeds with an empty list for any id, so a caller that walks an object's resources simply
// finds none.
Kx::Result FakeDatabase::GetResourceIds(Kx::Guid, IKxGuidList** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        CKxPtr<CKxGuidList> list(new CKxGuidList());
        return HandOut(list, out);
    });
}

Kx::Result FakeDatabase::GetResourceProperties(Kx::Guid, Kx::Guid, IKxPropertyList**)
{
    return Kx::EKX_NOT_FOUND;
}

Kx::Result FakeDatabase::SetResourceProperties(Kx::Guid, Kx::Guid, IKxPropertyList*)
{
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result FakeDatabase::CreateResource(Kx::Guid, Kx::Guid, uint64_t, IKxPropertyList*, IKxResStream**)
{
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result FakeDatabase::OpenResourceStream(Kx::Guid, Kx::Guid, uint32_t, IKxResStream**)
{
    return Kx::EKX_NOT_FOUND;
}

Kx::Result FakeDatabase::DeleteResource(Kx::Guid, Kx::Guid)
{
    return Kx::EKX_NOT_FOUND;
}

// Answers success without storing anything, so a caller that checks the result can carry on.
Kx::Result FakeDatabase::WriteResources(IKxObject*)
{
    return Kx::KX_OK;
}

// Like the search below it, answers not found without touching its output.
Kx::Result FakeDatabase::GetRecentPhoneNumbers(IKxVariantList**)
{
    return Kx::EKX_NOT_FOUND;
}

Kx::Result FakeDatabase::FindByPhoneNumber(IKxVariant*, IKxGuidList**)
{
    return Kx::EKX_NOT_FOUND;
}

} // namespace KxTest
