#include "KxStorageSession.h"
#include "KxHeaderIds.h"

#include "KxGuidList.h"
#include "KxMemStream.h"
#include "KxObjectList.h"
#include "KxPropertyList.h"
#include "KxString.h"
#include "KxVariant.h"

#include <algorithm>
#include <cmath>
#include <new>

#include <sanitizer/asan_interface.h>

using Kx::OidOf;

namespace {

std::vector<Kx::Guid> SortedIds(std::vector<Kx::Guid> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

template <class Set>
std::vector<Kx::Guid> SortedIds(const Set& ids)
{
    return SortedIds(std::vector<Kx::Guid>(ids.begin(), ids.end()));
}

// Resource properties: size (uint64), format (GUID), file path (string).
constexpr Kx::Guid kResourceCategory = Kx::Guid::FromString("{be37ebb2-73e6-4545-aab9-43adb245c537}");
constexpr Kx::PropKey kResourceSizeKey{kResourceCategory, 16};
constexpr Kx::PropKey kResourceFormatKey{kResourceCategory, 32};
constexpr Kx::PropKey kResourcePathKey{kResourceCategory, 48};

// Read mode of a resource stream.
constexpr uint32_t kStreamRead = 1;


Kx::Guid PidOf(IKxObject* object)
{
    Kx::Guid id;
    id = Kx::PidOf(object);
    return id;
}

void SetUInt64Property(IKxPropertyList* list, const Kx::PropKey& key, uint64_t value)
{
    CKxPtr<CKxVariant> v(new CKxVariant());
    Kx::CheckResult(v->SetUInt64(value));
    Kx::CheckResult(list->SetValue(key, v));
}

void SetGuidProperty(IKxPropertyList* list, const Kx::PropKey& key, const Kx::Guid& value)
{
    CKxPtr<CKxVariant> v(new CKxVariant());
    Kx::CheckResult(v->SetGuid(value));
    Kx::CheckResult(list->SetValue(key, v));
}

void SetTextProperty(IKxPropertyList* list, const Kx::PropKey& key, const char16_t* text)
{
    CKxPtr<CKxVariant> v(new CKxVariant());
    Kx::CheckResult(v->SetText(text));
    Kx::CheckResult(list->SetValue(key, v));
}

Kx::Result HandOutGuids(const CKxPtr<CKxGuidList>& list, IKxGuidList** out)
{
    return list->QueryInterface(IID_IKxGuidList, reinterpret_cast<void**>(out));
}

} // namespace

// --- CKxOperItem -------------------------------------------------------------

Kx::Result CKxOperItem::HoldObject(IKxObject* object)
{
    if (!object) {
        m_object.Release();
        return Kx::KX_OK;
    }
    return m_object.QueryFrom(object);
}

Kx::Result CKxOperItem::HoldReplacement(IKxObject* object)
{
    if (!object) {
        m_replacement.Release();
        return Kx::KX_OK;
    }
    return m_replacement.QueryFrom(object);
}

Kx::Result CKxOperItem::GetObject(IKxObject** out)
{
    IKxObject* object = CurrentObject();
    if (!object)
        return Kx::EKX_INVALID_POINTER;
    return KxHandOut(object, out);
}

void CKxOperItem::SetTargetId(const Kx::Guid& id)
{
    m_targetId = id;
    if (m_replacement)
        Kx::PutOid(m_replacement, id);
    else if (m_kind == Kx::kOperAdd && m_object)
        Kx::PutOid(m_object, id);
}

// --- CKxStorageSession ---------------------------------------------------------

CKxStorageSession::CKxStorageSession()
    : m_outsideObjects(new CKxObjectMap()), m_known(new CKxGuidList())
{
    static_assert(sizeof(Records::Entry) <= 32, "a record grew: two entries no longer share a cache line");
}

CKxStorageSession::~CKxStorageSession()
{
    Kx::IgnoreResult(Clear()); // emptying the queues cannot fail
    m_storage.Release();
}

Kx::Result CKxStorageSession::InnerQueryInterface(Kx::Guid iid, void** out)
{
    if (iid == IID_IKxUnknown || iid == IID_IKxStorageSession) {
        *out = static_cast<IKxStorageSession*>(this);
        m_ref.Add();
        return Kx::KX_OK;
    }
    if (iid == IID_CKxStorageSession) {
        *out = this;
        return Kx::KX_OK;
    }
    return Kx::EKX_NOT_SUPPORTED_INTERFACE;
}

uint32_t CKxStorageSession::InnerRelease()
{
    const uint32_t n = m_ref.Drop();
    if (n == 0)
        delete this;
    return n;
}

bool CKxStorageSession::MarkKnown(ChildRecord& record)
{
    if (record.known)
        return false;
    record.known = 1;
    ++m_knownMarks;
    return true;
}

void CKxStorageSession::UnmarkKnown(ChildRecord& record)
{
    if (!record.known)
        return;
    record.known = 0;
    --m_knownMarks;
}

Kx::Result CKxStorageSession::HandOutHeld(const ChildRecord* record, IKxObject** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    if (!record || !record->object)
        return Kx::EKX_NOT_FOUND;
    return record->object.Get()->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
}

void CKxStorageSession::DropHeldObject(const Kx::Guid& id)
{
    ChildRecord* record = m_records.find(id);
    if (!record || !record->object)
        return;
    // The object goes once the record no longer holds it, and the record
    // is not read after that: the object's end may reach the session.
    HeldObject gone(std::move(record->object));
}

void CKxStorageSession::AddKnownId(const Kx::Guid& id)
{
    BuildPendingSets();
    // An id is listed once: a population that keeps or re-adds a child the
    // store already lists must not make it a second result.
    if (MarkKnown(RecordOf(id)))
        Kx::CheckResult(m_known->Add(id));
}

void CKxStorageSession::RemoveKnownId(const Kx::Guid& id)
{
    BuildPendingSets();
    ChildRecord* record = m_records.find(id);
    if (record && record->known) {
        UnmarkKnown(*record);
        Kx::IgnoreResult(m_known->Remove(id)); // the id is known: its removal cannot fail
    }
}

void CKxStorageSession::BuildPendingSets()
{
    BuildKnownSet();
    BuildUnseenSet();
}

void CKxStorageSession::BuildKnownSet()
{
    if (!m_knownSetPending)
        return;
    m_knownSetPending = false;
    m_knownDistinct = false;
    const std::vector<Kx::Guid>& items = m_known->Items();
    m_records.reserve(m_records.size() + items.size());
    std::vector<Kx::Guid> unique;
    unique.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        if (i + Kx::kPrefetchAhead < items.size())
            m_records.prefetch(items[i + Kx::kPrefetchAhead]);
        if (MarkKnown(RecordOf(items[i])))
            unique.push_back(items[i]);
    }
    // A store that promised distinct ids and broke it (an object's id
    // changed behind its back) lists each once from here on; what was
    // read of the list before the sets were made held the repeat.
    if (unique.size() != items.size()) {
        Kx::IgnoreResult(m_known->Clear()); // emptying a list cannot fail
        for (const Kx::Guid& id : unique)
            Kx::CheckResult(m_known->Add(id));
    }
}

