#pragma once
// Parameter helpers shared by the engine's session and the client library:
// both sides build and copy commands and parameter lists the same way.

#include "KxNumberList.h"
#include "KxVariant.h"

namespace Kx {

// Copies every parameter of `from` into `to` (commands or parameter lists).
template <class From, class To>
Result CopyParams(From* from, To* to)
{
    CKxPtr<IKxList<uint32_t>> ids;
    CheckResult(from->GetParamIds(ids.ResetForOutput()));
    const uint32_t count = ids->GetCount();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = 0;
        CheckResult(ids->GetAt(i, &id));
        CKxPtr<IKxVariant> value;
        CheckResult(from->GetParam(id, value.ResetForOutput()));
        CheckResult(to->SetParam(id, value.Get()));
    }
    return KX_OK;
}

template <class Set>
Result SetUInt32Param(Set* target, uint32_t id, uint32_t value)
{
    CKxVariant v;
    CheckResult(v.SetUInt32(value));
    return target->SetParam(id, &v);
}

} // namespace Kx
