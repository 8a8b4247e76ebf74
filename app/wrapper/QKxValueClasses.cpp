#include "QKxValueClasses.h"

#include "CKxAPI.h"
#include "KxString.h"

Kx::Result createValueObject(const Kx::Guid& classId, const Kx::Guid& interfaceId, void** out)
{
    Kx::CKxAPI& api = Kx::CKxAPI::instance();
    if (!api.isLoaded())
        return Kx::EKX_NOT_INITIALIZED;
    if (out == nullptr)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    const Kx::Result result = api.CreateObject(QKxValueClass::kKind, classId, interfaceId, out);
    if (Kx::Succeeded(result) && *out == nullptr)
        return Kx::EKX_NO_DATA; // nothing to fill: the caller must not go on
    return result;
}

QString textOf(IKxString* text)
{
    if (text == nullptr || text->GetLength() == 0)
        return QString();
    return QString::fromUtf16(text->GetBuffer(), text->GetLength());
}
