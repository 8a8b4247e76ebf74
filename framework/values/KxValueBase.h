#pragma once
// Base of the value classes: a main interface first, the serialisation
// interface second, one count with the marker word, created with count 0.
//
// QueryInterface answers IKxUnknown and the main interface (the object,
// counted), IKxSerialization (counted), IID_IKxSerializationNoRef (borrowed,
// not counted) and any extra ids the class lists through ExtraInterface.
// A null out pointer is refused, as by every other identity.
// The main interface answers to OwnIid, its own id unless a class gives
// another (the date-time list implements the 64-bit list's interface but
// answers only its own id).

#include "KxStream.h"

template <class IMain, const Kx::Guid& OwnIid = IMain::Iid()>
class CKxValueT : public CKxInterface<IMain>, public CKxInterface<IKxSerialization> {
public:
    KX_FORWARD_IDENTITY()

    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override
    {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        if (iid == IID_IKxUnknown || iid == OwnIid) {
            *out = static_cast<IMain*>(this);
            m_ref.Add();
            return Kx::KX_OK;
        }
        if (iid == IID_IKxSerialization) {
            *out = static_cast<IKxSerialization*>(this);
            m_ref.Add();
            return Kx::KX_OK;
        }
        if (iid == IID_IKxSerializationNoRef) {
            *out = static_cast<IKxSerialization*>(this);
            return Kx::KX_OK;
        }
        void* extra = ExtraInterface(iid);
        if (extra) {
            *out = extra;
            m_ref.Add();
            return Kx::KX_OK;
        }
        return Kx::EKX_NOT_SUPPORTED_INTERFACE;
    }
    uint32_t InnerAddRef() override { return m_ref.Add(); }
    uint32_t InnerRelease() override
    {
        const uint32_t n = m_ref.Drop();
        if (n == 0)
            delete this;
        return n;
    }

    // The object's identity as IKxUnknown (the main interface's sub-object).
    IKxUnknown* Unknown() { return static_cast<IMain*>(this); }

    uint32_t RefCountForTest() const { return m_ref.count; }

protected:
    CKxValueT() = default;
    ~CKxValueT() override = default;
    // Further interface ids a class answers with one of its sub-objects.
    virtual void* ExtraInterface(Kx::Guid) { return nullptr; }
    void StartCounted() { m_ref.StartCounted(); }

    // Replaces this value with a copy of `source` (save and load): the one
    // body behind every value class's CopyFrom, whether its main interface
    // declares CopyFrom (then the class overrides it with this) or not.
    Kx::Result CopyFromSaved(IKxUnknown* source)
    {
        return Kx::Guard([&] { return Kx::CopyBySerialization(source, static_cast<IKxSerialization*>(this)); });
    }

    Kx::RefCount m_ref;
};
