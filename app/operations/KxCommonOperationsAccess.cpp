/*
 * Gives the common operations typed access to engine properties, plus two engine calls that need
 * raw interfaces. The small readers and writers reach QKxObject's own typed methods through member
 * pointers, while the property-id list and the path look-up go to the engine object under the
 * wrapper. Results travel back as engine codes, with a null wrapper turned into an error code
 * instead of being dereferenced. The functions keep no state between calls, so they need no set
 * order.
 */
#include "KxCommonOperationsAccess.h"

#include "CKxAPI.h"
#include "KxAppUtilities.h"
#include "KxObjectIds.h"
#include "QKxGuid.h"
#include "QKxLibraries.h"
#include "QKxObject.h"
#include "QKxObjectFactory.h"
#include "QKxParamBuilder.h"
#include "QKxPropId.h"
#include "QKxValueClasses.h"

namespace Kx::App {

namespace KxCommonAccess {

namespace {

// The settings category of a media library, and the files service's
// command set with its object-by-path command (parameter 1 the path,
// parameter 2 the object found).
constexpr Kx::Guid kLibrarySettings = Kx::Guid::FromString("{9249793b-6ff1-ec4b-bc07-d54b728e5051}");
constexpr Kx::PropKey kObjectByPathCommand{Kx::Guid::FromString("{06f04085-b352-a24f-879d-d70339bf9c75}"), 16};
constexpr uint32_t kPathParam = 1;
constexpr uint32_t kObjectParam = 2;

// QKxObject's typed readers and writers are for its own kind; the
// operations reach them through this accessor.
class Access : public QKxObject {
public:
    // Naming each method through the derived class is what makes it accessible here, yet the
    // pointer still has the base class's type. It can therefore be applied to a plain QKxObject,
    // and no Access object is ever created.
    static constexpr auto kUInt64 = &Access::getPropertyUInt64;
    static constexpr auto kString = &Access::getPropertyString;
    static constexpr auto kGuid = &Access::getPropertyGuid;
    static constexpr auto kSetGuid = &Access::setPropertyGuid;
    static constexpr auto kGuidList = &Access::getPropertyGuidList;
    static constexpr auto kSetGuidList = &Access::setPropertyGuidList;
    static constexpr auto kPropKeyList = &Access::getPropertyPropKeyList;
};

} // namespace

QUuid qid(const Kx::Guid& id) { return guidToQUuid(id); }
QString codeText(Kx::Result r) { return resultCodeName(static_cast<uint32_t>(r)); }

Kx::PropKey searchLocationsKey() { return {kLibrarySettings, 16}; }
Kx::PropKey defaultSaveLocationKey() { return {kLibrarySettings, 32}; }
Kx::PropKey autoGenerateFoldersKey() { return {kLibrarySettings, 80}; }
Kx::PropKey fileNameKey() { return {KX_CATEGORY_FILE, 16}; }
Kx::PropKey fileSizeKey() { return {KX_CATEGORY_FILE, 48}; }

// A null object answers EKX_INVALID_POINTER and leaves `value` as the caller set it, so check the
// result before using the value. The readers and writers below follow the same pattern.
Kx::Result readUInt64(QKxObject* object, const Kx::PropKey& key, quint64& value)
{
    return object ? (object->*Access::kUInt64)(key, value) : Kx::EKX_INVALID_POINTER;
}

Kx::Result readString(QKxObject* object, const Kx::PropKey& key, QString& value)
{
    return object ? (object->*Access::kString)(key, value) : Kx::EKX_INVALID_POINTER;
}

Kx::Result readGuid(QKxObject* object, const Kx::PropKey& key, QUuid& value)
{
    return object ? (object->*Access::kGuid)(key, value) : Kx::EKX_INVALID_POINTER;
}

Kx::Result writeGuid(QKxObject* object, const Kx::PropKey& key, const QUuid& value)
{
    return object ? (object->*Access::kSetGuid)(key, value) : Kx::EKX_INVALID_POINTER;
}

Kx::Result readGuidList(QKxObject* object, const Kx::PropKey& key, QList<QUuid>& value)
{
    return object ? (object->*Access::kGuidList)(key, value) : Kx::EKX_INVALID_POINTER;
}

Kx::Result writeGuidList(QKxObject* object, const Kx::PropKey& key, const QList<QUuid>& value)
{
    return object ? (object->*Access::kSetGuidList)(key, value) : Kx::EKX_INVALID_POINTER;
}

Kx::Result readPropKeyList(QKxObject* object, const Kx::PropKey& key, QList<Kx::PropKey>& value)
{
    return object ? (object->*Access::kPropKeyList)(key, value) : Kx::EKX_INVALID_POINTER;
}

// Builds the list, wraps it in a variant and only then sets the property. Each step runs only if
// the one before succeeded, so a failure while building leaves the engine object's property unset
// and its code is returned.
Kx::Result writePropIdList(QKxObject* object, const Kx::PropKey& key, const QKxPropIdList& value)
{
    IKxObject* engine = object ? object->engineObject() : nullptr;
    if (engine == nullptr)
        return Kx::EKX_INVALID_POINTER;
    CKxPtr<IKxVariant> variant;
    Kx::Result r = createValue(QKxValueClass::kVariant, variant.ResetForOutput());
    CKxPtr<IKxPropIdList> list;
    if (Kx::Succeeded(r))
        r = createPropIdList(value, list.ResetForOutput());
    if (Kx::Succeeded(r))
        r = variant->SetPropIdList(list.Get());
    if (Kx::Succeeded(r))
        r = engine->SetProperty(key, variant.Get());
    return r;
}

// `out` is cleared before anything can fail, so after an early error the caller holds null and not
// a stale pointer. A missing service answers EKX_NOT_INITIALIZED, unlike the EKX_INVALID_POINTER
// of the readers.
Kx::Result objectFromPath(QKxObject* filesService, const QString& path, QKxObject** out)
{
    if (out == nullptr)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    IKxObject* engine = filesService ? filesService->engineObject() : nullptr;
    if (engine == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    // Kept in a named local because the lambda passes a raw pointer into it; a temporary would be
    // gone before the command runs.
    const std::u16string text = path.toStdU16String();
    QKxParamBuilder params;
    params.put(kPathParam, [&](IKxVariant* v) { return v->SetText(text.c_str()); });
    if (Kx::Failed(params.result()))
        return params.result();
    // The command puts its answer into the same parameter list that carried the path, so `params`
    // has to outlive the call.
    Kx::Result r = engine->ExecuteCommandImpl(kObjectByPathCommand, params.list().Get());
    if (Kx::Failed(r))
        return r;
    CKxPtr<IKxVariant> answer;
    r = params.list()->GetParam(kObjectParam, answer.ResetForOutput());
    if (Kx::Failed(r))
        return r;
    // A successful read can still yield an empty pointer; it is reported as not found, so success
    // is not returned without an object.
    if (!answer)
        return Kx::EKX_NOT_FOUND;
    CKxPtr<IKxObject> found;
    r = answer->GetObject(found.ResetForOutput());
    if (Kx::Failed(r))
        return r;
    if (!found)
        return Kx::EKX_NOT_FOUND;
    return createWrapperObject(found.Get(), out);
}

} // namespace KxCommonAccess

// Null means the engine refused or produced no object. Otherwise the caller owns the new wrapper.
QKxMediaLibrary* KxCommonAccess::newMediaLibrary()
{
    CKxPtr<IKxObject> made;
    // The interface id must match the pointer type behind the cast, since the void** hides any
    // mismatch from the compiler.
    const Kx::Result r = Kx::CKxAPI::instance().CreateObject(static_cast<int32_t>(Kx::kClassContainer),
                                                             KX_TYPE_MEDIA_LIBRARY, IID_IKxObject,
                                                             reinterpret_cast<void**>(made.ResetForOutput()));
    if (Kx::Failed(r) || !made.IsValid())
        return nullptr;
    return new QKxMediaLibrary(made.Get());
}

} // namespace Kx::App
