#pragma once
// The one record the stand-in engine and its tests exchange: a command code.

#include "KxStream.h"
#include "KxUnknown.h"

class EngineTestRecord : public CKxInterface<IKxSerialization> {
public:
    uint32_t code = 0;

    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override
    {
        if (iid == IID_IKxUnknown || iid == IID_IKxSerialization) {
            *out = static_cast<IKxSerialization*>(this);
            return Kx::KX_OK;
        }
        return Kx::EKX_NOT_SUPPORTED_INTERFACE;
    }
    // Lives on the stack of its user.
    uint32_t InnerAddRef() override { return 1; }
    uint32_t InnerRelease() override { return 1; }
    Kx::Result Save(IKxStream* s) override { return s->WriteUInt32(code); }
    Kx::Result Load(IKxStream* s) override { return s->ReadUInt32(&code); }
};
