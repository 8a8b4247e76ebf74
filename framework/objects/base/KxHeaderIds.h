#pragma once
// Reading and writing the ids of an object's header in the stores, the
// sessions and the commit.
//
// A read that fails answers the null id (or the fallback class), which no
// caller mistakes for a real object. A write goes to an object the caller
// holds; the object base keeps the ids as plain fields, so the write cannot
// fail, and a proxy that refused it would leave the object as it was, which
// the next read shows.

#include "KxObjectItf.h"

namespace Kx {

// Each takes any holder of an object or a store: a pointer or a CKxPtr.
template <class P>
Guid OidOf(const P& object)
{
    Guid id;
    return object && Succeeded(object->GetOid(&id)) ? id : Guid();
}

template <class P>
Guid SidOf(const P& object)
{
    Guid id;
    return object && Succeeded(object->GetSid(&id)) ? id : Guid();
}

template <class P>
Guid PidOf(const P& object)
{
    Guid id;
    return object && Succeeded(object->GetPid(&id)) ? id : Guid();
}

template <class P>
uint32_t ClassOf(const P& object, uint32_t fallback = 0)
{
    uint32_t cls = fallback;
    return object && Succeeded(object->GetClass(&cls)) ? cls : fallback;
}

template <class P>
Guid TypeOf(const P& object)
{
    Guid id;
    return object && Succeeded(object->GetType(&id)) ? id : Guid();
}

template <class P>
void PutOid(const P& object, const Guid& id)
{
    IgnoreResult(object->SetOid(id)); // a header field of a held object
}

template <class P>
void PutSid(const P& object, const Guid& id)
{
    IgnoreResult(object->SetSid(id)); // a header field of a held object
}

template <class P>
void PutPid(const P& object, const Guid& id)
{
    IgnoreResult(object->SetPid(id)); // a header field of a held object
}

} // namespace Kx
