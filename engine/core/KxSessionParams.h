#pragma once
// Parameter helpers the session's handlers and notifiers share.

#include "KxCommand.h"
#include "KxNumberList.h"
#include "KxObjectItf.h"
#include "KxParamCopy.h"
#include "KxVariant.h"

class IKxPropertyList;

namespace Kx {

// Reads one parameter through `get` (a variant getter); a missing or
// mistyped parameter is the failure, returned (not thrown), so that an
// optional parameter may be read with it too.
// The parameter `id` to read at once: where the command keeps its
// parameters here, the one it holds (valid until the command changes),
// else a copy kept in `hold`.
inline Result FindParamToRead(IKxCommand* command, uint32_t id, CKxPtr<IKxVariant>& hold, IKxVariant** out)
{
    if (auto* own = dynamic_cast<CKxCommand*>(command)) {
        CKxVariant* stored = own->FindParam(id);
        if (!stored)
            return Kx::EKX_PROP_ID_NOT_FOUND;
        *out = stored;
        return Kx::KX_OK;
    }
    CheckResult(command->GetParam(id, hold.ResetForOutput()));
    if (!hold)
        return Kx::EKX_PROP_ID_NOT_FOUND;
    *out = hold.Get();
    return Kx::KX_OK;
}

template <class T>
Result ReadParam(IKxCommand* command, uint32_t id, Result (IKxVariant::*get)(T*), T* out)
{
    CKxPtr<IKxVariant> hold;
    IKxVariant* value = nullptr;
    const Result found = Guard([&] { return FindParamToRead(command, id, hold, &value); });
    if (Failed(found))
        return found;
    return (value->*get)(out);
}

inline Result ReadGuidParam(IKxCommand* command, uint32_t id, Guid* out)
{
    return ReadParam(command, id, &IKxVariant::GetGuid, out);
}

inline Result ReadUInt32Param(IKxCommand* command, uint32_t id, uint32_t* out)
{
    return ReadParam(command, id, &IKxVariant::GetUInt32, out);
}

template <class Set>
Result SetGuidParam(Set* target, uint32_t id, const Guid& value)
{
    CKxVariant v(value);
    return target->SetParam(id, &v);
}

// Loads the object record under `id` into `target`; absent is the read's
// failure.
inline Result LoadRecordParam(IKxCommand* command, uint32_t id, IKxUnknown* target)
{
    CKxPtr<IKxVariant> hold;
    IKxVariant* value = nullptr;
    CheckResult(FindParamToRead(command, id, hold, &value));
    uint32_t number = 0;
    Guid iid;
    return value->GetObjectRecord(&number, &iid, target);
}

// Kx::EKX_INVALID_PARAMETER when a client's resource properties name a path
// ("Resource url"): clients hand content over as bytes, and no client makes
// the engine open a file of its choosing.
Result RejectResourcePath(IKxPropertyList* info);

template <class Set>
Result SetUInt64Param(Set* target, uint32_t id, uint64_t value)
{
    CKxVariant v(value);
    return target->SetParam(id, &v);
}

// A date-time value (the change log's anchors and times).
inline Result SetTimeParam(IKxCommand* target, uint32_t id, uint64_t value)
{
    CKxVariant v;
    CheckResult(v.SetDateTimeValue(static_cast<int64_t>(value)));
    return target->SetParam(id, &v);
}

// Sets the parameter `id` to the value `make` makes. A command that keeps
// its parameters here has the value made in its own parameter: a record
// (an object, a batch of them) is saved once, not saved and then copied
// whole. A value that cannot be made leaves that parameter empty (the
// answer is the failure).
template <class Make>
Result MakeParam(IKxCommand* target, uint32_t id, Make make)
{
    if (auto* own = dynamic_cast<CKxCommand*>(target); own && !own->FindParam(id)) {
        CKxVariant placeholder;
        CheckResult(own->SetParam(id, &placeholder));
        CKxVariant* stored = own->FindParam(id);
        const Result made = stored ? make(*stored) : Kx::EKX_FAILED;
        if (stored && Failed(made))
            stored->Empty();
        return made;
    }
    CKxVariant value;
    CheckResult(make(value));
    return target->SetParam(id, &value);
}

// Which id of an object names it in its record.
enum class RecordId { Type, Oid };

// The object's record: its class code, its type id (replies) or object id
// (notifications), and the object itself.
inline Result SetObjectParam(IKxCommand* target, uint32_t id, IKxObject* object, RecordId named = RecordId::Type)
{
    if (!object)
        return Kx::EKX_INVALID_POINTER;
    uint32_t cls = 0;
    Guid ident;
    CheckResult(object->GetClass(&cls));
    CheckResult(named == RecordId::Type ? object->GetType(&ident) : object->GetOid(&ident));
    return MakeParam(target, id, [&](CKxVariant& record) { return record.SetObjectRecord(cls, ident, object); });
}

// A list value as an object record (code 16, the list's interface id).
inline Result SetListParam(IKxCommand* target, uint32_t id, const Guid& iid, IKxUnknown* list)
{
    if (!list)
        return Kx::EKX_INVALID_POINTER;
    return MakeParam(target, id, [&](CKxVariant& record) { return record.SetObjectRecord(16, iid, list); });
}

} // namespace Kx
