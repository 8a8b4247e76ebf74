#pragma once
// Small helpers the managed bus and its devices share: walking an object's
// children and reading a text or a boolean property.

#include "KxEnumeratorItf.h"
#include "KxEnumeration.h"
#include "KxObjectItf.h"
#include "KxString.h"
#include "KxVariant.h"

#include <string>

namespace Kx::Tree {

// Calls `visit` (IKxObject*) -> bool for each child of `parent`, stopping
// when it answers false. The walk is ended in every case; a parent that
// does not enumerate, or a walk that cannot begin, answers that failure.
template <class F>
Result ForEachChild(IKxUnknown* parent, uint32_t options, F&& visit)
{
    if (!parent)
        return EKX_INVALID_POINTER;
    CKxPtr<IKxObjectEnumerator> children;
    Result r = parent->QueryInterface(IID_IKxObjectEnumerator, reinterpret_cast<void**>(children.ResetForOutput()));
    if (Failed(r))
        return r;
    CKxEnumContext* ctx = nullptr;
    r = children->EnumObjectsBegin(options, nullptr, nullptr, &ctx);
    if (Failed(r))
        return r;
    for (;;) {
        CKxPtr<IKxObject> child;
        if (Failed(children->EnumObjectsNext(ctx, child.ResetForOutput())) || !child)
            break;
        if (!visit(child.Get()))
            break;
    }
    IgnoreResult(children->EnumObjectsEnd(ctx)); // ending only frees the context
    return KX_OK;
}

// A property read with `flags`; Kx::EKX_NOT_FOUND for an empty answer.
inline Result ReadValue(IKxObject* object, PropKey key, uint32_t flags, CKxPtr<IKxVariant>& value)
{
    const Result r = object->GetPropertyImpl(key, value.ResetForOutput(), flags);
    if (Failed(r))
        return r;
    return value ? KX_OK : EKX_NOT_FOUND;
}

// A text property: the read's failure, 0x8010001F when the value is not a
// text.
inline Result ReadText(IKxObject* object, PropKey key, uint32_t flags, std::u16string* out)
{
    CKxPtr<IKxVariant> value;
    const Result r = ReadValue(object, key, flags, value);
    if (Failed(r))
        return r;
    CKxPtr<IKxString> text;
    if (Failed(value->GetString(text.ResetForOutput())) || !text)
        return EKX_DIFFERENT_VARIANT_TYPE;
    const char16_t* chars = text->GetBuffer();
    out->assign(chars ? chars : u"", chars ? text->GetLength() : 0);
    return KX_OK;
}

inline Result ReadBool(IKxObject* object, PropKey key, uint32_t flags, bool* out)
{
    CKxPtr<IKxVariant> value;
    const Result r = ReadValue(object, key, flags, value);
    return Failed(r) ? r : value->GetBool(out);
}

inline Guid FormatOf(IKxObject* object)
{
    Guid format;
    return object && Succeeded(object->GetFormat(&format)) ? format : Guid();
}

} // namespace Kx::Tree