void CKxStorageSession::BuildUnseenSet()
{
    if (!m_unseenPending)
        return;
    m_unseenPending = false;
    // The set was empty when the ids were listed (see
    // AddDistinctStoredChildren): an id it already holds is a repeat.
    const std::vector<Kx::Guid>& known = m_known->Items();
    m_unseen.reserve(m_unseen.size() + known.size());
    bool repeat = false;
    for (size_t i = 0; i < known.size(); ++i) {
        if (i + Kx::kPrefetchAhead < known.size())
            m_unseen.prefetch(known[i + Kx::kPrefetchAhead]);
        repeat = !m_unseen.insert(known[i]).second || repeat;
    }
    if (repeat)
        BuildKnownSet(); // takes the repeat out of the list
    else
        m_knownDistinct = m_knownSetPending;
}

bool CKxStorageSession::IsKnownId(const Kx::Guid& id)
{
    BuildPendingSets();
    const ChildRecord* record = m_records.find(id);
    return record && record->known;
}

std::set<Kx::Guid> CKxStorageSession::UnseenIds()
{
    BuildUnseenSet();
    return std::set<Kx::Guid>(m_unseen.begin(), m_unseen.end());
}

void CKxStorageSession::ClearUnseenIds()
{
    m_unseenPending = false;
    m_unseen.clear();
}

void CKxStorageSession::AddStoredChild(const Kx::Guid& id)
{
    AddKnownId(id);
    m_unseen.insert(id);
}

void CKxStorageSession::AddDistinctStoredChildren(const std::vector<Kx::Guid>& ids)
{
    if (m_known->GetCount() != 0 || m_knownMarks != 0 || !m_unseen.empty()) {
        AddStoredChildren(ids);
        return;
    }
    for (const Kx::Guid& id : ids)
        Kx::CheckResult(m_known->Add(id));
    m_knownSetPending = true;
    m_unseenPending = true;
}

void CKxStorageSession::AddStoredChildren(const std::vector<Kx::Guid>& ids)
{
    BuildPendingSets();
    m_records.reserve(m_records.size() + ids.size());
    m_unseen.reserve(m_unseen.size() + ids.size());
    for (const Kx::Guid& id : ids)
        AddStoredChild(id);
}

Kx::Result CKxStorageSession::SetKnownIds(IKxGuidList* ids)
{
    return Kx::Guard([&] {
        if (!ids)
            return Kx::EKX_INVALID_PARAMETER;
        BuildPendingSets();
        Kx::CheckResult(m_known->CopyFrom(ids));
        for (auto& entry : m_records)
            UnmarkKnown(entry.value);
        // Keep the list free of repeats, as every other way in does.
        std::vector<Kx::Guid> unique;
        unique.reserve(m_known->Items().size());
        for (const Kx::Guid& id : m_known->Items())
            if (MarkKnown(RecordOf(id)))
                unique.push_back(id);
        if (unique.size() != m_known->Items().size()) {
            Kx::IgnoreResult(m_known->Clear()); // emptying a list cannot fail
            for (const Kx::Guid& id : unique)
                Kx::CheckResult(m_known->Add(id));
        }
        return Kx::KX_OK;
    });
}

void CKxStorageSession::RemoveKnownIds(const std::set<Kx::Guid>& ids)
{
    if (ids.empty())
        return;
    BuildPendingSets();
    std::vector<Kx::Guid> kept;
    kept.reserve(m_known->Items().size());
    for (const Kx::Guid& id : m_known->Items()) {
        if (ids.count(id)) {
            if (ChildRecord* record = m_records.find(id))
                UnmarkKnown(*record);
        } else
            kept.push_back(id);
    }
    Kx::IgnoreResult(m_known->Clear()); // emptying a list cannot fail
    for (const Kx::Guid& id : kept)
        Kx::CheckResult(m_known->Add(id));
}

