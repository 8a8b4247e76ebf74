/*
 * Copies the bytes into a memory stream, rewinds it and hands it with a fresh object to the
 * parser.
 */
#include "KxParserFuzz.h"

#include "KxGenObject.h"
#include "KxMemStream.h"

namespace Kx::Parsers {

Result ParseBytes(IParserPlugin* parser, const uint8_t* data, size_t size)
{
    if (!parser)
        return EKX_INVALID_POINTER;
    CKxPtr<CKxStream> stream(new CKxStream());
    uint32_t length = static_cast<uint32_t>(size);
    // Returning here keeps the narrowed length from Write: 4294967297 bytes would have become 1.
    if (size > UINT32_MAX)
        return EKX_INVALID_PARAMETER;
    CheckResult(stream->Write(&length, data));
    CheckResult(stream->Seek(0));
    CKxPtr<IKxObject> target(new CKxGenObject());
    IKxObject* slot = target.Get();
    return parser->Parse(stream, nullptr, &slot);
}

} // namespace Kx::Parsers
