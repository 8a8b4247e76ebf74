/*
 * Gives bus, device and service objects a CKxObjectStorageStatic of their own and publishes it to
 * the engine under the object's oid. Initialize creates the store, registers it, offers it as an
 * interface and then starts enumeration; Uninitialize closes it and withdraws the registration.
 * The oid must therefore be set before Initialize and stay the same until Uninitialize. Service
 * objects also extend lookup by id to the children of their children.
 */
#include "KxBusDeviceService.h"

#include "KxEngineAccess.h"

template <uint32_t Class>
CKxFixedSetObjectT<Class>::~CKxFixedSetObjectT()
{
    m_store.Release();
}

template <uint32_t Class>
Kx::Result CKxFixedSetObjectT<Class>::AnswerInterface(Kx::Guid iid, void** out)
{
    // Each interface is a separate base, so the cast picks the right subobject address; handing
    // out plain `this` could give the caller the wrong one.
    if (iid == IID_IKxUnknown || iid == IID_IKxObject)
        *out = static_cast<IKxObject*>(this);
    else if (iid == IID_IKxResourceManager)
        *out = static_cast<IKxResourceManager*>(this);
    else if (iid == IID_IKxObjectInternal)
        *out = static_cast<IKxObjectInternal*>(this);
    else if (iid == IID_IKxSerialization)
        *out = static_cast<IKxSerialization*>(this);
    else if (iid == IID_IKxObjectEnumerator)
        *out = static_cast<IKxObjectEnumerator*>(this);
    else
        return Kx::EKX_NOT_SUPPORTED_INTERFACE;
    this->AddRefCount();
    return KX_OK;
}

template <uint32_t Class>
Kx::Result CKxFixedSetObjectT<Class>::Initialize()
{
    Kx::Result answer = Kx::Guard([&] {
        // A store left by an earlier Initialize is used again, for instance when registration
        // failed the first time.
        if (!m_store) {
            m_store = new CKxObjectStorageStatic();
            Kx::Guid oid;
            this->GetOid(&oid);
            m_store->Initialize(static_cast<IKxObject*>(this), oid, false, false, false);
        }
        CKxPtr<IKxEngineAccess> engine;
        Kx::Result r = this->GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(engine.ResetForOutput()));
        if (Kx::Failed(r))
            return r;
        Kx::Guid oid;
        this->GetOid(&oid);
        r = engine->RegisterStorage(oid, m_store);
        if (Kx::Failed(r))
            return r;
        // Set directly after registration, so that Uninitialize withdraws the storage even if
        // SetInterface fails next.
        m_registered = true;
        r = this->SetInterface(IID_IKxObjectStorage, static_cast<IKxObjectStorage*>(m_store.Get()));
        if (Kx::Failed(r))
            return r;
        this->InitializeEnumeration();
        return KX_OK;
    });
    // Runs outside the guarded part, so the class is set even when initialisation fails.
    this->SetClass(Class);
    return answer;
}

template <uint32_t Class>
Kx::Result CKxFixedSetObjectT<Class>::Uninitialize()
{
    // Held across the calls below: closing the store lets go of this
    // object's last other references.
    CKxPtr<CKxObjectStorageStatic> store = m_store;
    if (store)
        store->Close();
    if (m_registered) {
        CKxPtr<IKxEngineAccess> engine;
        if (Kx::Succeeded(this->GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(engine.ResetForOutput())))) {
            Kx::Guid oid;
            this->GetOid(&oid);
            engine->UnregisterStorage(oid);
        }
        m_registered = false;
    }
    const Kx::Result r = CKxEnumObject::Uninitialize();
    m_store.Release();
    return r;
}

template class CKxFixedSetObjectT<Kx::kClassBus>;
template class CKxFixedSetObjectT<Kx::kClassDevice>;
template class CKxFixedSetObjectT<Kx::kClassService>;

Kx::Result CKxServiceObject::GetObject(Kx::Guid id, IKxObject** out)
{
    const Kx::Result own = CKxEnumObject::GetObject(id, out);
    if (Kx::Succeeded(own))
        return own;
    return Kx::Guard([&] {
        CKxEnumContext* ctx = nullptr;
        // If the children cannot be walked, the failure of the object's own lookup stands.
        if (Kx::Failed(EnumObjectsBegin(0, nullptr, nullptr, &ctx)))
            return own;
        Kx::Result last = own;
        for (;;) {
            CKxPtr<IKxObject> child;
            if (Kx::Failed(EnumObjectsNext(ctx, child.ResetForOutput())) || !child)
                break;
            CKxPtr<IKxObjectEnumerator> enumerator;
            if (Kx::Failed(enumerator.QueryFrom(child.Get())))
                continue;
            // A miss answers with the code of the last child asked. The own lookup's code comes
            // back only when no child could be asked.
            last = enumerator->GetObject(id, out);
            if (Kx::Succeeded(last))
                break;
        }
        EnumObjectsEnd(ctx);
        return last;
    });
}
