#pragma once
// Builds one engine parameter list: each value is put into one reused variant
// and copied into the list under its id. The first failure sticks and stops
// the rest, so that a list with a missing value is never sent.

#include "KxListItf.h"
#include "KxParamList.h"
#include "KxPropertyItf.h"
#include "KxUnknown.h"
#include "KxVariant.h"
#include "QKxHolders.h"
#include "QKxValueClasses.h"

#include <QList>
#include <QUuid>

namespace Kx::App {

class QKxParamBuilder {
public:
    QKxParamBuilder()
    {
        m_result = createValue(QKxValueClass::kVariant, m_value.ResetForOutput());
        if (Kx::Succeeded(m_result))
            m_result = createValue(QKxValueClass::kParamList, m_list.ResetForOutput());
    }

    // The first failure, of making the list or of any value put into it.
    Kx::Result result() const { return m_result; }
    CKxPtr<IKxParamList>& list() { return m_list; }

    // Sets the variant through `set` and stores it under `id`.
    template <class Set>
    void put(uint32_t id, Set set)
    {
        if (Kx::Succeeded(m_result))
            m_result = set(m_value.Get());
        if (Kx::Succeeded(m_result))
            m_result = m_list->SetParam(id, m_value.Get());
    }
    // A GUID list under `id`; nothing for an empty list.
    void guids(uint32_t id, const QList<QUuid>& ids)
    {
        if (ids.isEmpty())
            return;
        CKxPtr<IKxGuidList> list;
        if (Kx::Succeeded(m_result))
            m_result = createGuidList(ids, list.ResetForOutput());
        put(id, [&](IKxVariant* v) { return v->SetGuidList(list.Get()); });
    }
    // A property-id list under `id`; nothing for an empty list.
    void propIds(uint32_t id, const QKxPropIdList& ids)
    {
        if (ids.isEmpty())
            return;
        CKxPtr<IKxPropIdList> list;
        if (Kx::Succeeded(m_result))
            m_result = createPropIdList(ids, list.ResetForOutput());
        put(id, [&](IKxVariant* v) { return v->SetPropIdList(list.Get()); });
    }

private:
    CKxPtr<IKxVariant> m_value;
    CKxPtr<IKxParamList> m_list;
    Kx::Result m_result = Kx::KX_OK;
};

} // namespace Kx::App