void CKxStorageSession::TickWalkProgress()
{
    // Every phase adds ten percent and lasts twice as many calls as the one
    // before: 10 calls reach 10, 30 reach 20, 70 reach 30 ...
    if (!m_ticking)
        return;
    --m_stepsLeft;
    m_walkProgress += m_step;
    if (m_stepsLeft == 0) {
        m_step *= 0.5f;
        m_stepsLeft = static_cast<uint32_t>(10.0f / m_step);
    }
    if (ReportProgress(static_cast<uint32_t>(m_walkProgress)) == Kx::EKX_CANCELLED)
        m_cancelled = true;
}

void CKxStorageSession::PrefetchChild(const Kx::Guid& id) const
{
    m_records.prefetch(id);
}

void CKxStorageSession::PrefetchChildObject(const Kx::Guid& id) const
{
    if (const ChildRecord* record = m_records.find(id); record && record->object)
        for (size_t line = 0; line < kObjectLinesAhead; ++line)
            Kx::PrefetchLine(reinterpret_cast<const char*>(record->object.Get()) + 64 * line);
}

bool CKxStorageSession::IsKnownObject(Kx::Guid id)
{
    // A population asks this before it queues the child: the record that
    // queuing looks up is fetched now, side by side with the unseen set's
    // entry, instead of one after the other later.
    PrefetchChild(id);
    TickWalkProgress();
    BuildUnseenSet();
    m_unseen.erase(id);
    // A refresh mostly meets the children in the order the store listed
    // them: while it does (a child gone from the source skipped), the id
    // is known without a look-up, and the entries of the ids a few places
    // on are fetched ahead. The place is only a hint: an id met out of
    // order leaves it where it is and is looked up.
    const std::vector<Kx::Guid>& known = m_known->Items();
    const bool listOnly = m_knownSetPending && m_knownDistinct;
    for (size_t step = 0; step < 2 && m_walkAt + step < known.size(); ++step) {
        if (known[m_walkAt + step] != id)
            continue;
        m_walkAt += step + 1;
        if (m_walkAt + Kx::kPrefetchAhead < known.size()) {
            const Kx::Guid& ahead = known[m_walkAt + Kx::kPrefetchAhead];
            m_unseen.prefetch(ahead);
            m_records.prefetch(ahead);
        }
        // While the known marks are still to be made and the list is known
        // to hold each id once, the list answers.
        if (listOnly)
            return true;
        break;
    }
    BuildKnownSet();
    if (m_deleted.count(id) != 0)
        return true;
    const ChildRecord* record = m_records.find(id);
    return record && record->known;
}

Kx::Result CKxStorageSession::ClearExpectedIds()
{
    ClearUnseenIds();
    return Kx::KX_OK;
}

Kx::Result CKxStorageSession::SetExpectedIds(IKxGuidList* ids)
{
    return Kx::Guard([&] {
        ClearUnseenIds();
        if (!ids)
            return Kx::KX_OK;
        const uint32_t n = ids->GetCount();
        for (uint32_t i = 0; i < n; ++i) {
            Kx::Guid id;
            Kx::CheckResult(ids->GetAt(i, &id));
            m_unseen.insert(id);
        }
        return Kx::KX_OK;
    });
}

uint32_t CKxStorageSession::GetKnownCount()
{
    return m_known->GetCount();
}

Kx::Result CKxStorageSession::GetKnownId(uint32_t index, Kx::Guid* out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return m_known->GetAt(index, out);
}

Kx::Result CKxStorageSession::GetIds(IKxGuidList** out, uint32_t kind)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        CKxPtr<CKxGuidList> list(new CKxGuidList());
        auto addOperations = [&](uint32_t operationKind) {
            for (const auto& item : m_operations)
                if (item->Kind() == operationKind)
                    Kx::CheckResult(list->Add(item->ObjectId()));
        };
        switch (kind) {
        case Kx::kSessionKnownIds:
            *list = *m_known;
            break;
        case Kx::kSessionAddedIds:
            addOperations(Kx::kOperAdd);
            break;
        case Kx::kSessionUpdatedIds:
            addOperations(Kx::kOperUpdate);
            break;
        case Kx::kSessionDeletedIds:
            addOperations(Kx::kOperDelete);
            break;
        case Kx::kSessionTouchedIds: {
            std::vector<Kx::Guid> touched;
            for (const auto& entry : m_records)
                if (entry.value.touched)
                    touched.push_back(entry.key);
            for (const Kx::Guid& id : SortedIds(std::move(touched)))
                Kx::CheckResult(list->Add(id));
            break;
        }
        default:
            return Kx::EKX_NOT_SUPPORTED;
        }
        return HandOutGuids(list, out);
    });
}

Kx::Result CKxStorageSession::FindAddByTarget(const Kx::Guid& id, IKxObject** out)
{
    for (const OperList* list : {&m_operations, &m_outsideOperations}) {
        for (const auto& item : *list) {
            if (item->Kind() == Kx::kOperAdd && item->TargetId() == id && item->CurrentObject())
                return item->GetObject(out);
        }
    }
    return Kx::EKX_NOT_FOUND;
}

