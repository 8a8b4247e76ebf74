/*
 * Keeps an ordered list of strings, each a separate object that the list alone owns. Text is
 * copied on the way in and on the way out, so callers never hold an element itself. Saving writes
 * the count and then lets each string save itself, and loading reads them back in that order.
 */
#include "KxStringList.h"

#include "KxString.h"

CKxStringList::CKxStringList() = default;

CKxStringList::~CKxStringList() { m_items.clear(); }

Kx::Result CKxStringList::GetAt(uint32_t index, IKxString** out)
{
    if (index >= m_items.size())
        return Kx::EKX_OUT_OF_RANGE;
    return Kx::Guard([&] {
        // The caller gets a new string made from the element's text; changing it leaves the list
        // as it was, and SetAt is the way to change an element.
        CKxPtr<CKxString> copy(new CKxString(m_items[index]->GetBuffer()));
        return copy->QueryInterface(IID_IKxString, reinterpret_cast<void**>(out));
    });
}

Kx::Result CKxStringList::SetAt(uint32_t index, const char16_t* text)
{
    if (!text)
        return Kx::EKX_INVALID_PARAMETER;
    if (index >= m_items.size())
        return Kx::EKX_OUT_OF_RANGE;
    return Kx::Guard([&] { return m_items[index]->SetText(text); });
}

Kx::Result CKxStringList::Add(const char16_t* text)
{
    if (!text)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] { m_items.push_back(std::make_unique<CKxString>(text)); });
}

Kx::Result CKxStringList::Remove(const char16_t* text)
{
    if (!text)
        return Kx::EKX_INVALID_PARAMETER;
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if (**it == text) {
            // Only the first equal element goes; later duplicates stay. Erasing invalidates the
            // iterator, so the loop must end here.
            m_items.erase(it);
            return Kx::KX_OK;
        }
    }
    return Kx::EKX_NOT_FOUND;
}

Kx::Result CKxStringList::RemoveAt(uint32_t index)
{
    if (index >= m_items.size())
        return Kx::EKX_OUT_OF_RANGE;
    m_items.erase(m_items.begin() + index);
    return Kx::KX_OK;
}

Kx::Result CKxStringList::Clear()
{
    m_items.clear();
    return Kx::KX_OK;
}

Kx::Result CKxStringList::Save(IKxStream* stream)
{
    return Kx::Guard([&] {
        Kx::CheckResult(stream->WriteUInt32(static_cast<uint32_t>(m_items.size())));
        for (auto& s : m_items)
            Kx::CheckResult(s->Save(stream));
    });
}

Kx::Result CKxStringList::Load(IKxStream* stream)
{
    // The old content is gone even when loading fails, and strings loaded before a failure stay in
    // the list.
    m_items.clear();
    return Kx::Guard([&] {
        uint32_t count = 0;
        Kx::CheckResult(stream->ReadUInt32(&count));
        // Each string takes at least its 4-byte length.
        uint32_t room = 0;
        Kx::CheckResult(Kx::CheckLoadCount(stream, count, 4, &room));
        m_items.reserve(room);
        for (uint32_t i = 0; i < count; ++i) {
            auto s = std::make_unique<CKxString>();
            Kx::CheckResult(s->Load(stream));
            m_items.push_back(std::move(s));
        }
    });
}
