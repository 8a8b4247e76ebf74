/*
 * Carries values from the image readers to the object and bytes from the stream to the readers.
 * The setters differ only in how they fill a variant; SetValue does the rest and reports no
 * failure to the reader. ReadHead appends to the reader's buffer, FindBytes searches it, and
 * KeepTail shortens it when no signature was found.
 */
#include "KxImageReaderSupport.h"

#include "KxVariant.h"

#include <algorithm>

namespace Kx::Parsers {

namespace {

template <class Fill>
void SetValue(IKxObject* object, const PropKey& key, Fill&& fill)
{
    if (!object)
        return;
    CKxPtr<CKxVariant> value(new CKxVariant());
    // A value that cannot be filled ends here, before the object is touched.
    if (Failed(fill(*value)))
        return;
    IgnoreResult(object->SetProperty(key, value)); // one refused property leaves the others standing
}

} // namespace

void SetImageU32(IKxObject* object, const PropKey& key, uint32_t v)
{
    SetValue(object, key, [v](CKxVariant& value) { return value.SetUInt32(v); });
}

void SetImageU16(IKxObject* object, const PropKey& key, uint16_t v)
{
    SetValue(object, key, [v](CKxVariant& value) { return value.SetUInt16(v); });
}

void SetImageReal(IKxObject* object, const PropKey& key, float v)
{
    SetValue(object, key, [v](CKxVariant& value) { return value.SetFloat(v); });
}

void SetImageText(IKxObject* object, const PropKey& key, const std::u16string& text)
{
    SetValue(object, key, [&text](CKxVariant& value) { return value.SetText(text.c_str()); });
}

void SetImageDateTime(IKxObject* object, const PropKey& key, int64_t seconds)
{
    SetValue(object, key, [seconds](CKxVariant& value) { return value.SetDateTimeValue(seconds); });
}

Result ReadHead(IKxResStream* stream, uint32_t want, std::vector<uint8_t>* out, uint32_t* delivered)
{
    *delivered = 0;
    if (want == 0)
        return KX_OK;
    std::vector<uint8_t> block(want, 0);
    uint32_t len = want;
    const Result r = stream->Read(&len, block.data(), 0);
    if (Failed(r))
        return r;
    // A count above the request is cut to it, so the insert never runs past the end of the block.
    len = std::min(len, want);
    out->insert(out->end(), block.begin(), block.begin() + len);
    *delivered = len;
    return KX_OK;
}

size_t FindBytes(const std::vector<uint8_t>& bytes, const uint8_t* needle, size_t length)
{
    const auto found = std::search(bytes.begin(), bytes.end(), needle, needle + length);
    return found == bytes.end() ? std::string::npos : static_cast<size_t>(found - bytes.begin());
}

void KeepTail(std::vector<uint8_t>* bytes, size_t keep)
{
    // With keep = 7, a buffer of 10 bytes loses its first 3; one of 7 or fewer stays whole.
    if (bytes->size() > keep)
        bytes->erase(bytes->begin(), bytes->end() - static_cast<std::ptrdiff_t>(keep));
}

} // namespace Kx::Parsers