Kx::Result CKxStorageSession::GetObject(Kx::Guid id, IKxObject** out, IKxPropIdList* properties)
{
    if (m_cancelled)
        return Kx::EKX_CANCELLED;
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        if (Kx::Succeeded(HandOutHeld(m_records.find(id), out)))
            return Kx::KX_OK;
        if (!id.IsNull() && Kx::Succeeded(FindAddByTarget(id, out)))
            return Kx::KX_OK;
        if (!m_storage)
            return Kx::EKX_INVALID_POINTER;
        const Kx::Result r = m_storage->GetObject(id, out, properties);
        if (Kx::Succeeded(r) && *out && !m_storeHoldsObjects) {
            // Held under its own id; an id already held stays as it is.
            ChildRecord& record = RecordOf(OidOf(*out));
            if (!record.object)
                record.object.Hold(*out);
        }
        return r;
    });
}

Kx::Result CKxStorageSession::LoadObject(Kx::Guid id, IKxObject** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        if (Kx::Succeeded(HandOutHeld(m_records.find(id), out)))
            return Kx::KX_OK;
        if (!m_storage)
            return Kx::EKX_INVALID_POINTER;
        return m_storage->LoadObject(id, out);
    });
}

bool CKxStorageSession::IsDeletedObject(Kx::Guid id)
{
    return m_deleted.count(id) != 0;
}

bool CKxStorageSession::IsTouchedObject(Kx::Guid id)
{
    const ChildRecord* record = m_records.find(id);
    return record && record->touched;
}

void CKxStorageSession::ClearTouchedIds()
{
    for (auto& entry : m_records) {
        entry.value.touched = 0;
        if (entry.value.IsEmpty())
            m_records.erase(entry.key); // marks the entry removed: the walk goes on
    }
}

void CKxOperItemEnd::operator()(CKxOperItem* item) const
{
    item->~CKxOperItem();
    if (session)
        session->FreeOperation(item);
}

// A free place is poisoned for AddressSanitizer (a no-op in other builds),
// so that an item used after it went is caught as it would be on the heap.
void CKxStorageSession::FreeOperation(CKxOperItem* item) noexcept
{
    m_freeOperSlots = new (static_cast<void*>(item)) FreeOperSlot{m_freeOperSlots};
    ASAN_POISON_MEMORY_REGION(item, sizeof(CKxOperItem));
}

