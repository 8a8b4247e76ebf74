#include "KxVariantValues.h"

#include "KxGenObject.h"
#include "KxGuidList.h"
#include "KxObjectList.h"
#include "KxPropIdList.h"
#include "KxStringList.h"
#include "KxVariant.h"
#include "KxVariantList.h"

#include <string>

namespace {

// Type check, then a new C loaded from the stored bytes (none: it stays
// empty), handed out for I. A failed load is the answer.
template <class C, class I>
Kx::Result LoadStored(CKxVariant& variant, uint32_t type, I** out)
{
    if (variant.GetType() != type)
        return Kx::EKX_DIFFERENT_VARIANT_TYPE;
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&] {
        CKxPtr<C> value(new C());
        const uint32_t length = variant.GetLength();
        if (length) {
            // Read from a copy: loading a value may reach back into this
            // variant (an object holding it, for one).
            std::basic_string<uint8_t> bytes(length, 0);
            if (Kx::Succeeded(variant.CopyBytesTo(length, bytes.data()))) {
                CKxBufferStreamer reader(bytes.data(), length);
                IKxSerialization* ser = nullptr;
                Kx::CheckResult(value->QueryInterface(IID_IKxSerializationNoRef, reinterpret_cast<void**>(&ser)));
                Kx::CheckResult(ser->Load(&reader));
            }
        }
        return value->QueryInterface(I::Iid(), reinterpret_cast<void**>(out));
    });
}

} // namespace

namespace Kx {

Result VariantGetObject(CKxVariant& variant, IKxObject** out)
{
    if (variant.GetType() != VarType::Object)
        return Kx::EKX_DIFFERENT_VARIANT_TYPE;
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    // The in-memory object does not answer the borrowed serialisation id.
    return Guard([&] {
        CKxPtr<CKxGenObject> object(new CKxGenObject());
        const uint32_t length = variant.GetLength();
        if (length) {
            std::basic_string<uint8_t> bytes(length, 0);
            if (Succeeded(variant.CopyBytesTo(length, bytes.data()))) {
                CKxBufferStreamer reader(bytes.data(), length);
                CheckResult(object->Load(&reader));
            }
        }
        return object->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
    });
}

Result VariantGetStringList(CKxVariant& variant, IKxStringList** out)
{
    return LoadStored<CKxStringList>(variant, VarType::StringList, out);
}

Result VariantGetVariantList(CKxVariant& variant, IKxVariantList** out)
{
    return LoadStored<CKxVariantList>(variant, VarType::VariantList, out);
}

Result VariantGetGuidList(CKxVariant& variant, IKxGuidList** out)
{
    return LoadStored<CKxGuidList>(variant, VarType::GuidList, out);
}

Result VariantGetPropIdList(CKxVariant& variant, IKxPropIdList** out)
{
    return LoadStored<CKxPropIdList>(variant, VarType::PropIdList, out);
}

Result VariantGetObjectList(CKxVariant& variant, IKxObjectList** out)
{
    return LoadStored<CKxObjectList>(variant, VarType::ObjectList, out);
}

} // namespace Kx
