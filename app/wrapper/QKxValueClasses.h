#pragma once
// Framework values made by the client library (KXAPI_CreateObject kind 16),
// and the text helpers the wrapper shares. Values the
// wrapper sends to the engine are made per call this way and released before
// the call returns: the library and the engine side agree on their layout.

#include "KxResult.h"
#include "QKxValueClassIds.h"

#include <QList>
#include <QString>
#include <QUuid>

class IKxGuidList;
class IKxPropIdList;
class IKxString;
class IKxVariant;

namespace Kx::App {

class QKxPropId;

template <class T>
class QKxObjListT;

// A new framework value of `classId` asked for by `interfaceId`, one
// reference for the caller. Kx::EKX_NOT_INITIALIZED while the client library
// is not loaded, Kx::EKX_FUNCTION_NOT_FOUND when it lacks the export,
// otherwise the library's answer.
Kx::Result createValueObject(const Kx::Guid& classId, const Kx::Guid& interfaceId, void** out);

// The same for a typed holder: createValue(QKxValueClass::kVariant, v.ResetForOutput()).
template <class I>
Kx::Result createValue(const Kx::Guid& classId, I** out)
{
    return createValueObject(classId, I::Iid(), reinterpret_cast<void**>(out));
}

// The text of a string object; empty for none.
QString textOf(IKxString* text);
// The UTF-16 text of a QString as the engine takes it.
inline const char16_t* utf16Of(const QString& text) { return reinterpret_cast<const char16_t*>(text.utf16()); }
// Sets `v` to `text`. Text holding a NUL is refused with
// Kx::EKX_INVALID_PARAMETER and `v` is left alone: the engine's text ends at
// the first NUL, so it would arrive cut short (another path, a shorter name).
Kx::Result setTextOf(IKxVariant* v, const QString& text);

// A new GUID list of `ids` in engine byte order (made as above).
Kx::Result createGuidList(const QList<QUuid>& ids, IKxGuidList** out);
// A new property-id list of `ids`, each with its category and raw id.
Kx::Result createPropIdList(const QKxObjListT<QKxPropId>& ids, IKxPropIdList** out);

} // namespace Kx::App
