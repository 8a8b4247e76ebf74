#pragma once
// A list of GUIDs in insertion order; duplicates allowed.
// Saved form: uint32 count, then 16 bytes per GUID as they lie in memory.

#include "KxListItf.h"
#include "KxValueBase.h"

#include <vector>

class CKxGuidList : public CKxValueT<IKxGuidList> {
public:
    CKxGuidList() = default;
    // Copies the contents only; the copy starts uncounted.
    CKxGuidList(const CKxGuidList& other) : CKxValueT<IKxGuidList>(), m_items(other.m_items) {}
    CKxGuidList& operator=(const CKxGuidList& other)
    {
        m_items = other.m_items;
        return *this;
    }
    ~CKxGuidList() override = default;

    uint32_t GetCount() override { return static_cast<uint32_t>(m_items.size()); }
    bool Contains(Kx::Guid id) override;
    Kx::Result GetAt(uint32_t index, Kx::Guid* out) override;
    Kx::Result SetAt(uint32_t index, Kx::Guid id) override;
    Kx::Result Add(Kx::Guid id) override;
    Kx::Result Remove(Kx::Guid id) override;
    Kx::Result Clear() override;
    Kx::Result CopyFrom(IKxUnknown* source) override { return CopyFromSaved(source); }

    Kx::Result Save(IKxStream* stream) override;
    Kx::Result Load(IKxStream* stream) override;

    const std::vector<Kx::Guid>& Items() const { return m_items; }

private:
    std::vector<Kx::Guid> m_items;
};
