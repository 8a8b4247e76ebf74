#include "KxParamList.h"

CKxVariant& CKxParamList::AddEntry(uint32_t id)
{
    CKxVariant& v = m_params.try_emplace(id).first->second;
    v.AddRef();
    return v;
}

CKxVariant* CKxParamList::FindParam(uint32_t id)
{
    auto it = m_params.find(id);
    return it == m_params.end() ? nullptr : &it->second;
}

Kx::Result CKxParamList::GetParamIds(IKxList<uint32_t>** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&] {
        CKxPtr<CKxUInt32List> ids(new CKxUInt32List);
        for (const auto& entry : m_params)
            Kx::CheckResult(ids->Add(entry.first));
        return ids->QueryInterface(IID_IKxListUInt32, reinterpret_cast<void**>(out));
    });
}

Kx::Result CKxParamList::GetParam(uint32_t id, IKxVariant** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    CKxVariant* stored = FindParam(id);
    if (!stored)
        return Kx::EKX_PROP_ID_NOT_FOUND;
    return Kx::Guard([&] {
        CKxPtr<CKxVariant> copy(new CKxVariant);
        Kx::CheckResult(copy->CopyFrom(stored->Unknown()));
        return copy->QueryInterface(IID_IKxVariant, reinterpret_cast<void**>(out));
    });
}

Kx::Result CKxParamList::SetParam(uint32_t id, IKxVariant* value)
{
    return Kx::Guard([&] {
        if (CKxVariant* stored = FindParam(id))
            return stored->CopyFrom(value);
        Kx::Result r = AddEntry(id).CopyFrom(value);
        if (Kx::Failed(r))
            m_params.erase(id); // a new id is kept only when its copy succeeded
        return r;
    });
}

Kx::Result CKxParamList::RemoveParam(uint32_t id)
{
    return m_params.erase(id) ? Kx::KX_OK : Kx::EKX_NOT_FOUND;
}

Kx::Result CKxParamList::Clear()
{
    m_params.clear();
    return Kx::KX_OK;
}

// Every write is checked: the first failure ends the save and is the answer,
// so a command cut short on its way out is never reported as sent.
Kx::Result CKxParamList::Save(IKxStream* stream)
{
    return Kx::Guard([&] {
        Kx::Result r = stream->WriteUInt32(static_cast<uint32_t>(m_params.size()));
        for (auto it = m_params.begin(); it != m_params.end() && Kx::Succeeded(r); ++it) {
            r = stream->WriteUInt32(it->first);
            if (Kx::Succeeded(r))
                r = it->second.Save(stream);
        }
        return r;
    });
}

// Empties the list, reads the count (more than 50 is refused before anything
// else is read), then each id and value. A value is kept under its id even
// when its own load failed; that failure then ends the load and is the
// answer. An id read twice keeps its first value.
void CKxParamList::LandNextLoad(uint32_t id, void* dst, uint32_t capacity, std::shared_ptr<const void> keeper)
{
    m_landing = {id, dst, capacity, std::move(keeper)};
}

Kx::Result CKxParamList::Load(IKxStream* stream)
{
    Landing landing;
    std::swap(landing, m_landing);
    return Kx::Guard([&] {
        m_params.clear();
        uint32_t count = 0;
        Kx::Result r = stream->ReadUInt32(&count);
        if (Kx::Failed(r) || count == 0)
            return r;
        if (count > Kx::kMaxParams)
            return Kx::EKX_UNKNOWN_ERROR;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t id = 0;
            r = stream->ReadUInt32(&id);
            if (Kx::Failed(r))
                return r;
            if (m_params.count(id)) {
                CKxVariant duplicate;
                r = duplicate.Load(stream);
            } else if (landing.dst && id == landing.id) {
                r = AddEntry(id).LoadInto(stream, landing.dst, landing.capacity, std::move(landing.keeper));
                landing.dst = nullptr;
            } else {
                r = AddEntry(id).Load(stream);
            }
            if (Kx::Failed(r))
                return r;
        }
        return Kx::KX_OK;
    });
}
