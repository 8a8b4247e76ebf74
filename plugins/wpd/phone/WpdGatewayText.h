#pragma once
// Reading and writing the text properties of the objects the gateway
// handles, and the lists of their changed keys.

#include "KxObjectItf.h"
#include "KxPropIdList.h"
#include "KxString.h"
#include "KxVariant.h"

#include <string>

namespace Kx::Wpd {

// The text of a property; a missing property, or one that is no text, is
// the failure.
inline Result ReadText(IKxObject* object, const PropKey& key, std::u16string* out)
{
    CKxPtr<IKxVariant> value;
    Result r = object->GetProperty(key, value.ResetForOutput());
    if (Failed(r))
        return r;
    if (!value)
        return EKX_NOT_FOUND;
    CKxPtr<IKxString> text;
    r = value->GetString(text.ResetForOutput());
    if (Failed(r))
        return r;
    if (!text || !text->GetBuffer())
        return EKX_NOT_FOUND;
    *out = text->GetBuffer();
    return KX_OK;
}

inline Result WriteText(IKxObject* object, const PropKey& key, const std::u16string& text)
{
    CKxPtr<CKxVariant> value(new CKxVariant(text.c_str()));
    return object->SetProperty(key, value);
}

// The object's own name (IKxObject::GetName).
inline Result NameOf(IKxObject* object, std::u16string* out)
{
    CKxPtr<IKxString> name;
    const Result r = object->GetName(name.ResetForOutput());
    if (Failed(r))
        return r;
    if (!name || !name->GetBuffer())
        return EKX_NOT_FOUND;
    *out = name->GetBuffer();
    return KX_OK;
}

// The property-id list of a kind; a list the object never had is empty.
inline CKxPtr<IKxPropIdList> ChangedKeys(IKxObject* object, uint32_t kind)
{
    CKxPtr<IKxPropIdList> keys;
    const Result r = object->GetPropertyIds(kind, keys.ResetForOutput(), nullptr);
    if (r == EKX_NOT_AVAILABLE || (Succeeded(r) && !keys))
        return CKxPtr<IKxPropIdList>(new CKxPropIdList());
    CheckResult(r);
    return keys;
}

} // namespace Kx::Wpd
