#pragma once
// A list of variants the list owns, in insertion order.
// Saved form: uint32 count, then each variant's saved form.

#include "KxListItf.h"
#include "KxValueBase.h"

#include <memory>
#include <vector>

class CKxVariant;

class CKxVariantList : public CKxValueT<IKxVariantList> {
public:
    CKxVariantList();
    ~CKxVariantList() override;

    uint32_t GetCount() override { return static_cast<uint32_t>(m_items.size()); }
    Kx::Result GetAt(uint32_t index, IKxVariant** out) override;
    Kx::Result SetAt(uint32_t index, IKxVariant* value) override;
    Kx::Result Add(IKxVariant* value) override;
    Kx::Result Clear() override;
    Kx::Result CopyFrom(IKxUnknown* source) override { return CopyFromSaved(source); }

    Kx::Result Save(IKxStream* stream) override;
    Kx::Result Load(IKxStream* stream) override;

private:
    std::vector<std::unique_ptr<CKxVariant>> m_items;
};
