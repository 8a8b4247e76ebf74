#pragma once
// Small helpers for the parameters of the commands the library sends.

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
inline CKxPtr<CKxCommand> NewCommand(const KxCmdId& key, uint32_t timeoutMs = kCmdDefaultTimeout)
{
    CKxPtr<CKxCommand> command;
    command.Attach(new CKxCommand(key));
    CheckResult(command->SetTimeout(timeoutMs));
    return command;
}

} // namespace Kx::Client
