#pragma once
// Bus (class 2), device (class 3) and service (class 4) objects: enumerable
// engine objects that keep their children in a fixed-set store, register it
// with the engine under their own object id and put it into their interface
// map, so that their children carry that id as storage id. A service also
// searches its children for an id its own store does not hold.
//
// CKxBusObjectImpl and CKxServiceObjectImpl add the identity of the five
// sub-objects, so that a plug-in can derive a concrete class directly.

#include "KxEnumeration.h"
#include "KxObjectImpl.h"
#include "KxObjectStorageStatic.h"

// What the three share; Class is the class code they set.
template <uint32_t Class>
class CKxFixedSetObjectT : public CKxEnumObject {
public:
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;

    // The fixed-set store of the children (null before Initialize).
    CKxObjectStorageStatic* Store() const { return m_store.Get(); }
    // True while this object's own registration with the engine stands.
    bool IsRegistered() const { return m_registered; }

protected:
    CKxFixedSetObjectT() = default;
    ~CKxFixedSetObjectT() override;

    // The identity of the five sub-objects, for the Impl classes and for
    // concrete classes that answer an interface of their own besides them.
    Kx::Result AnswerInterface(Kx::Guid iid, void** out);

private:
    CKxPtr<CKxObjectStorageStatic> m_store;
    // Set only when this object's RegisterStorage succeeded, so that an
    // object refused (its id already taken) never removes the registration
    // of the object that holds the id.
    bool m_registered = false;
};

class CKxBusObject : public CKxFixedSetObjectT<Kx::kClassBus> {
protected:
    CKxBusObject() = default;
};

class CKxDeviceObject : public CKxFixedSetObjectT<Kx::kClassDevice> {
protected:
    CKxDeviceObject() = default;
};

class CKxServiceObject : public CKxFixedSetObjectT<Kx::kClassService> {
public:
    // The own store first, then the children one level down.
    Kx::Result GetObject(Kx::Guid id, IKxObject** out) override;

protected:
    CKxServiceObject() = default;
};

// Identity of a concrete bus or service: IKxUnknown/IKxObject,
// IKxResourceManager, IKxObjectInternal, IKxSerialization and
// IKxObjectEnumerator share the object's count.
class CKxBusObjectImpl : public CKxObjectImplT<CKxBusObject> {
protected:
    CKxBusObjectImpl() = default;
};

class CKxServiceObjectImpl : public CKxObjectImplT<CKxServiceObject> {
protected:
    CKxServiceObjectImpl() = default;
};

extern template class CKxFixedSetObjectT<Kx::kClassBus>;
extern template class CKxFixedSetObjectT<Kx::kClassDevice>;
extern template class CKxFixedSetObjectT<Kx::kClassService>;
