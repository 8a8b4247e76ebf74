#pragma once
// Small helpers for the parameters of the commands the library sends.

#include "KxCommand.h"
#include "KxNumberList.h"
#include "KxVariant.h"

namespace Kx::Client {

// Copies every parameter of `from` into `to` (commands or parameter lists).
template <class From, class To>
Result CopyParamsTo(From* from, To* to)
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
Result SetUInt32(Set* target, uint32_t id, uint32_t value)
{
    CKxVariant v;
    CheckResult(v.SetUInt32(value));
    return target->SetParam(id, &v);
}

template <class Set, class T>
Result SetValue(Set* target, uint32_t id, const T& value)
{
    CKxVariant v(value);
    return target->SetParam(id, &v);
}

template <class Set>
Result SetKey(Set* target, uint32_t id, const PropKey& key)
{
    CKxVariant v;
    CheckResult(v.SetPropKey(key));
    return target->SetParam(id, &v);
}

// A new command with `key` and a time-out.
inline CKxPtr<CKxCommand> NewCommand(const KxCmdId& key, uint32_t timeoutMs = kCmdDefaultTimeout)
{
    CKxPtr<CKxCommand> command;
    command.Attach(new CKxCommand(key));
    CheckResult(command->SetTimeout(timeoutMs));
    return command;
}

} // namespace Kx::Client
