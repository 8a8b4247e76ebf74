// The ids a session holds: the records of its children (known, touched,
// their objects), the known ids the store listed, the unseen ones a walk has
// not met again and the deleted ones, and how a walk asks about them.
#include "KxStorageSession.h"
#include "IKxStorageRecords.h"
#include "KxHeaderIds.h"

#include "KxGuidList.h"
#include "KxObjectList.h"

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

Kx::Result HandOutGuids(const CKxPtr<CKxGuidList>& list, IKxGuidList** out)
{
    return list->QueryInterface(IID_IKxGuidList, reinterpret_cast<void**>(out));
}

} // namespace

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

IKxObject* CKxStorageSession::FindAddByTarget(const Kx::Guid& id) const
{
    for (const OperList* list : {&m_operations, &m_outsideOperations}) {
        for (const auto& item : *list) {
            if (item->Kind() == Kx::kOperAdd && item->TargetId() == id && item->CurrentObject())
                return item->CurrentObject();
        }
    }
    return nullptr;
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
        if (IKxObject* added = id.IsNull() ? nullptr : FindAddByTarget(id))
            return KxHandOut(added, out);
        if (!m_storage)
            return Kx::EKX_INVALID_POINTER;
        // Inside a batch read (a listing's), a child the session does not
        // hold goes out as its stored record, in the saved form of the object
        // the store would make, with no object made; it is not held, being
        // no live object.
        CKxPtr<IKxStorageRecords> records;
        if (!properties && Kx::Succeeded(records.QueryFrom(m_storage.Get()))) {
            if (!m_ahead.empty() && Kx::Succeeded(TakeReadAhead(id, records.Get(), out)))
                return Kx::KX_OK;
            const Kx::Result stored = records->TakeStoredForm(id, out);
            if (Kx::Succeeded(stored) && *out)
                return Kx::KX_OK;
            // Not inside a batch that holds the child's record (which reads
            // ahead of its own): a reader of one child at a time.
            if (stored == Kx::EKX_NOT_FOUND && !m_storeHoldsObjects && ReadAhead(id, records.Get())
                && Kx::Succeeded(TakeReadAhead(id, records.Get(), out)))
                return Kx::KX_OK;
        }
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

bool CKxStorageSession::ReadAhead(const Kx::Guid& id, IKxStorageRecords* records)
{
    // A reader that asks for the children one by one mostly walks them in
    // the known order: one read of the next few records costs the database
    // far less than a read of each. Any other miss is read alone.
    const std::vector<Kx::Guid>& known = m_known->Items();
    if (m_readAheadAt >= known.size() || known[m_readAheadAt] != id)
        return false;
    const size_t from = m_readAheadAt;
    const size_t end = std::min(known.size(), from + m_readAheadSize);
    m_readAheadAt = end;
    m_readAheadSize = std::min(2 * m_readAheadSize, kReadAheadMost);
    // What the session answers from its own records, or the store from
    // what its batch holds, is not read ahead.
    std::vector<Kx::Guid> window;
    window.reserve(end - from);
    for (size_t i = from; i < end; ++i)
        if (!HoldsObject(known[i]))
            window.push_back(known[i]);
    if (window.size() < 2)
        return false;
    DropReadAhead();
    // Taken before the read: a change that races it moves the stamp after
    // it, and the window is then read again rather than answered.
    IKxStorageRecords::Stamp stamp;
    if (Kx::Failed(records->GetRecordsStamp(&stamp)))
        return false;
    Kx::GuidMap<CKxPtr<IKxObject>> made;
    const Kx::Result r = records->WithRecords(static_cast<uint32_t>(window.size()), window.data(), [&] {
        // Each object is made as GetObject makes it from the store; one that
        // cannot be made is left to its own read.
        for (const Kx::Guid& wanted : window) {
            CKxPtr<IKxObject> object;
            if (Kx::Failed(m_storage->GetObject(wanted, object.ResetForOutput(), nullptr)) || !object
                || OidOf(object) != wanted)
                continue;
            *made.try_emplace(wanted).first = std::move(object);
        }
        return Kx::KX_OK;
    });
    if (Kx::Failed(r) || made.empty())
        return false;
    m_ahead.swap(made);
    m_aheadIds.assign(known.begin() + static_cast<ptrdiff_t>(from), known.begin() + static_cast<ptrdiff_t>(end));
    m_aheadFrom = from;
    m_aheadStamp = stamp;
    return true;
}

Kx::Result CKxStorageSession::TakeReadAhead(const Kx::Guid& id, IKxStorageRecords* records, IKxObject** out)
{
    CKxPtr<IKxObject>* ahead = m_ahead.find(id);
    if (!ahead)
        return Kx::EKX_NOT_FOUND;
    // Handed out only if nothing that could change it happened since it
    // was read: no write to the database's files by anyone, and no change
    // to the store's live objects, allocators or database.
    IKxStorageRecords::Stamp now;
    if (Kx::Failed(records->GetRecordsStamp(&now)) || !(now == m_aheadStamp)) {
        const auto at = std::find(m_aheadIds.begin(), m_aheadIds.end(), id);
        if (at != m_aheadIds.end())
            m_readAheadAt = m_aheadFrom + static_cast<size_t>(at - m_aheadIds.begin());
        m_readAheadSize = kReadAheadFirst;
        DropReadAhead();
        return Kx::EKX_NOT_FOUND;
    }
    CKxPtr<IKxObject> object(std::move(*ahead));
    m_ahead.erase(id);
    // Held under its id from here on, as an object the store hands out is.
    ChildRecord& record = RecordOf(id);
    if (!record.object)
        record.object.Hold(object);
    return HandOutHeld(&record, out);
}

void CKxStorageSession::DropReadAhead()
{
    // Taken out first: an object's end may reach the session.
    Kx::GuidMap<CKxPtr<IKxObject>> gone;
    gone.swap(m_ahead);
    m_aheadIds.clear();
    gone.clear();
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

bool CKxStorageSession::HoldsObject(Kx::Guid id)
{
    // The same look-ups, in the same order, as GetObject makes before it
    // asks the store.
    if (m_cancelled)
        return false;
    const ChildRecord* record = m_records.find(id);
    if (record && record->object)
        return true;
    return !id.IsNull() && FindAddByTarget(id);
}

void CKxStorageSession::ClearTouchedIds()
{
    for (auto& entry : m_records) {
        entry.value.touched = 0;
        if (entry.value.IsEmpty())
            m_records.erase(entry.key); // marks the entry removed: the walk goes on
    }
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
