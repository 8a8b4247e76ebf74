// The queued operations: the blocks their items live in, and how adds,
// updates, deletes, copies, moves and id changes are queued, chained to
// their object's record, looked up and emptied.
#include "KxStorageSession.h"
#include "KxHeaderIds.h"

#include "KxGuidList.h"
#include "KxObjectList.h"

#include <new>

#include <sanitizer/asan_interface.h>

using Kx::OidOf;

namespace {

Kx::Guid PidOf(IKxObject* object)
{
    Kx::Guid id;
    id = Kx::PidOf(object);
    return id;
}

} // namespace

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

Kx::Result CKxStorageSession::GetOutsideObjects(IKxObjectList** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return m_outsideObjects->QueryInterface(IID_IKxObjectList, reinterpret_cast<void**>(out));
}