CKxStorageSession::OperPtr CKxStorageSession::MakeOperation(uint32_t kind)
{
    static_assert(alignof(CKxOperItem) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    static_assert(sizeof(FreeOperSlot) <= sizeof(CKxOperItem) && alignof(FreeOperSlot) <= alignof(CKxOperItem));
    if (FreeOperSlot* slot = m_freeOperSlots) {
        ASAN_UNPOISON_MEMORY_REGION(slot, sizeof(CKxOperItem));
        m_freeOperSlots = slot->next;
        return OperPtr(new (static_cast<void*>(slot)) CKxOperItem(kind), CKxOperItemEnd{this});
    }
    if (m_operBlockAt < m_operBlocks.size() && m_operBlockUsed == OperBlockItems(m_operBlockAt)) {
        ++m_operBlockAt;
        m_operBlockUsed = 0;
    }
    if (m_operBlockAt == m_operBlocks.size()) {
        // Not cleared: every item is constructed in place before use.
        m_operBlocks.emplace_back(new std::byte[OperBlockItems(m_operBlockAt) * sizeof(CKxOperItem)]);
        ASAN_POISON_MEMORY_REGION(m_operBlocks.back().get(), OperBlockItems(m_operBlockAt) * sizeof(CKxOperItem));
        m_operBlockUsed = 0;
    }
    std::byte* at = m_operBlocks[m_operBlockAt].get() + m_operBlockUsed * sizeof(CKxOperItem);
    ASAN_UNPOISON_MEMORY_REGION(at, sizeof(CKxOperItem));
    OperPtr item(new (at) CKxOperItem(kind), CKxOperItemEnd{this});
    ++m_operBlockUsed;
    return item;
}

void CKxStorageSession::RecycleOperationBlocks()
{
    if (!m_operations.empty() || !m_outsideOperations.empty())
        return;
    // No item lives: every place is free, and handing them out in order
    // again keeps the next walk's items side by side.
    m_operBlockAt = 0;
    m_operBlockUsed = 0;
    m_freeOperSlots = nullptr;
    for (size_t block = 0; block < m_operBlocks.size(); ++block)
        ASAN_POISON_MEMORY_REGION(m_operBlocks[block].get(), OperBlockItems(block) * sizeof(CKxOperItem));
}

void CKxStorageSession::QueueOperation(OperPtr item)
{
    const Kx::Guid id = item->ObjectId();
    QueueOperation(std::move(item), RecordOf(id));
}

void CKxStorageSession::QueueOperation(OperPtr item, ChildRecord& record)
{
    const size_t index = m_operations.size();
    if (index >= kNoOperation)
        throw Kx::EKX_NOT_ENOUGH_MEMORY;
    m_nextOperation.push_back(kNoOperation);
    try {
        m_operations.push_back(std::move(item));
    } catch (...) {
        m_nextOperation.pop_back();
        throw;
    }
    const uint32_t at = static_cast<uint32_t>(index);
    if (record.firstOperation == kNoOperation)
        record.firstOperation = at;
    else
        m_nextOperation[record.lastOperation] = at;
    record.lastOperation = at;
}

CKxOperItem* CKxStorageSession::FindOperationByObjectId(const Kx::Guid& id)
{
    const ChildRecord* record = m_records.find(id);
    if (!record || record->firstOperation == kNoOperation)
        return nullptr;
    return m_operations[record->firstOperation].get();
}

Kx::Result CKxStorageSession::AddObject(IKxObject* object, uint32_t flags)
{
    if (!object)
        return Kx::EKX_INVALID_PARAMETER;
    if (m_cancelled)
        return Kx::EKX_CANCELLED;
    return Kx::Guard([&] {
        auto item = MakeOperation(Kx::kOperAdd);
        Kx::Guid sid, pid;
        const Kx::Guid oid = OidOf(object);
        sid = Kx::SidOf(object);
        pid = Kx::PidOf(object);
        item->SetQueuedIds(sid, oid, pid);
        item->SetObjectId(oid);
        item->SetFlags(flags);
        Kx::CheckResult(item->HoldObject(object));
        if (m_parentId.IsNull() || m_parentId == pid) {
            BuildPendingSets();
            // One record answers all four: known, queued, held, touched.
            ChildRecord& record = RecordOf(oid);
            if (MarkKnown(record))
                Kx::CheckResult(m_known->Add(oid));
            QueueOperation(std::move(item), record);
            if (!record.object)
                record.object.Hold(object); // an id already held keeps its object
            record.touched = 1;
        } else {
            Kx::IgnoreResult(m_outsideObjects->Add(object)); // a duplicate is ignored
            m_outsideOperations.push_back(std::move(item));
            RecordOf(oid).touched = 1;
        }
        return Kx::KX_OK;
    });
}

Kx::Result CKxStorageSession::KeepObject(IKxObject* object)
{
    if (!object)
        return Kx::EKX_INVALID_PARAMETER;
    if (m_cancelled)
        return Kx::EKX_CANCELLED;
    return Kx::Guard([&] {
        const Kx::Guid oid = OidOf(object);
        AddKnownId(oid);
        ChildRecord& record = RecordOf(oid);
        if (!record.object)
            record.object.Hold(object); // an id already held keeps its object
        return Kx::KX_OK;
    });
}

Kx::Result CKxStorageSession::UpdateObject(IKxObject* object, uint32_t flags)
{
    if (!object)
        return Kx::EKX_INVALID_PARAMETER;
    if (m_cancelled)
        return Kx::EKX_CANCELLED;
    return Kx::Guard([&] {
        const Kx::Guid oid = OidOf(object);
        if (m_deleted.count(oid))
            return Kx::KX_OK;
        if (CKxOperItem* queued = FindOperationByObjectId(oid)) {
            ChildRecord& record = RecordOf(oid);
            record.touched = 1;
            record.object.Hold(object); // the update's object replaces the one held
            queued->SetFlags(flags);
            return queued->HoldReplacement(object);
        }
        auto item = MakeOperation(Kx::kOperUpdate);
        item->SetObjectId(oid);
        item->SetFlags(flags);
        Kx::CheckResult(item->HoldObject(object));
        const Kx::Guid pid = PidOf(object);
        if (m_parentId.IsNull() || m_parentId == pid) {
            ChildRecord& record = RecordOf(oid);
            QueueOperation(std::move(item), record);
            record.touched = 1;
            // Last: the object let go of may call back into the session and
            // move the record.
            record.object.Hold(object); // the update's object replaces the one held
        } else {
            m_outsideOperations.push_back(std::move(item));
            RecordOf(oid).touched = 1;
        }
        return Kx::KX_OK;
    });
}

Kx::Result CKxStorageSession::DeleteObject(Kx::Guid id, uint32_t flags)
{
    return Kx::Guard([&] {
        DropHeldObject(id);
        RemoveKnownId(id);
        if (const ChildRecord* record = m_records.find(id)) {
            for (uint32_t index = record->firstOperation; index != kNoOperation; index = m_nextOperation[index]) {
                CKxOperItem* item = m_operations[index].get();
                if (item->Kind() == Kx::kOperAdd && item->TargetId().IsNull()) {
                    // Taken back: the add never reaches the store.
                    item->SetKind(Kx::kOperNone);
                    item->DropObject();
                    item->SetFlags(flags);
                    return Kx::KX_OK;
                }
            }
        }
        auto item = MakeOperation(Kx::kOperDelete);
        item->SetObjectId(id);
        item->SetFlags(flags);
        QueueOperation(std::move(item));
        return Kx::KX_OK;
    });
}

Kx::Result CKxStorageSession::RecoverObject(Kx::Guid id)
{
    return Kx::Guard([&] {
        auto item = MakeOperation(Kx::kOperRecover);
        item->SetObjectId(id);
        QueueOperation(std::move(item));
        return Kx::KX_OK;
    });
}

Kx::Result CKxStorageSession::CopyObject(Kx::Guid sourceId, IKxObject* object, uint32_t flags, Kx::Guid copyId)
{
    return Kx::Guard([&] {
        auto item = MakeOperation(Kx::kOperCopy);
        item->SetObjectId(sourceId);
        item->SetFlags(flags);
        if (object)
            Kx::CheckResult(item->HoldObject(object));
        item->SetTargetId(copyId);
        QueueOperation(std::move(item));
        return Kx::KX_OK;
    });
}

Kx::Result CKxStorageSession::MoveObject(Kx::Guid id, IKxObject* object, uint32_t flags, Kx::Guid newId)
{
    return Kx::Guard([&] {
        DropHeldObject(id);
        RemoveKnownId(id);
        auto item = MakeOperation(Kx::kOperMove);
        item->SetObjectId(id);
        item->SetFlags(flags);
        if (object)
            Kx::CheckResult(item->HoldObject(object));
        item->SetTargetId(newId);
        QueueOperation(std::move(item));
        return Kx::KX_OK;
    });
}

Kx::Result CKxStorageSession::ChangeObjectId(Kx::Guid oldId, Kx::Guid newId)
{
    return Kx::Guard([&] {
        BuildPendingSets();
        Kx::Result result = Kx::EKX_NOT_FOUND;
        bool done = false;
        for (OperList* list : {&m_operations, &m_outsideOperations}) {
            for (auto& item : *list) {
                if (!done && item->TargetId() == oldId) {
                    // SetTargetId gives the new id to the replacement object,
                    // or to the object of an add.
                    item->SetTargetId(newId);
                    result = Kx::KX_OK;
                    done = true;
                }
            }
        }
        bool pathsChanged = false;
        for (auto& entry : m_paths) {
            if (entry.id == oldId) {
                entry.id = newId;
                result = Kx::KX_OK;
                pathsChanged = true;
            }
        }
        if (pathsChanged)
            RebuildPathIndex();
        for (auto& resource : m_resources) {
            if (resource->objectId == oldId) {
                resource->objectId = newId;
                result = Kx::KX_OK;
            }
        }
        if (ChildRecord* old = m_records.find(oldId); old && old->touched) {
            old->touched = 0;
            RecordOf(newId).touched = 1;
        }
        if (Kx::Failed(result))
            return result;
        if (ChildRecord* old = m_records.find(oldId); old && old->known) {
            const uint32_t n = m_known->GetCount();
            for (uint32_t i = 0; i < n; ++i) {
                Kx::Guid id;
                if (Kx::Failed(m_known->GetAt(i, &id)))
                    break; // within the count: not reached
                if (id == oldId) {
                    Kx::CheckResult(m_known->SetAt(i, newId));
                    break;
                }
            }
            UnmarkKnown(*old);
            MarkKnown(RecordOf(newId));
        }
        ChildRecord* old = m_records.find(oldId);
        if (old && old->object) {
            // Taken out to be put back under its new id. An id already held
            // keeps its object: this one goes, and the change answers that
            // the id exists.
            HeldObject object(std::move(old->object));
            Kx::PutOid(object.Get(), newId);
            ChildRecord& record = RecordOf(OidOf(object.Get()));
            if (record.object)
                return Kx::EKX_ALREADY_EXIST;
            record.object = std::move(object);
        }
        return Kx::KX_OK;
    });
}

Kx::Result CKxStorageSession::SetOperationResult(Kx::Guid id, int32_t result)
{
    for (auto& item : m_operations) {
        if (item->Kind() == Kx::kOperNone)
            continue;
        const bool replacementHasId = item->Replacement() && OidOf(item->Replacement()) == id;
        if (replacementHasId || item->ObjectId() == id || item->TargetId() == id) {
            item->SetResult(result);
            return Kx::KX_OK;
        }
    }
    return Kx::EKX_NOT_FOUND;
}

void CKxStorageSession::AppendPath(const Kx::Guid& id, const char16_t* path)
{
    m_paths.push_back({id, path});
    const size_t index = m_paths.size() - 1;
    m_pathIndex.emplace(m_paths.back().path, index);
    m_pathIdIndex.emplace(id, index);
}

void CKxStorageSession::RebuildPathIndex()
{
    m_pathIndex.clear();
    m_pathIdIndex.clear();
    for (size_t i = 0; i < m_paths.size(); ++i) {
        m_pathIndex.emplace(m_paths[i].path, i);
        m_pathIdIndex.emplace(m_paths[i].id, i);
    }
}

Kx::Result CKxStorageSession::AddPath(const char16_t* path, Kx::Guid* id, bool makeId)
{
    if (!m_pathsEnabled)
        return Kx::EKX_NOT_SUPPORTED;
    if (!path || !id)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        if (makeId)
            Kx::CheckResult(Kx::MakeNameId(path, id));
        AppendPath(*id, path);
        return Kx::KX_OK;
    });
}

