#pragma once
// The identity of a concrete object of the tree, written once for every
// kind of object: CKxObjectImplT<Base, Extra...> (KxIdentity.h) answers the
// interfaces Base lists in its AnswerInterface and the Extra interfaces of
// the kind, all of them on the object's one count, and the release that
// takes the count to zero runs Uninitialize and deletes the object.
//
// Kx::ObjectInterfaceOf is the table the bases write their AnswerInterface
// with (Kx::InterfaceOf, its general form, is in KxIdentity.h).

#include "KxIdentity.h"
#include "KxObject.h"

namespace Kx {

// The sub-object of an object of the tree: IKxUnknown and IKxObject give
// the object itself, then its resource manager, internal and serialization
// sub-objects, then the Extra interfaces of its kind.
template <class... Extra, class T>
void* ObjectInterfaceOf(T* self, const Guid& iid)
{
    if (iid == IID_IKxUnknown)
        return static_cast<IKxObject*>(self);
    return InterfaceOf<IKxObject, IKxResourceManager, IKxObjectInternal, IKxSerialization, Extra...>(self, iid);
}

} // namespace Kx
