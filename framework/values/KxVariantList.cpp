/*
 * Keeps its own variant objects: values are copied on the way in and again on the way out, so no
 * caller holds a pointer to an entry. A change to what GetAt gave reaches the list only through
 * SetAt or Add. Save and Load must keep the same field order.
 */
#include "KxVariantList.h"

#include "KxVariant.h"

// Defined here because the header only forward-declares CKxVariant, and destroying the unique_ptr
// entries needs the complete type.
CKxVariantList::CKxVariantList() = default;

CKxVariantList::~CKxVariantList() { m_items.clear(); }

Kx::Result CKxVariantList::GetAt(uint32_t index, IKxVariant** out)
{
    if (index >= m_items.size())
        return Kx::EKX_OUT_OF_RANGE;
    return Kx::Guard([&] {
        CKxPtr<CKxVariant> copy(new CKxVariant());
        Kx::CheckResult(copy->CopyFrom(static_cast<IKxVariant*>(m_items[index].get())));
        return copy->QueryInterface(IID_IKxVariant, reinterpret_cast<void**>(out));
    });
}

Kx::Result CKxVariantList::SetAt(uint32_t index, IKxVariant* value)
{
    if (index >= m_items.size())
        return Kx::EKX_OUT_OF_RANGE;
    return Kx::Guard([&] { return m_items[index]->CopyFrom(value); });
}

Kx::Result CKxVariantList::Add(IKxVariant* value)
{
    // A null value answers as an allocation failure: callers rely on that code.
    if (!value)
        return Kx::EKX_NOT_ENOUGH_MEMORY;
    return Kx::Guard([&] {
        // Filled before it joins the list, so a failed copy adds no entry.
        auto v = std::make_unique<CKxVariant>();
        Kx::CheckResult(v->CopyFrom(value));
        m_items.push_back(std::move(v));
    });
}

Kx::Result CKxVariantList::Clear()
{
    m_items.clear();
    return Kx::KX_OK;
}

Kx::Result CKxVariantList::Save(IKxStream* stream)
{
    return Kx::Guard([&] {
        Kx::CheckResult(stream->WriteUInt32(static_cast<uint32_t>(m_items.size())));
        for (auto& v : m_items)
            Kx::CheckResult(v->Save(stream));
    });
}

Kx::Result CKxVariantList::Load(IKxStream* stream)
{
    // The old entries go before anything is read; a load failing at the third variant leaves the
    // first two in the list.
    m_items.clear();
    return Kx::Guard([&] {
        uint32_t count = 0;
        Kx::CheckResult(stream->ReadUInt32(&count));
        // Each variant takes at least its type byte and 4-byte length.
        uint32_t room = 0;
        Kx::CheckResult(Kx::CheckLoadCount(stream, count, 5, &room));
        m_items.reserve(room);
        for (uint32_t i = 0; i < count; ++i) {
            auto v = std::make_unique<CKxVariant>();
            Kx::CheckResult(v->Load(stream));
            m_items.push_back(std::move(v));
        }
    });
}
