/*
 * Exported C entry points that turn plain calls into work on one shared CKxSystemAccess instance,
 * on enumerator interfaces, or on the type-name and property tables. Session calls pass a handle
 * through to that instance, while the description and version calls need none. A walk runs Begin,
 * then Next or Reset as needed, then End, which also gives up the caller's reference. The device
 * and service lookups are built from the same parts: fetch an object by its ids, enumerate its
 * children, then end the walk.
 */
#include "KxAPI.h"

#include "KxFolderInformation.h"
#include "KxGenObject.h"
#include "KxObjectEnumerator.h"
#include "KxObjectFactory.h"
#include "KxObjectList.h"
#include "KxPropDescTable.h"
#include "KxString.h"
#include "KxSystemAccess.h"
#include "KxTypeNames.h"

using namespace Kx;
using namespace Kx::Client;

namespace {

CKxSystemAccess& Access() { return CKxSystemAccess::Instance(); }

// The local pointer holds the new string only for the duration of the query. Once it goes out of
// scope, the reference that QueryInterface gave the caller is what keeps the string alive.
Result HandOutText(CKxString* text, IKxString** out)
{
    CKxPtr<CKxString> held(text);
    return held->QueryInterface(IID_IKxString, reinterpret_cast<void**>(out));
}

} // namespace

KXAPI_EXPORT Result KXAPI_Initialize(int32_t apiVersion, uint32_t* handle)
{
    return Access().Initialize(apiVersion, handle);
}

KXAPI_EXPORT Result KXAPI_Terminate(uint32_t handle, uint32_t flags) { return Access().Terminate(handle, flags); }

KXAPI_EXPORT Result KXAPI_GetVersion(int32_t* version)
{
    if (!version)
        return EKX_INVALID_PARAMETER;
    *version = kApiVersion;
    return KX_OK;
}

KXAPI_EXPORT Result KXAPI_EnumObjectsBegin(uint32_t handle, uint32_t flags, IKxObject* parent,
                                           IKxObjectEnumerator** enumerator)
{
    return Guard([&]() -> Result {
        if (!enumerator)
            return EKX_INVALID_PARAMETER;
        // With a parent given, the handle is not looked at; the walk depends on the parent alone.
        if (parent) {
            CKxPtr<IKxObjectEnumerator> part;
            CheckResult(part.QueryFrom(parent));
            // The parent's enumeration part hands out a fresh enumerator as
            // the context.
            return part->EnumObjectsBegin(flags, nullptr, nullptr, reinterpret_cast<CKxEnumContext**>(enumerator));
        }
        // Without a parent, a temporary root object stands in for one. It carries the session
        // handle as a property, because CreateEnumerator is passed only the object and no handle.
        CKxPtr<CKxGenObject> root(new CKxGenObject());
        CheckResult(root->SetOid(kRootObjectId));
        CKxVariant session;
        CheckResult(session.SetUInt32(handle));
        CheckResult(root->SetPropertyImpl(kKeySessionHandle, &session, kLocationOwn));
        CKxPtr<IKxObjectEnumerator> context;
        CheckResult(Access().CreateEnumerator(root.Get(), context.ResetForOutput()));
        // The walk is begun before the pointer is detached, so the caller's output is written only
        // for an enumerator that has started.
        CheckResult(context->EnumObjectsBegin(flags, nullptr, nullptr, nullptr));
        *enumerator = context.Detach();
        return KX_OK;
    });
}

KXAPI_EXPORT Result KXAPI_EnumObjectsNext(IKxObjectEnumerator* enumerator, IKxObject** object)
{
    if (!enumerator)
        return EKX_INVALID_HANDLE;
    // The null context means the enumerator keeps the position of the walk itself.
    return enumerator->EnumObjectsNext(nullptr, object);
}

KXAPI_EXPORT Result KXAPI_EnumObjectsReset(IKxObjectEnumerator* enumerator)
{
    if (!enumerator)
        return EKX_INVALID_HANDLE;
    return enumerator->EnumObjectsReset(nullptr);
}

KXAPI_EXPORT Result KXAPI_EnumObjectsEnd(IKxObjectEnumerator* enumerator)
{
    // Null is accepted here and answers KX_OK, unlike in Next and Reset, so cleanup code can call
    // this without a check.
    if (enumerator) {
        IgnoreResult(enumerator->EnumObjectsEnd(nullptr)); // this export always answers 0
        enumerator->Release();
    }
    return KX_OK;
}

