#pragma once
// A small serialisable record for the transport tests: a tag and a byte
// run, loaded with the same length checks every real loader makes.

#include "KxStream.h"

#include <string>

class PipeTestRecord : public CKxInterface<IKxSerialization> {
public:
    uint32_t tag = 0;
    std::basic_string<uint8_t> bytes;

    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override
    {
        if (iid == IID_IKxUnknown || iid == IID_IKxSerialization || iid == IID_IKxSerializationNoRef) {
            *out = static_cast<IKxSerialization*>(this);
            return Kx::KX_OK;
        }
        return Kx::EKX_NOT_SUPPORTED_INTERFACE;
    }
    // Lives on the stack of its test.
    uint32_t InnerAddRef() override { return 1; }
    uint32_t InnerRelease() override { return 1; }

    Kx::Result Save(IKxStream* s) override
    {
        Kx::Result r = s->WriteUInt32(tag);
        if (Kx::Succeeded(r))
            r = s->WriteUInt32(static_cast<uint32_t>(bytes.size()));
        if (Kx::Succeeded(r) && !bytes.empty())
            r = s->WriteBytes(static_cast<uint32_t>(bytes.size()), bytes.data());
        return r;
    }
    Kx::Result Load(IKxStream* s) override
    {
        bytes.clear();
        uint32_t count = 0;
        Kx::Result r = s->ReadUInt32(&tag);
        if (Kx::Succeeded(r))
            r = s->ReadUInt32(&count);
        if (Kx::Succeeded(r))
            r = Kx::CheckLoadable(s, count, 1);
        if (Kx::Succeeded(r) && count) {
            bytes.resize(count);
            r = s->ReadBytes(count, bytes.data());
        }
        return r;
    }
};
