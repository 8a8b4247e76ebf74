#include "KxPropertyList.h"

#include "KxPropIdList.h"
#include "KxVariant.h"

#include <algorithm>

namespace {

// Smallest saved category (GUID and value count) and value (number, type
// byte, length): the bounds for the counts a loader accepts.
constexpr uint64_t kMinSavedCategory = 16 + 4;
constexpr uint64_t kMinSavedValue = 4 + 1 + 4;
// The room a category's first value makes. A value lies in its entry (about
// a hundred bytes), and most categories hold one or two: room for four
// serves them in one allocation, where room for eight left each object's
// lists several hundred bytes of empty entries.
constexpr size_t kFirstRoom = 4;
// The same for an object's categories.
constexpr size_t kFirstCategoryRoom = 4;

bool IsUnlisted(const Kx::Guid& category)
{
    return category == Kx::kHiddenCategory || category == Kx::kTransientCategory;
}

// Puts entries loaded out of key order in order, the last of a key given
// twice winning: one sort for the whole load, however hostile its order,
// instead of an insertion per entry.
template <class Entries>
void KeepLastInKeyOrder(Entries& entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t kept = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i + 1 < entries.size() && !(entries[i].first < entries[i + 1].first))
            continue; // a later entry has the same key
        if (kept != i)
            entries[kept] = std::move(entries[i]);
        ++kept;
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
}

// Runs KeepLastInKeyOrder when a load leaves, also through a failure (what
// was read before it stays), if an entry came out of order.
template <class Entries>
struct KeyOrderOnExit {
    Entries& entries;
    bool disordered = false;
    ~KeyOrderOnExit()
    {
        if (disordered)
            KeepLastInKeyOrder(entries);
    }
};

} // namespace

CKxPropDataList::CKxPropDataList() = default;
CKxPropDataList::~CKxPropDataList() = default;

std::vector<CKxPropDataList::Entry>::iterator CKxPropDataList::Place(uint32_t number)
{
    return std::lower_bound(m_values.begin(), m_values.end(), number,
                            [](const Entry& e, uint32_t n) { return e.first < n; });
}

std::vector<CKxPropDataList::Entry>::const_iterator CKxPropDataList::Place(uint32_t number) const
{
    return std::lower_bound(m_values.begin(), m_values.end(), number,
                            [](const Entry& e, uint32_t n) { return e.first < n; });
}

CKxVariant* CKxPropDataList::Find(uint32_t number) const
{
    auto it = Place(number);
    // The table is the list's own; the pointer lends a value it holds.
    return it == m_values.end() || it->first != number ? nullptr : const_cast<CKxVariant*>(&it->second);
}

Kx::Result CKxPropDataList::GetCopy(uint32_t number, IKxVariant** out) const
{
    CKxVariant* stored = Find(number);
    if (!stored)
        return Kx::EKX_PROP_ID_NOT_FOUND;
    CKxPtr<CKxVariant> copy(new CKxVariant());
    Kx::CheckResult(copy->CopyFrom(static_cast<IKxVariant*>(stored)));
    return copy->QueryInterface(IID_IKxVariant, reinterpret_cast<void**>(out));
}

Kx::Result CKxPropDataList::Set(uint32_t number, IKxVariant* value)
{
    if (!value)
        return Kx::EKX_INVALID_POINTER;
    CKxVariant* stored = Find(number);
    if (stored) {
        if (stored->IsEqual(value))
            return Kx::KX_OK;
        return stored->CopyFrom(value);
    }
    CKxVariant fresh;
    Kx::Result r = fresh.CopyFrom(value);
    if (Kx::Failed(r))
        return r;
    if (m_values.empty())
        m_values.reserve(kFirstRoom); // one allocation for a whole object's values, not a growth per doubling
    m_values.emplace(Place(number), number, std::move(fresh));
    return r;
}

Kx::Result CKxPropDataList::Remove(uint32_t number)
{
    auto it = Place(number);
    if (it == m_values.end() || it->first != number)
        return Kx::EKX_PROP_ID_NOT_FOUND;
    m_values.erase(it);
    return Kx::KX_OK;
}

void CKxPropDataList::AppendKeys(const Kx::Guid& category, IKxPropIdList* list) const
{
    for (auto& [number, value] : m_values)
        Kx::CheckResult(list->Add(Kx::PropKey(category, number)));
}

Kx::Result CKxPropDataList::Save(IKxStream* stream) const
{
    Kx::CheckResult(stream->WriteUInt32(static_cast<uint32_t>(m_values.size())));
    for (auto& [number, value] : m_values) {
        Kx::CheckResult(stream->WriteUInt32(number));
        Kx::CheckResult(const_cast<CKxVariant&>(value).Save(stream));
    }
    return Kx::KX_OK;
}

