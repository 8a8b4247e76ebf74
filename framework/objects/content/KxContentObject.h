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

#include "KxObject.h"

template <class Base>
class CKxContentObjectT : public Base {
public:
    // Marks the object an item.
    Kx::Result Initialize() override { return this->SetClass(Kx::kClassItem); }

    Kx::Result Uninitialize() override { return Base::Uninitialize(); }

protected:
    CKxContentObjectT() = default;
    ~CKxContentObjectT() override = default;
};

template <class Base>
class CKxContentObjectImplT : public CKxContentObjectT<Base> {
public:
    // IKxUnknown and IKxObject give the object itself; IKxResourceManager,
    // IKxObjectInternal and IKxSerialization their sub-objects. Anything else
    // is refused without adding a reference.
    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override
    {
        void* p = nullptr;
        if (iid == IID_IKxUnknown || iid == IID_IKxObject)
            p = static_cast<IKxObject*>(this);
        else if (iid == IID_IKxResourceManager)
            p = static_cast<IKxResourceManager*>(this);
        else if (iid == IID_IKxObjectInternal)
            p = static_cast<IKxObjectInternal*>(this);
        else if (iid == IID_IKxSerialization)
            p = static_cast<IKxSerialization*>(this);
        else
            return Kx::EKX_NOT_SUPPORTED_INTERFACE;
        *out = p;
        this->AddRefCount();
        return Kx::KX_OK;
    }

    // The count is changed atomically (no lock wait that could time out).
    uint32_t InnerAddRef() override { return this->AddRefCount(); }

    // At zero: Uninitialize, then delete. On a count of zero answers 0 and
    // does nothing.
    uint32_t InnerRelease() override
    {
        bool reachedZero = false;
        const uint32_t n = this->ReleaseCount(&reachedZero);
        if (reachedZero) {
            // A release answers a count: the object goes whatever its
            // tear-down answers.
            Kx::IgnoreResult(this->Uninitialize());
            delete this;
        }
        return n;
    }

protected:
    CKxContentObjectImplT() = default;
    ~CKxContentObjectImplT() override = default;
};
