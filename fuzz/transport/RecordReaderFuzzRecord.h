#pragma once
// The record the fuzz target loads: nested length-prefixed parts, loaded
// with the checks every real loader makes, so that the record's bounds are
// exercised as well as the frame's.

#include "KxStream.h"

#include <vector>

class FuzzRecord : public CKxInterface<IKxSerialization> {
public:
    Kx::Result InnerQueryInterface(Kx::Guid, void**) override { return Kx::EKX_NOT_SUPPORTED_INTERFACE; }
    uint32_t InnerAddRef() override { return 1; }
    uint32_t InnerRelease() override { return 1; }
    Kx::Result Save(IKxStream*) override { return Kx::EKX_NOT_IMPLEMENTED; }

    // A count of parts, each an 8-bit kind, a 32-bit length and its bytes.
    Kx::Result Load(IKxStream* s) override
    {
        parts.clear();
        uint32_t count = 0;
        Kx::Result r = s->ReadUInt32(&count);
        if (Kx::Succeeded(r))
            r = Kx::CheckLoadable(s, count, 5);
        for (uint32_t i = 0; Kx::Succeeded(r) && i < count; ++i) {
            uint8_t kind = 0;
            uint32_t len = 0;
            r = s->ReadUInt8(&kind);
            if (Kx::Succeeded(r))
                r = s->ReadUInt32(&len);
            if (Kx::Succeeded(r))
                r = Kx::CheckLoadable(s, len, 1);
            if (Kx::Succeeded(r)) {
                parts.emplace_back(len);
                if (len)
                    r = s->ReadBytes(len, parts.back().data());
            }
        }
        return r;
    }

    std::vector<std::vector<uint8_t>> parts;
};
