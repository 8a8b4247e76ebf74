/*
 * Keeps GUIDs in a vector, found by linear search or by index. Save and Load mirror each other, so
 * their layouts must change together.
 */
#include "KxGuidList.h"

#include <algorithm>

bool CKxGuidList::Contains(Kx::Guid id) { return std::find(m_items.begin(), m_items.end(), id) != m_items.end(); }

Kx::Result CKxGuidList::GetAt(uint32_t index, Kx::Guid* out)
{
    // An index equal to the count already fails, and *out is then left untouched.
    if (index >= m_items.size())
        return Kx::EKX_OUT_OF_RANGE;
    *out = m_items[index];
    return Kx::KX_OK;
}

Kx::Result CKxGuidList::SetAt(uint32_t index, Kx::Guid id)
{
    if (index >= m_items.size())
        return Kx::EKX_OUT_OF_RANGE;
    m_items[index] = id;
    return Kx::KX_OK;
}

Kx::Result CKxGuidList::Add(Kx::Guid id)
{
    return Kx::Guard([&] { m_items.push_back(id); });
}

Kx::Result CKxGuidList::Remove(Kx::Guid id)
{
    auto it = std::find(m_items.begin(), m_items.end(), id);
    if (it == m_items.end())
        return Kx::EKX_NOT_FOUND;
    // Erases the first match only, and later entries move down one index: removing A from A, B, A
    // leaves B, A.
    m_items.erase(it);
    return Kx::KX_OK;
}

Kx::Result CKxGuidList::Clear()
{
    m_items.clear();
    return Kx::KX_OK;
}

Kx::Result CKxGuidList::Save(IKxStream* stream)
{
    return Kx::Guard([&] {
        Kx::CheckResult(stream->WriteUInt32(static_cast<uint32_t>(m_items.size())));
        // Stop at the first failed write: a reader must never take a
        // half-written list for a whole one.
        for (const Kx::Guid& g : m_items)
            Kx::CheckResult(stream->WriteBytes(16, g.bytes.data()));
    });
}

Kx::Result CKxGuidList::Load(IKxStream* stream)
{
    // Old contents go before anything is read, so a load failing partway leaves just the GUIDs
    // read so far.
    m_items.clear();
    return Kx::Guard([&] {
        uint32_t count = 0;
        Kx::CheckResult(stream->ReadUInt32(&count));
        uint32_t room = 0;
        Kx::CheckResult(Kx::CheckLoadCount(stream, count, 16, &room));
        // Only preallocation uses room; the loop still reads count entries.
        m_items.reserve(room);
        for (uint32_t i = 0; i < count; ++i) {
            Kx::Guid g;
            Kx::CheckResult(stream->ReadBytes(16, g.bytes.data()));
            m_items.push_back(g);
        }
    });
}
