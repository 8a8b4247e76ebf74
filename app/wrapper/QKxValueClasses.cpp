/*
 * Makes engine values through the loaded client library and carries text between Qt and the
 * engine. Both list builders go through createValueObject, fill a local holder and hand it over
 * only when each step succeeded, so a failure leaves the caller's pointer as it was.
 */
#include "QKxValueClasses.h"

#include "CKxAPI.h"
#include "KxListItf.h"
#include "KxPropertyItf.h"
#include "KxString.h"
#include "KxUnknown.h"
#include "KxVariant.h"
#include "QKxGuid.h"
#include "QKxHolders.h"
#include "QKxPropId.h"

namespace Kx::App {

Kx::Result createValueObject(const Kx::Guid& classId, const Kx::Guid& interfaceId, void** out)
{
    Kx::CKxAPI& api = Kx::CKxAPI::instance();
    // Checked before out, so an unloaded library leaves *out unwritten.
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

Kx::Result setTextOf(IKxVariant* v, const QString& text)
{
    if (v == nullptr)
        return Kx::EKX_INVALID_POINTER;
    if (text.contains(QChar(u'\0')))
        return Kx::EKX_INVALID_PARAMETER;
    return v->SetText(utf16Of(text));
}

QString textOf(IKxString* text)
{
    if (text == nullptr || text->GetLength() == 0)
        return QString();
    // The explicit length keeps a NUL inside the text from ending it early.
    return QString::fromUtf16(text->GetBuffer(), text->GetLength());
}

Kx::Result createGuidList(const QList<QUuid>& ids, IKxGuidList** out)
{
    if (out == nullptr)
        return Kx::EKX_INVALID_POINTER;
    CKxPtr<IKxGuidList> list;
    Kx::Result r = createValue(QKxValueClass::kGuidList, list.ResetForOutput());
    // A failed creation skips the loop, so the null list is never used; empty ids still give a
    // list object.
    for (qsizetype i = 0; Kx::Succeeded(r) && i < ids.size(); ++i)
        r = list->Add(quuidToGuid(ids.at(i)));
    if (Kx::Succeeded(r))
        *out = list.Detach();
    return r;
}

Kx::Result createPropIdList(const QKxObjListT<QKxPropId>& ids, IKxPropIdList** out)
{
    if (out == nullptr)
        return Kx::EKX_INVALID_POINTER;
    CKxPtr<IKxPropIdList> list;
    Kx::Result r = createValue(QKxValueClass::kPropIdList, list.ResetForOutput());
    // A null entry ends the loop: for {a, null, b}, a is added, b is never reached and the result
    // is Kx::EKX_INVALID_PARAMETER.
    for (qsizetype i = 0; Kx::Succeeded(r) && i < ids.size(); ++i)
        r = ids.at(i) ? list->Add(ids.at(i)->key()) : Kx::EKX_INVALID_PARAMETER;
    if (Kx::Succeeded(r))
        *out = list.Detach();
    return r;
}

} // namespace Kx::App
