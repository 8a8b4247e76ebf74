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
    void* found = Kx::ObjectInterfaceOf<IKxObjectEnumerator>(this, iid);
    if (!found)
        return Kx::EKX_NOT_SUPPORTED_INTERFACE;
    *out = found;
    this->AddRefCount();
    return Kx::KX_OK;
}

template <uint32_t Class>
Kx::Result CKxFixedSetObjectT<Class>::Initialize()
{
    Kx::Result answer = Kx::Guard([&] {
        if (!m_store) {
            CKxPtr<CKxObjectStorageStatic> store(new CKxObjectStorageStatic());
            // A store that could not start is not kept: the next Initialize
            // makes a new one.
            const Kx::Result started =
                store->Initialize(static_cast<IKxObject*>(this), this->HeaderOid(), false, false, false);
            if (Kx::Failed(started))
                return started;
            m_store = store;
        }
        CKxPtr<IKxEngineAccess> engine;
        Kx::Result r = this->GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(engine.ResetForOutput()));
        if (Kx::Failed(r))
            return r;
        r = engine->RegisterStorage(this->HeaderOid(), m_store);
        if (Kx::Failed(r))
            return r;
        m_registered = true;
        r = this->SetInterface(IID_IKxObjectStorage, static_cast<IKxObjectStorage*>(m_store.Get()));
        if (Kx::Failed(r))
            return r;
        this->InitializeEnumeration();
        return Kx::KX_OK;
    });
    // The class is set whatever the answer above.
    const Kx::Result classSet = this->SetClass(Class);
    return Kx::Failed(answer) ? answer : classSet;
}

template <uint32_t Class>
Kx::Result CKxFixedSetObjectT<Class>::Uninitialize()
{
    // Held across the calls below: closing the store lets go of this
    // object's last other references.
    // Every step runs; the first failure is the answer.
    Kx::Result first = Kx::KX_OK;
    const auto note = [&first](Kx::Result r) {
        if (Kx::Failed(r) && Kx::Succeeded(first))
            first = r;
    };
    CKxPtr<CKxObjectStorageStatic> store = m_store;
    // Closing the store cancels the sessions of running loads and joins its
    // refresh workers, so that the wait below can end.
    if (store)
        note(store->Close());
    // A load still running after that keeps the registration and the
    // object's state it works on: its failed wait is the answer, and a
    // later Uninitialize finishes.
    const Kx::Result closed = this->CloseEnumeration();
    if (Kx::Failed(closed))
        return closed;
    if (m_registered) {
        CKxPtr<IKxEngineAccess> engine;
        if (Kx::Succeeded(this->GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(engine.ResetForOutput())))) {
            // A registration the engine no longer holds is gone already.
            const Kx::Result unregistered = engine->UnregisterStorage(this->HeaderOid());
            if (unregistered != Kx::EKX_NOT_FOUND)
                note(unregistered);
        }
        m_registered = false;
    }
    note(CKxEnumObject::Uninitialize());
    m_store.Release();
    return first;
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
            last = enumerator->GetObject(id, out);
            if (Kx::Succeeded(last))
                break;
        }
        // The walk's answer stands: ending it only frees the context.
        Kx::IgnoreResult(EnumObjectsEnd(ctx));
        return last;
    });
}
