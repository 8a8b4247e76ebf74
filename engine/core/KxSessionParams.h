#pragma once
// Parameter helpers the session's handlers and notifiers share.

#include "KxCommand.h"
#include "KxNumberList.h"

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
    return Kx::KX_OK;
}

// A GUID parameter; a missing or mistyped one is the failure.
inline Result ReadGuidParam(IKxCommand* command, uint32_t id, Guid* out)
{
    CKxPtr<IKxVariant> value;
    CheckResult(command->GetParam(id, value.ResetForOutput()));
    return value->GetGuid(out);
}

} // namespace Kx
