#pragma once
// Bases of the leaf objects that carry content (files, media items,
// contacts): the object class is fixed to 7 (item), and the identity of the
// object's four interfaces is supplied once for all of them.
//
// Base is the engine object (CKxEngineObject<IKxObject>); any class derived
// from CKxObject<IKxObject> that implements the object's slots will do.
// Concrete leaf classes derive from CKxContentObjectImplT<Base> and usually
// replace Refresh; those whose content lives in a file or on a device also
// replace the engine object's GetResourceStreamImpl to open it.

#include "KxObjectImpl.h"

template <class Base>
class CKxContentObjectT : public Base {
public:
    // Marks the object an item.
    Kx::Result Initialize() override { return this->SetClass(Kx::kClassItem); }

    Kx::Result Uninitialize() override { return Base::Uninitialize(); }

protected:
    CKxContentObjectT() = default;
    ~CKxContentObjectT() override = default;

    // IKxUnknown and IKxObject give the object itself; IKxResourceManager,
    // IKxObjectInternal and IKxSerialization their sub-objects. Anything else
    // is refused without adding a reference.
    Kx::Result AnswerInterface(Kx::Guid iid, void** out)
    {
        void* found = Kx::ObjectInterfaceOf<>(this, iid);
        if (!found)
            return Kx::EKX_NOT_SUPPORTED_INTERFACE;
        *out = found;
        this->AddRefCount();
        return Kx::KX_OK;
    }
};

template <class Base>
using CKxContentObjectImplT = CKxObjectImplT<CKxContentObjectT<Base>>;