Kx::Result CKxPropDataList::Load(IKxStream* stream)
{
    uint32_t count = 0;
    Kx::CheckResult(stream->ReadUInt32(&count));
    Kx::CheckResult(Kx::CheckLoadable(stream, count, kMinSavedValue));
    // Room for all at once (a stream that cannot tell its length gets room
    // for a bounded count, and grows past it as values arrive).
    m_values.reserve(std::min<uint32_t>(count, Kx::kLoadRoomUnknown));
    KeyOrderOnExit<std::vector<Entry>> order{m_values};
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t number = 0;
        Kx::CheckResult(stream->ReadUInt32(&number));
        // Writers save in number order: each value goes at the end. Any
        // other order is put right once the load ends, and a number given
        // twice (no writer does that) keeps its last value.
        if (!m_values.empty() && !(m_values.back().first < number))
            order.disordered = true;
        // Loaded where it stays; a failed load leaves no entry behind.
        m_values.emplace_back(std::piecewise_construct, std::forward_as_tuple(number), std::forward_as_tuple());
        const Kx::Result loaded = m_values.back().second.Load(stream);
        if (Kx::Failed(loaded)) {
            m_values.pop_back();
            return loaded;
        }
    }
    return Kx::KX_OK;
}

void CKxPropDataList::AppendClone(uint32_t number, const CKxVariant& value)
{
    // The saved form keeps the type's low byte and the bytes, no tag.
    m_values.emplace_back(number, value);
    CKxVariant& v = m_values.back().second;
    if (value.Data() && v.GetLength() != value.GetLength())
        Kx::CheckResult(Kx::EKX_NOT_ENOUGH_MEMORY); // the copy got no block
    v.KeepSavedType();
}

CKxPropDataList CKxPropDataList::Clone() const
{
    CKxPropDataList copy;
    copy.m_values.reserve(m_values.size());
    for (const auto& [number, value] : m_values)
        copy.AppendClone(number, value);
    return copy;
}

CKxPropertyList::CKxPropertyList() = default;

CKxPropertyList::~CKxPropertyList() { Empty(); }

CKxPropertyList::Categories::iterator CKxPropertyList::PlaceLocked(const Kx::Guid& category)
{
    return std::lower_bound(m_categories.begin(), m_categories.end(), category,
                            [](const Category& c, const Kx::Guid& id) { return c.first < id; });
}

CKxPropDataList* CKxPropertyList::FindCategoryLocked(const Kx::Guid& category)
{
    auto it = PlaceLocked(category);
    return it == m_categories.end() || it->first != category ? nullptr : &it->second;
}

CKxVariant* CKxPropertyList::FindLocked(const Kx::PropKey& key)
{
    CKxPropDataList* table = FindCategoryLocked(key.category);
    return table ? table->Find(key.number) : nullptr;
}

uint32_t CKxPropertyList::GetCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    uint32_t n = 0;
    for (auto& [category, table] : m_categories)
        n += table.GetCount();
    return n;
}

Kx::Result CKxPropertyList::GetPropIds(IKxPropIdList** out, const Kx::Guid* category)
{
    return Kx::Guard([&] {
        CKxPtr<CKxPropIdList> list(new CKxPropIdList());
        // The list is handed out first; a failure while filling it leaves the
        // caller with what was filled.
        Kx::CheckResult(list->QueryInterface(IID_IKxPropIdList, reinterpret_cast<void**>(out)));
        std::lock_guard<std::mutex> lock(m_mutex);
        if (category) {
            if (CKxPropDataList* table = FindCategoryLocked(*category))
                table->AppendKeys(*category, list);
            return;
        }
        for (auto& [cat, table] : m_categories) {
            if (!IsUnlisted(cat))
                table.AppendKeys(cat, list);
        }
    });
}

Kx::Result CKxPropertyList::GetValue(Kx::PropKey key, IKxVariant** out)
{
    return Kx::Guard([&] {
        std::lock_guard<std::mutex> lock(m_mutex);
        CKxPropDataList* table = FindCategoryLocked(key.category);
        if (!table)
            return Kx::EKX_PROP_ID_NOT_FOUND;
        return table->GetCopy(key.number, out);
    });
}

Kx::Result CKxPropertyList::SetValue(Kx::PropKey key, IKxVariant* value)
{
    return Kx::Guard([&] {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_generation;
        auto it = PlaceLocked(key.category);
        if (it != m_categories.end() && it->first == key.category)
            return it->second.Set(key.number, value);
        CKxPropDataList table;
        Kx::Result r = table.Set(key.number, value);
        if (Kx::Failed(r))
            return r;
        if (m_categories.empty()) {
            m_categories.reserve(kFirstCategoryRoom);
            it = m_categories.begin();
        }
        m_categories.emplace(it, key.category, std::move(table));
        return r;
    });
}

