#pragma once
// The identity of a concrete object of the tree, written once for every
// kind of object: CKxObjectImplT<Base> answers the interfaces Base lists in
// its AnswerInterface, all of them on the object's one count, and the
// release that takes the count to zero runs Uninitialize and deletes the
// object.
//
// Kx::InterfaceOf and Kx::ObjectInterfaceOf are the tables the bases write
// their AnswerInterface with.

#include "KxObject.h"

namespace Kx {

// The sub-object of `self` whose interface id is `iid`, among Is; null when
// it is none of them.
template <class... Is, class T>
void* InterfaceOf(T* self, const Guid& iid)
{
    void* found = nullptr;
    (void)((iid == Is::Iid() ? (found = static_cast<Is*>(self), true) : false) || ...);
    return found;
}

// The same for an object of the tree: IKxUnknown and IKxObject give the
// object itself, then its resource manager, internal and serialization
// sub-objects, then the Extra interfaces of its kind.
template <class... Extra, class T>
void* ObjectInterfaceOf(T* self, const Guid& iid)
{
    if (iid == IID_IKxUnknown)
        return static_cast<IKxObject*>(self);
    return InterfaceOf<IKxObject, IKxResourceManager, IKxObjectInternal, IKxSerialization, Extra...>(self, iid);
}

} // namespace Kx

template <class Base>
class CKxObjectImplT : public Base {
public:
    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override { return this->AnswerInterface(iid, out); }
    // The count is changed atomically (no lock wait that could time out).
    uint32_t InnerAddRef() override { return this->AddRefCount(); }
    // A count already at zero answers 0 and does nothing.
    uint32_t InnerRelease() override
    {
        bool zero = false;
        const uint32_t n = this->ReleaseCount(&zero);
        if (zero) {
            // A release answers a count: the object goes whatever its
            // tear-down answers.
            Kx::IgnoreResult(this->Uninitialize());
            delete this;
        }
        return n;
    }

protected:
    CKxObjectImplT() = default;
    ~CKxObjectImplT() override = default;
};
