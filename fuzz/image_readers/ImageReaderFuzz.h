#pragma once
// One image reader over hostile bytes: alone, it answers one of its states
// and keeps a thumbnail no larger than the input allows; through its parser
// class on an object with resources, the class answers success exactly for
// states 0 and 1. No parser object outlives the call.
#include "../values_strings/FuzzCheck.h"
#include "KxGenObject.h"
#include "KxImageParsers.h"
#include "KxMemStream.h"
#include "KxResourceManager.h"

#include <vector>

namespace KxFuzz {

inline CKxPtr<CKxStream> StreamOf(const std::vector<uint8_t>& bytes)
{
    CKxPtr<CKxStream> stream(new CKxStream());
    uint32_t n = static_cast<uint32_t>(bytes.size());
    if (n)
        KX_FUZZ_CHECK(stream->Write(&n, bytes.data()) == Kx::KX_OK);
    KX_FUZZ_CHECK(stream->Seek(0) == Kx::KX_OK);
    return stream;
}

template <class Reader>
int FuzzImageReader(const Kx::Guid& classId, const uint8_t* data, size_t size)
{
    using namespace Kx::Parsers;
    // The input in an allocation of its own, so a read past it is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    int32_t state = 0;
    {
        CKxPtr<CKxGenObject> object(new CKxGenObject());
        Reader reader(object);
        state = reader.Parse(StreamOf(bytes));
        KX_FUZZ_CHECK(state >= kImageStreamFailed && state <= kImageMalformed);
        // A thumbnail is file bytes, or a BMP made from at most a segment of them.
        KX_FUZZ_CHECK(reader.Thumbnail.size() <= bytes.size() + 54 + 4 * 255);
    }
    {
        CKxPtr<IParserPlugin> parser;
        KX_FUZZ_CHECK(LoadModuleObject(ImageParserModule(), classId, IID_IParserPlugin,
                                       reinterpret_cast<void**>(parser.ResetForOutput()))
                      == Kx::KX_OK);
        CKxPtr<CKxGenObject> object(new CKxGenObject());
        CKxPtr<CKxBufResourceManager> manager(new CKxBufResourceManager());
        CKxPtr<IKxObjectInternal> internal;
        KX_FUZZ_CHECK(internal.QueryFrom(object.Get()) == Kx::KX_OK);
        KX_FUZZ_CHECK(internal->SetResourceManager(static_cast<IKxResourceManager*>(manager.Get())) == Kx::KX_OK);
        IKxObject* slot = object.Get();
        const Kx::Result r = parser->Parse(StreamOf(bytes), nullptr, &slot);
        KX_FUZZ_CHECK(ImageStateRead(state) ? r != Kx::EKX_FAILED : r == Kx::EKX_FAILED);
    }
    KX_FUZZ_CHECK(CKxParser::LiveObjects() == 0);
    return 0;
}

} // namespace KxFuzz
