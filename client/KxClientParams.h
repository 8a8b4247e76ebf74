#pragma once
// Small helpers for the parameters of the commands the library sends.

#include "KxClientItf.h"
#include "KxCommand.h"
#include "KxNumberList.h"
#include "KxParamCopy.h"
#include "KxVariant.h"

namespace Kx::Client {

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
inline CKxPtr<CKxCommand> NewCommand(const KxCmdId& key, uint32_t timeoutMs = CommandTimeoutMs())
{
    CKxPtr<CKxCommand> command;
    command.Attach(new CKxCommand(key));
    CheckResult(command->SetTimeout(timeoutMs));
    return command;
}

// Reads one reply parameter through `get` (a variant getter); a missing or
// mistyped parameter is the failure, returned.
template <class T>
Result ReadReply(IKxCommand* reply, uint32_t id, Result (IKxVariant::*get)(T*), T* out)
{
    CKxPtr<IKxVariant> value;
    const Result found = reply->GetParam(id, value.ResetForOutput());
    if (Failed(found))
        return found;
    return (value.Get()->*get)(out);
}

// Loads the object record under `id` into `target`; absent is the read's
// failure.
inline Result LoadReplyRecord(IKxCommand* reply, uint32_t id, IKxUnknown* target)
{
    CKxPtr<IKxVariant> value;
    CheckResult(reply->GetParam(id, value.ResetForOutput()));
    uint32_t number = 0;
    Guid iid;
    return value->GetObjectRecord(&number, &iid, target);
}

// A value as an object record under `id` (code 16 and its interface id).
template <class Set>
Result SetRecord(Set* target, uint32_t id, const Guid& iid, IKxUnknown* value)
{
    CKxVariant record;
    CheckResult(record.SetObjectRecord(16, iid, value));
    return target->SetParam(id, &record);
}

} // namespace Kx::Client