Kx::Result CKxPropertyList::RemoveValue(Kx::PropKey key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = PlaceLocked(key.category);
    if (it == m_categories.end() || it->first != key.category)
        return Kx::EKX_PROP_ID_NOT_FOUND;
    Kx::Result r = it->second.Remove(key.number);
    if (Kx::Succeeded(r))
        ++m_generation; // removing nothing changes nothing
    if (Kx::Succeeded(r) && it->second.GetCount() == 0)
        m_categories.erase(it);
    return r;
}

Kx::Result CKxPropertyList::RemoveProperties(const Kx::Guid* category)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_generation;
    if (!category) {
        ClearLocked();
    } else if (auto it = PlaceLocked(*category); it != m_categories.end() && it->first == *category) {
        m_categories.erase(it);
    }
    return Kx::KX_OK;
}

void CKxPropertyList::ClearLocked()
{
    ++m_generation;
    m_categories.clear();
}

void CKxPropertyList::Empty()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ClearLocked();
}

Kx::Result CKxPropertyList::Clear()
{
    Empty();
    return Kx::KX_OK;
}

Kx::Result CKxPropertyList::Save(IKxStream* stream)
{
    return Kx::Guard([&] {
        // One pass under the lock: the counts and the values see one state.
        std::lock_guard<std::mutex> lock(m_mutex);
        uint32_t saved = 0;
        for (auto& [cat, table] : m_categories)
            saved += cat == Kx::kTransientCategory ? 0 : 1;
        // Every write is checked: a save that lost a write must not answer
        // success over a half-written list.
        Kx::CheckResult(stream->WriteUInt32(saved));
        for (auto& [cat, table] : m_categories) {
            if (cat == Kx::kTransientCategory)
                continue;
            Kx::CheckResult(stream->WriteBytes(16, cat.bytes.data()));
            Kx::CheckResult(table.Save(stream));
        }
    });
}

Kx::Result CKxPropertyList::CopyValuesFrom(CKxPropertyList& source)
{
    if (&source == this)
        return Kx::KX_OK;
    return Kx::Guard([&] {
        Categories copied;
        {
            std::lock_guard<std::mutex> lock(source.m_mutex);
            copied.reserve(source.m_categories.size());
            for (const auto& [cat, table] : source.m_categories)
                if (cat != Kx::kTransientCategory)
                    copied.emplace_back(cat, table.Clone());
        }
        ReplaceCategories(copied);
        return Kx::KX_OK;
    });
}

Kx::Result CKxPropertyList::TakeValuesFrom(CKxPropertyList& source)
{
    if (&source == this)
        return Kx::KX_OK;
    return Kx::Guard([&] {
        Categories taken;
        {
            std::lock_guard<std::mutex> lock(source.m_mutex);
            ++source.m_generation;
            taken.swap(source.m_categories);
            // Transient values are no part of the copy: they stay.
            const auto transient = std::find_if(taken.begin(), taken.end(),
                                                [](const Category& c) { return c.first == Kx::kTransientCategory; });
            if (transient != taken.end()) {
                source.m_categories.push_back(std::move(*transient));
                taken.erase(transient);
            }
        }
        ReplaceCategories(taken);
        return Kx::KX_OK;
    });
}

void CKxPropertyList::ReplaceCategories(Categories& with)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_generation;
    m_categories.swap(with);
}

Kx::Result CKxPropertyList::Load(IKxStream* stream)
{
    Empty();
    return Kx::Guard([&] {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_generation;
        uint32_t count = 0;
        Kx::CheckResult(stream->ReadUInt32(&count));
        // The categories completed before a failed read stay.
        uint32_t room = 0;
        Kx::CheckResult(Kx::CheckLoadCount(stream, count, kMinSavedCategory, &room));
        // A handful at least: a reader often adds a category of its own
        // (a client its session's) after the load.
        m_categories.reserve(std::max<size_t>(room, kFirstCategoryRoom));
        KeyOrderOnExit<Categories> order{m_categories};
        for (uint32_t i = 0; i < count; ++i) {
            Kx::Guid cat;
            Kx::CheckResult(stream->ReadBytes(16, cat.bytes.data()));
            CKxPropDataList table;
            Kx::CheckResult(table.Load(stream));
            // Writers save in GUID order; a category given twice (no writer
            // does that) keeps its last table.
            if (!m_categories.empty() && !(m_categories.back().first < cat))
                order.disordered = true;
            m_categories.emplace_back(cat, std::move(table));
        }
    });
}