Kx::Result CKxStorageSession::AddPathWithId(Kx::Guid id, const char16_t* path)
{
    if (!m_pathsEnabled)
        return Kx::EKX_NOT_SUPPORTED;
    if (!path)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] { AppendPath(id, path); });
}

Kx::Result CKxStorageSession::FindIdByPath(const char16_t* path, Kx::Guid* out)
{
    if (!m_pathsEnabled)
        return Kx::EKX_NOT_SUPPORTED;
    if (!path || !out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        auto it = m_pathIndex.find(std::u16string(path));
        if (it == m_pathIndex.end())
            return Kx::EKX_NOT_FOUND;
        *out = m_paths[it->second].id;
        return Kx::KX_OK;
    });
}

Kx::Result CKxStorageSession::FindPathById(Kx::Guid id, IKxString** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        auto it = m_pathIdIndex.find(id);
        if (it == m_pathIdIndex.end())
            return Kx::EKX_NOT_FOUND;
        CKxPtr<CKxString> text(new CKxString(m_paths[it->second].path.c_str()));
        return text->QueryInterface(IID_IKxString, reinterpret_cast<void**>(out));
    });
}

const SessionResourceItem* CKxStorageSession::FindResource(const Kx::Guid& objectId,
                                                           const Kx::Guid& resourceId) const
{
    for (const auto& item : m_resources)
        if (item->objectId == objectId && item->resourceId == resourceId)
            return item.get();
    return nullptr;
}

