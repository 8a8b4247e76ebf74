#pragma once
// A list of property keys in insertion order; duplicates allowed. No lock.
// Saved form: uint32 count, then 20 bytes per key (category as in memory,
// uint32 number).

#include "KxPropertyItf.h"
#include "KxValueBase.h"

#include <vector>

class CKxPropIdList : public CKxValueT<IKxPropIdList> {
public:
    CKxPropIdList() = default;
    ~CKxPropIdList() override = default;

    uint32_t GetCount() override { return static_cast<uint32_t>(m_items.size()); }
    int32_t IndexOf(Kx::PropKey key) override;
    Kx::Result GetAt(uint32_t index, Kx::PropKey* out) override;
    Kx::Result SetAt(uint32_t index, Kx::PropKey key) override;
    Kx::Result Add(Kx::PropKey key) override;
    Kx::Result Remove(Kx::PropKey key) override;
    Kx::Result Clear() override;
    Kx::Result CopyFrom(IKxUnknown* source) override { return CopyFromSaved(source); }

    Kx::Result Save(IKxStream* stream) override;
    Kx::Result Load(IKxStream* stream) override;

    const std::vector<Kx::PropKey>& Items() const { return m_items; }

private:
    std::vector<Kx::PropKey> m_items;
};

namespace Kx {

// A property key's 20 saved bytes: the category as in memory, then the number.
Result SavePropKey(IKxStream* stream, const PropKey& key);
Result LoadPropKey(IKxStream* stream, PropKey* key);

} // namespace Kx
