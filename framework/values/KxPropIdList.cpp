/*
 * Writes property keys to a stream as 20-byte records, reads them back, and keeps them in a
 * growable array. The list's Save puts a count before the keys and its Load expects the same
 * layout, both going through the two free functions, so each pair must change together.
 */
#include "KxPropIdList.h"

#include <algorithm>

namespace Kx {

Result SavePropKey(IKxStream* stream, const PropKey& key)
{
    Result r = stream->WriteBytes(16, key.category.bytes.data());
    if (Failed(r))
        return r;
    return stream->WriteUInt32(key.number);
}

Result LoadPropKey(IKxStream* stream, PropKey* key)
{
    // Reading into a local keeps *key unchanged when either read fails.
    PropKey k;
    Result r = stream->ReadBytes(16, k.category.bytes.data());
    if (Failed(r))
        return r;
    r = stream->ReadUInt32(&k.number);
    if (Failed(r))
        return r;
    *key = k;
    return Kx::KX_OK;
}

} // namespace Kx

int32_t CKxPropIdList::IndexOf(Kx::PropKey key)
{
    // The second bound keeps the index within int32_t. In a list of {A,5}, {B,2}, {B,7}, the key
    // {B,0} gives 1 and {B,7} gives 2.
    for (size_t i = 0; i < m_items.size() && i <= static_cast<size_t>(INT32_MAX); ++i) {
        const Kx::PropKey& k = m_items[i];
        if (k.category == key.category && (key.number == 0 || k.number == key.number))
            return static_cast<int32_t>(i);
    }
    return -1;
}

Kx::Result CKxPropIdList::GetAt(uint32_t index, Kx::PropKey* out)
{
    if (index >= m_items.size())
        return Kx::EKX_OUT_OF_RANGE;
    *out = m_items[index];
    return Kx::KX_OK;
}

Kx::Result CKxPropIdList::SetAt(uint32_t index, Kx::PropKey key)
{
    if (index >= m_items.size())
        return Kx::EKX_OUT_OF_RANGE;
    m_items[index] = key;
    return Kx::KX_OK;
}

Kx::Result CKxPropIdList::Add(Kx::PropKey key)
{
    return Kx::Guard([&] { m_items.push_back(key); });
}

Kx::Result CKxPropIdList::Remove(Kx::PropKey key)
{
    auto it = std::find(m_items.begin(), m_items.end(), key);
    if (it == m_items.end())
        return Kx::EKX_NOT_FOUND;
    // Later keys move down by one, so indexes taken before this call no longer fit.
    m_items.erase(it);
    return Kx::KX_OK;
}

Kx::Result CKxPropIdList::Clear()
{
    m_items.clear();
    return Kx::KX_OK;
}

Kx::Result CKxPropIdList::Save(IKxStream* stream)
{
    return Kx::Guard([&] {
        Kx::CheckResult(stream->WriteUInt32(static_cast<uint32_t>(m_items.size())));
        for (const Kx::PropKey& k : m_items)
            Kx::CheckResult(Kx::SavePropKey(stream, k));
    });
}

Kx::Result CKxPropIdList::Load(IKxStream* stream)
{
    // The old keys go first, so a failed load leaves only those read before the failure.
    m_items.clear();
    return Kx::Guard([&] {
        uint32_t count = 0;
        Kx::CheckResult(stream->ReadUInt32(&count));
        uint32_t room = 0;
        Kx::CheckResult(Kx::CheckLoadCount(stream, count, 20, &room));
        m_items.reserve(room);
        for (uint32_t i = 0; i < count; ++i) {
            Kx::PropKey k;
            Kx::CheckResult(Kx::LoadPropKey(stream, &k));
            m_items.push_back(k);
        }
    });
}