Kx::Result CKxStorageSession::AppendResource(std::unique_ptr<SessionResourceItem> item)
{
    m_resources.push_back(std::move(item));
    return Kx::KX_OK;
}

Kx::Result CKxStorageSession::AddResource(Kx::Guid objectId, Kx::Guid resourceId, uint64_t size, const void* bytes,
                                          Kx::Guid format)
{
    if (bytes && size > kMaxResourceBytes)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        auto item = std::make_unique<SessionResourceItem>();
        item->objectId = objectId;
        item->resourceId = resourceId;
        CKxPtr<CKxPropertyList> list(new CKxPropertyList());
        item->properties = list.Get();
        SetUInt64Property(item->properties, kResourceSizeKey, size);
        if (!format.IsNull()) {
            item->format = format;
            SetGuidProperty(item->properties, kResourceFormatKey, format);
        }
        if (bytes)
            item->content.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
        return AppendResource(std::move(item));
    });
}

Kx::Result CKxStorageSession::AddResourceWithProperties(Kx::Guid objectId, Kx::Guid resourceId, uint64_t size,
                                                        const void* bytes, IKxPropertyList* properties)
{
    if (bytes && size > kMaxResourceBytes)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        auto item = std::make_unique<SessionResourceItem>();
        item->objectId = objectId;
        item->resourceId = resourceId;
        CKxPtr<CKxPropertyList> list(new CKxPropertyList());
        if (properties)
            Kx::CheckResult(list->CopyFrom(properties));
        item->properties = list.Get();
        SetUInt64Property(item->properties, kResourceSizeKey, size);
        if (bytes)
            item->content.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
        return AppendResource(std::move(item));
    });
}

Kx::Result CKxStorageSession::AddResourceFile(Kx::Guid objectId, Kx::Guid resourceId, const char16_t* path,
                                              Kx::Guid format)
{
    if (!path)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        auto item = std::make_unique<SessionResourceItem>();
        item->objectId = objectId;
        item->resourceId = resourceId;
        item->fromFile = true;
        CKxPtr<CKxPropertyList> list(new CKxPropertyList());
        item->properties = list.Get();
        SetTextProperty(item->properties, kResourcePathKey, path);
        if (!format.IsNull()) {
            item->format = format;
            SetGuidProperty(item->properties, kResourceFormatKey, format);
        }
        return AppendResource(std::move(item));
    });
}

Kx::Result CKxStorageSession::CopyResource(Kx::Guid objectId, Kx::Guid resourceId, IKxUnknown* source)
{
    if (!source)
        return Kx::EKX_INVALID_PARAMETER;
    if (FindResource(objectId, resourceId))
        return Kx::EKX_ALREADY_EXIST;
    return Kx::Guard([&] {
        CKxPtr<IKxResourceManager> manager;
        Kx::CheckResult(manager.QueryFrom(source));
        CKxPtr<IKxPropertyList> info;
        if (Kx::Failed(manager->GetResourceInfo(resourceId, info.ResetForOutput(), Kx::kResourceScopeOwn)))
            info.Release();
        CKxPtr<IKxResStream> stream;
        Kx::CheckResult(manager->GetResourceStream(resourceId, kStreamRead, stream.ResetForOutput(),
                                                   Kx::kResourceScopeOwn));
        if (!stream)
            return Kx::EKX_INVALID_POINTER;
        uint64_t size = 0;
        Kx::Result r = stream->GetSize(&size);
        if (Kx::Succeeded(r) && size > kMaxResourceBytes)
            r = Kx::EKX_NOT_ENOUGH_MEMORY;
        auto item = std::make_unique<SessionResourceItem>();
        if (Kx::Succeeded(r)) {
            item->objectId = objectId;
            item->resourceId = resourceId;
            CKxPtr<CKxPropertyList> list(new CKxPropertyList());
            if (info)
                Kx::CheckResult(list->CopyFrom(info));
            item->properties = list.Get();
            SetUInt64Property(item->properties, kResourceSizeKey, size);
            item->content.resize(static_cast<size_t>(size));
            // The whole content, in as many reads as a 32-bit length needs.
            uint64_t done = 0;
            while (Kx::Succeeded(r) && done < size) {
                uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(size - done, 0x40000000u));
                r = stream->Read(&len, item->content.data() + done, 0);
                if (Kx::Succeeded(r) && len == 0)
                    r = Kx::EKX_NO_MORE_DATA; // the stream held less than it said
                done += len;
            }
        }
        Kx::IgnoreResult(stream->Close()); // the content is read: closing loses nothing
        if (Kx::Failed(r))
            return r;
        return AppendResource(std::move(item));
    });
}

Kx::Result CKxStorageSession::GetResourceStream(Kx::Guid objectId, Kx::Guid resourceId, uint32_t mode,
                                                IKxResStream** out)
{
    if (mode != kStreamRead)
        return Kx::EKX_NOT_SUPPORTED;
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        const SessionResourceItem* item = FindResource(objectId, resourceId);
        if (!item)
            return Kx::EKX_NOT_FOUND;
        if (item->content.size() > kMaxResourceBytes)
            return Kx::EKX_NOT_ENOUGH_MEMORY;
        CKxPtr<CKxStream> stream(new CKxStream());
        Kx::CheckResult(stream->Data().SetData(static_cast<uint32_t>(item->content.size()), item->content.data()));
        Kx::CheckResult(stream->Seek(0));
        return stream->QueryInterface(IID_IKxResStream, reinterpret_cast<void**>(out));
    });
}