KXAPI_EXPORT Result KXAPI_GetManagedDevices(uint32_t handle, IKxObjectList** devices)
{
    return Guard([&]() -> Result {
        if (!devices)
            return EKX_INVALID_PARAMETER;
        CKxPtr<IKxObject> bus;
        CheckResult(Access().GetObject(handle, kBusStorageId, kManagedBusId, bus.ResetForOutput()));
        CKxPtr<CKxObjectList> list(new CKxObjectList());
        // The list is handed out before it is filled. If a later step fails, the caller already
        // holds an empty or partly filled list and still has to release it.
        CheckResult(KxHandOut(static_cast<IKxObjectList*>(list.Get()), devices));
        CKxPtr<IKxObjectEnumerator> enumerator;
        const Result begun = KXAPI_EnumObjectsBegin(handle, 1, bus.Get(), enumerator.ResetForOutput());
        if (Failed(begun))
            return begun;
        const Result listed = CollectChildren(enumerator.Get(), *list);
        // Calls the interface method and not KXAPI_EnumObjectsEnd, since that export also releases
        // and the smart pointer would then release a second time.
        IgnoreResult(enumerator->EnumObjectsEnd(nullptr)); // the walk is over; its own answer stands
        // A success code other than KX_OK from Begin reaches the caller, but one from the walk is
        // dropped.
        return Failed(listed) ? listed : begun;
    });
}

KXAPI_EXPORT Result KXAPI_GetService(uint32_t handle, Guid deviceId, Guid serviceType, Guid serviceFormat,
                                     IKxObject** service)
{
    return Guard([&]() -> Result {
        if (!service)
            return EKX_INVALID_PARAMETER;
        CKxPtr<IKxObject> device;
        CheckResult(Access().GetObject(handle, kManagedBusId, deviceId, device.ResetForOutput()));
        CKxPtr<IKxObjectEnumerator> enumerator;
        const Result begun = KXAPI_EnumObjectsBegin(handle, 1, device.Get(), enumerator.ResetForOutput());
        if (Failed(begun))
            return begun;
        const Result found = FindChild(enumerator.Get(), serviceType, serviceFormat, service);
        IgnoreResult(enumerator->EnumObjectsEnd(nullptr)); // the walk is over; its own answer stands
        return Failed(found) ? found : begun;
    });
}

KXAPI_EXPORT Result KXAPI_GetObject(uint32_t handle, Guid storageId, Guid objectId, IKxObject** object)
{
    return Access().GetObject(handle, storageId, objectId, object);
}

KXAPI_EXPORT Result KXAPI_CreateObject(int32_t classCode, Guid typeId, Guid interfaceId, void** object)
{
    return CreateUnboundObject(classCode, typeId, interfaceId, object);
}

KXAPI_EXPORT Result KXAPI_GetDescriptionByGuid(Guid typeId, IKxString** description)
{
    return Guard([&]() -> Result {
        if (!description)
            return EKX_INVALID_PARAMETER;
        const char* name = nullptr;
        CheckResult(TypeDescriptionByGuid(typeId, &name));
        return HandOutText(new CKxString(name), description);
    });
}

KXAPI_EXPORT Result KXAPI_GetGuidByDescription(const char16_t* name, Guid* typeId)
{
    return Guard([&]() -> Result {
        // Checked before the output, so a call with both pointers null answers EKX_NOT_FOUND.
        if (!name)
            return EKX_NOT_FOUND;
        if (!typeId)
            return EKX_INVALID_PARAMETER;
        return TypeGuidByDescription(name, typeId);
    });
}

KXAPI_EXPORT Result KXAPI_GetPropertyDescription(PropKey key, IKxString** description)
{
    return Guard([&]() -> Result {
        if (!description)
            return EKX_INVALID_PARAMETER;
        const PropDescription* row = nullptr;
        CheckResult(FindPropertyDescription(key, &row));
        return HandOutText(new CKxString(row->description), description);
    });
}

KXAPI_EXPORT Result KXAPI_GetKxVersion(IKxString** version)
{
    return Guard([&]() -> Result {
        // A null output answers EKX_INVALID_POINTER here, where the other description exports
        // answer EKX_INVALID_PARAMETER.
        if (!version)
            return EKX_INVALID_POINTER;
        CKxFolderWin folders;
        std::u16string text;
        CheckResult(folders.GetProductVersion(&text));
        return HandOutText(new CKxString(text.c_str()), version);
    });
}

KXAPI_EXPORT Result KXAPI_ReleaseAllObjects()
{
    Access().ReleaseAllObjects();
    return KX_OK;
}
