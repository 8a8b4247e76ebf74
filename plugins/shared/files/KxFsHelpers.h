#pragma once
// Small helpers the drive, folder and file code share: fresh ids, the key
// table of the drive's database, texts of properties.

#include "KxDatabaseIf.h"
#include "KxEngineAccess.h"
#include "KxObjectItf.h"
#include "KxString.h"
#include "KxVariant.h"

#include <QString>
#include <QUuid>

#include <cstring>

namespace Kx::FileSystem {

inline const char16_t* Utf16(const QString& text)
{
    return reinterpret_cast<const char16_t*>(text.utf16());
}

// `name` in `folder`, with one "/" between them.
inline QString JoinPath(const QString& folder, const QString& name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// A fresh random id (never derived from a path).
inline Guid NewRandomId()
{
    const QByteArray bytes = QUuid::createUuid().toRfc4122();
    Guid id;
    std::memcpy(id.bytes.data(), bytes.constData(), id.bytes.size());
    return id;
}

// The drive database `holder` reaches through its interface map.
inline Result DatabaseOf(IKxObject* holder, CKxPtr<IKxDatabase>& out)
{
    if (!holder)
        return EKX_INVALID_POINTER;
    const Result r = holder->GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(out.ResetForOutput()));
    if (Failed(r))
        return r;
    return out ? KX_OK : EKX_NOT_INITIALIZED;
}

// The parser engine `holder` reaches through its interface map.
inline Result ParserEngineOf(IKxObject* holder, CKxPtr<IParserEngine>& out)
{
    CKxPtr<IKxEngineAccess> access;
    Result r = holder->GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(access.ResetForOutput()));
    if (Failed(r))
        return r;
    if (!access)
        return EKX_NOT_INITIALIZED;
    r = access->GetParserEngine(out.ResetForOutput());
    if (Failed(r))
        return r;
    return out ? KX_OK : EKX_NOT_INITIALIZED;
}

// The id recorded under `key` in the holder's drive database.
inline Result FindKey(IKxObject* holder, const QString& key, Guid* out)
{
    CKxPtr<IKxDatabase> db;
    const Result r = DatabaseOf(holder, db);
    return Failed(r) ? r : db->FindObjectByKey(Utf16(key), out);
}

// The key (path) recorded for `id` in the holder's drive database.
inline Result KeyOf(IKxObject* holder, const Guid& id, QString* out)
{
    CKxPtr<IKxDatabase> db;
    Result r = DatabaseOf(holder, db);
    if (Failed(r))
        return r;
    CKxPtr<IKxString> text;
    r = db->GetObjectKey(id, text.ResetForOutput());
    if (Failed(r))
        return r;
    if (!text)
        return EKX_NOT_FOUND;
    *out = QString::fromUtf16(text->GetBuffer(), static_cast<qsizetype>(text->GetLength()));
    return KX_OK;
}

// A text property; false when the object has none (or it is no text).
inline bool TextProperty(IKxObject* object, const PropKey& key, QString* out)
{
    CKxPtr<IKxVariant> value;
    if (Failed(object->GetPropertyImpl(key, value.ResetForOutput(), kPropFlagsPublic)) || !value)
        return false;
    CKxPtr<IKxString> text;
    if (Failed(value->GetString(text.ResetForOutput())) || !text)
        return false;
    *out = QString::fromUtf16(text->GetBuffer(), static_cast<qsizetype>(text->GetLength()));
    return true;
}

inline void SetTextProperty(IKxObject* object, const PropKey& key, const QString& text)
{
    CKxPtr<CKxVariant> value(new CKxVariant());
    CheckResult(value->SetText(Utf16(text)));
    CheckResult(object->SetPropertyImpl(key, value, kPropFlagsPublic));
}

inline Guid TypeOfObject(IKxObject* object)
{
    Guid type;
    return Succeeded(object->GetType(&type)) ? type : Guid();
}

inline uint32_t ClassOfObject(IKxObject* object)
{
    uint32_t cls = 0;
    return Succeeded(object->GetClass(&cls)) ? cls : 0;
}

inline Guid OidOfObject(IKxObject* object)
{
    Guid id;
    return Succeeded(object->GetOid(&id)) ? id : Guid();
}

} // namespace Kx::FileSystem