Kx::Result CKxStorageSession::ReportProgress(uint32_t percent)
{
    if (m_cancelled)
        return Kx::EKX_CANCELLED;
    if (!m_enumNtf)
        return Kx::KX_OK;
    // The walk owns the first half of an enumeration's progress.
    return m_enumNtf->OnEnumProgress(std::min<uint32_t>(percent, 100) / 2);
}

Kx::Result CKxStorageSession::ReportItemProgress(uint32_t kind, uint32_t value, IKxString* name)
{
    if (m_cancelled)
        return Kx::EKX_CANCELLED;
    if (!m_managerNtf)
        return Kx::KX_OK;
    return m_managerNtf->OnCommitItemProgress(kind, value, name);
}

Kx::Result CKxStorageSession::ReportResult(uint32_t kind, int32_t result, IKxObject* object)
{
    if (m_cancelled)
        return Kx::EKX_CANCELLED;
    if (!m_managerNtf)
        return Kx::KX_OK;
    switch (kind) {
    case Kx::kOperAdd:
        return m_managerNtf->OnCommitAdded(result, object);
    case Kx::kOperUpdate:
        return m_managerNtf->OnCommitUpdated(result, object);
    case Kx::kOperDelete:
        return m_managerNtf->OnCommitDeleted(result, object);
    default:
        return Kx::KX_OK;
    }
}

Kx::Result CKxStorageSession::ResetProgress()
{
    m_cancelled = false;
    m_ticking = false;
    return Kx::KX_OK;
}

Kx::Result CKxStorageSession::GetEnumeratorNtf(IKxObjectEnumeratorNtf** out)
{
    if (!m_enumNtf)
        return Kx::EKX_INVALID_POINTER;
    return KxHandOut(m_enumNtf.Get(), out);
}

Kx::Result CKxStorageSession::GetManagerNtf(IKxObjectManagerNtf** out)
{
    if (!m_managerNtf)
        return Kx::EKX_INVALID_POINTER;
    return KxHandOut(m_managerNtf.Get(), out);
}

void CKxStorageSession::ClearOperations()
{
    // Each operation lets go of the object it holds: the items and objects
    // a few places on are fetched while one goes, since after a walk over
    // 100,000 children neither is in any cache.
    const size_t n = m_operations.size();
    for (size_t i = 0; i < n; ++i) {
        if (i + Kx::kPrefetchAhead < n)
            Kx::PrefetchLine(m_operations[i + Kx::kPrefetchAhead].get());
        if (i + Kx::kPrefetchAhead / 2 < n)
            Kx::PrefetchLine(m_operations[i + Kx::kPrefetchAhead / 2]->CurrentObject());
        m_operations[i].reset();
    }
    m_operations.clear();
    m_nextOperation.clear();
    for (auto& entry : m_records) {
        entry.value.firstOperation = kNoOperation;
        entry.value.lastOperation = kNoOperation;
        if (entry.value.IsEmpty())
            m_records.erase(entry.key); // marks the entry removed: the walk goes on
    }
    RecycleOperationBlocks();
}

void CKxStorageSession::ClearPaths()
{
    m_paths.clear();
    m_pathIndex.clear();
    m_pathIdIndex.clear();
}

Kx::Result CKxStorageSession::Clear()
{
    m_outsideOperations.clear();
    ClearOperations();
    ClearPaths();
    m_resources.clear();
    m_knownSetPending = false;
    m_unseenPending = false;
    m_unseen.clear();
    m_deleted.clear();
    m_walkAt = 0;
    m_knownDistinct = false;
    Kx::IgnoreResult(m_known->Clear()); // emptying a list cannot fail
    // The objects go only once the session holds none: one that looks at
    // the session while it goes finds nothing. The emptied table is kept
    // for the next walk unless that added records meanwhile.
    Records gone;
    gone.swap(m_records);
    m_knownMarks = 0;
    gone.clear();
    if (m_records.empty())
        m_records.swap(gone);
    Kx::IgnoreResult(m_outsideObjects->Clear()); // emptying a map cannot fail
    m_enumNtf.Release();
    m_managerNtf.Release();
    return Kx::KX_OK;
}

uint32_t CKxStorageSession::GetPendingCount(bool resourcesOnly)
{
    const size_t resources = m_resources.size();
    if (resourcesOnly)
        return static_cast<uint32_t>(resources);
    return static_cast<uint32_t>(m_operations.size() + m_outsideOperations.size() + resources);
}

Kx::Result CKxStorageSession::GetOutsideObjects(IKxObjectList** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return m_outsideObjects->QueryInterface(IID_IKxObjectList, reinterpret_cast<void**>(out));
}

Kx::Result CKxStorageSession::GetUnseenIds(IKxGuidList** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        BuildUnseenSet();
        CKxPtr<CKxGuidList> list(new CKxGuidList());
        for (const Kx::Guid& id : SortedIds(m_unseen))
            Kx::CheckResult(list->Add(id));
        return HandOutGuids(list, out);
    });
}
