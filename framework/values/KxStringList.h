#pragma once
// A list of strings the list owns, in insertion order.
// Saved form: uint32 count, then each string's own saved form.

#include "KxListItf.h"
#include "KxValueBase.h"

#include <memory>
#include <vector>

class CKxString;

class CKxStringList : public CKxValueT<IKxStringList> {
public:
    CKxStringList();
    ~CKxStringList() override;

    uint32_t GetCount() override { return static_cast<uint32_t>(m_items.size()); }
    Kx::Result GetAt(uint32_t index, IKxString** out) override;
    Kx::Result SetAt(uint32_t index, const char16_t* text) override;
    Kx::Result Add(const char16_t* text) override;
    Kx::Result Remove(const char16_t* text) override;
    Kx::Result RemoveAt(uint32_t index) override;
    Kx::Result Clear() override;
    Kx::Result CopyFrom(IKxUnknown* source) override { return CopyFromSaved(source); }

    Kx::Result Save(IKxStream* stream) override;
    Kx::Result Load(IKxStream* stream) override;

private:
    // Each element is a string of its own, owned by the list alone.
    std::vector<std::unique_ptr<CKxString>> m_items;
};
