#include "KxPropertyList.h"

#include "KxPropIdList.h"
#include "KxVariant.h"

namespace {

// Smallest saved category (GUID and value count) and value (number, type
// byte, length): the bounds for the counts a loader accepts.
constexpr uint64_t kMinSavedCategory = 16 + 4;
constexpr uint64_t kMinSavedValue = 4 + 1 + 4;

bool IsUnlisted(const Kx::Guid& category)
{
    return category == Kx::kHiddenCategory || category == Kx::kTransientCategory;
}

} // namespace

CKxPropDataList::CKxPropDataList() = default;
CKxPropDataList::~CKxPropDataList() = default;

CKxVariant* CKxPropDataList::Find(uint32_t number) const
{
    auto it = m_values.find(number);
    return it == m_values.end() ? nullptr : it->second.get();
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
    auto fresh = std::make_unique<CKxVariant>();
    Kx::Result r = fresh->CopyFrom(value);
    if (Kx::Failed(r))
        return r;
    m_values.emplace(number, std::move(fresh));
    return r;
}

Kx::Result CKxPropDataList::Remove(uint32_t number)
{
    auto it = m_values.find(number);
    if (it == m_values.end())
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
        Kx::CheckResult(value->Save(stream));
    }
    return Kx::KX_OK;
}

Kx::Result CKxPropDataList::Load(IKxStream* stream)
{
    uint32_t count = 0;
    Kx::CheckResult(stream->ReadUInt32(&count));
    Kx::CheckResult(Kx::CheckLoadable(stream, count, kMinSavedValue));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t number = 0;
        Kx::CheckResult(stream->ReadUInt32(&number));
        auto value = std::make_unique<CKxVariant>();
        Kx::CheckResult(value->Load(stream));
        // A number given twice (no writer does that) keeps its last value.
        m_values[number] = std::move(value);
    }
    return Kx::KX_OK;
}

std::unique_ptr<CKxPropDataList> CKxPropDataList::Clone() const
{
    auto copy = std::make_unique<CKxPropDataList>();
    for (const auto& [number, value] : m_values) {
        // The saved form keeps the type's low byte and the bytes, no tag.
        auto v = std::make_unique<CKxVariant>(*value);
        if (value->Data() && v->GetLength() != value->GetLength())
            Kx::CheckResult(Kx::EKX_NOT_ENOUGH_MEMORY); // the copy got no block
        v->KeepSavedType();
        copy->m_values.emplace_hint(copy->m_values.end(), number, std::move(v));
    }
    return copy;
}

CKxPropertyList::CKxPropertyList() = default;

CKxPropertyList::~CKxPropertyList() { Empty(); }

CKxVariant* CKxPropertyList::FindLocked(const Kx::PropKey& key) const
{
    auto it = m_categories.find(key.category);
    return it == m_categories.end() ? nullptr : it->second->Find(key.number);
}

uint32_t CKxPropertyList::GetCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    uint32_t n = 0;
    for (auto& [category, table] : m_categories)
        n += table->GetCount();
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
            auto it = m_categories.find(*category);
            if (it != m_categories.end())
                it->second->AppendKeys(*category, list);
            return;
        }
        for (auto& [cat, table] : m_categories) {
            if (!IsUnlisted(cat))
                table->AppendKeys(cat, list);
        }
    });
}

Kx::Result CKxPropertyList::GetValue(Kx::PropKey key, IKxVariant** out)
{
    return Kx::Guard([&] {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_categories.find(key.category);
        if (it == m_categories.end())
            return Kx::EKX_PROP_ID_NOT_FOUND;
        return it->second->GetCopy(key.number, out);
    });
}

Kx::Result CKxPropertyList::SetValue(Kx::PropKey key, IKxVariant* value)
{
    return Kx::Guard([&] {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_generation;
        auto it = m_categories.find(key.category);
        if (it != m_categories.end())
            return it->second->Set(key.number, value);
        auto table = std::make_unique<CKxPropDataList>();
        Kx::Result r = table->Set(key.number, value);
        if (Kx::Failed(r))
            return r;
        m_categories.emplace(key.category, std::move(table));
        return r;
    });
}

Kx::Result CKxPropertyList::RemoveValue(Kx::PropKey key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_categories.find(key.category);
    if (it == m_categories.end())
        return Kx::EKX_PROP_ID_NOT_FOUND;
    Kx::Result r = it->second->Remove(key.number);
    if (Kx::Succeeded(r))
        ++m_generation; // removing nothing changes nothing
    if (Kx::Succeeded(r) && it->second->GetCount() == 0)
        m_categories.erase(it);
    return r;
}

Kx::Result CKxPropertyList::RemoveProperties(const Kx::Guid* category)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_generation;
    if (!category)
        ClearLocked();
    else
        m_categories.erase(*category);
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
            Kx::CheckResult(table->Save(stream));
        }
    });
}

Kx::Result CKxPropertyList::CopyValuesFrom(CKxPropertyList& source)
{
    if (&source == this)
        return Kx::KX_OK;
    return Kx::Guard([&] {
        std::map<Kx::Guid, std::unique_ptr<CKxPropDataList>> copied;
        {
            std::lock_guard<std::mutex> lock(source.m_mutex);
            for (const auto& [cat, table] : source.m_categories)
                if (cat != Kx::kTransientCategory)
                    copied.emplace_hint(copied.end(), cat, table->Clone());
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
        std::map<Kx::Guid, std::unique_ptr<CKxPropDataList>> taken;
        {
            std::lock_guard<std::mutex> lock(source.m_mutex);
            ++source.m_generation;
            taken.swap(source.m_categories);
            // Transient values are no part of the copy: they stay.
            if (auto it = taken.find(Kx::kTransientCategory); it != taken.end())
                source.m_categories.insert(taken.extract(it));
        }
        ReplaceCategories(taken);
        return Kx::KX_OK;
    });
}

void CKxPropertyList::ReplaceCategories(std::map<Kx::Guid, std::unique_ptr<CKxPropDataList>>& with)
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
        Kx::CheckResult(Kx::CheckLoadCount(stream, count, kMinSavedCategory));
        for (uint32_t i = 0; i < count; ++i) {
            Kx::Guid cat;
            Kx::CheckResult(stream->ReadBytes(16, cat.bytes.data()));
            auto table = std::make_unique<CKxPropDataList>();
            Kx::CheckResult(table->Load(stream));
            // A category given twice (no writer does that) keeps its last table.
            m_categories[cat] = std::move(table);
        }
    });
}
