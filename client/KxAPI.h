#pragma once
// The exports of libKxAPI, which an application loads by name and binds by
// export name. Every export returns a Kx::Result; interfaces handed out
// through an output carry one reference for the caller. GUIDs and property
// keys are passed by value.

#include "KxClientItf.h"

class IKxString;

#define KXAPI_EXPORT extern "C" __attribute__((visibility("default")))

KXAPI_EXPORT Kx::Result KXAPI_Initialize(int32_t apiVersion, uint32_t* handle);
KXAPI_EXPORT Kx::Result KXAPI_Terminate(uint32_t handle, uint32_t flags);
KXAPI_EXPORT Kx::Result KXAPI_GetVersion(int32_t* version);
KXAPI_EXPORT Kx::Result KXAPI_EnumObjectsBegin(uint32_t handle, uint32_t flags, IKxObject* parent,
                                               IKxObjectEnumerator** enumerator);
KXAPI_EXPORT Kx::Result KXAPI_EnumObjectsNext(IKxObjectEnumerator* enumerator, IKxObject** object);
KXAPI_EXPORT Kx::Result KXAPI_EnumObjectsReset(IKxObjectEnumerator* enumerator);
KXAPI_EXPORT Kx::Result KXAPI_EnumObjectsEnd(IKxObjectEnumerator* enumerator);
KXAPI_EXPORT Kx::Result KXAPI_GetManagedDevices(uint32_t handle, IKxObjectList** devices);
KXAPI_EXPORT Kx::Result KXAPI_GetService(uint32_t handle, Kx::Guid deviceId, Kx::Guid serviceType,
                                         Kx::Guid serviceFormat, IKxObject** service);
KXAPI_EXPORT Kx::Result KXAPI_GetObject(uint32_t handle, Kx::Guid storageId, Kx::Guid objectId, IKxObject** object);
KXAPI_EXPORT Kx::Result KXAPI_CreateObject(int32_t classCode, Kx::Guid typeId, Kx::Guid interfaceId, void** object);
KXAPI_EXPORT Kx::Result KXAPI_GetDescriptionByGuid(Kx::Guid typeId, IKxString** description);
KXAPI_EXPORT Kx::Result KXAPI_GetGuidByDescription(const char16_t* name, Kx::Guid* typeId);
KXAPI_EXPORT Kx::Result KXAPI_GetPropertyDescription(Kx::PropKey key, IKxString** description);
KXAPI_EXPORT Kx::Result KXAPI_GetKxVersion(IKxString** version);
KXAPI_EXPORT Kx::Result KXAPI_ReleaseAllObjects();

// The same signatures as pointer types, for callers that bind by name.
namespace KxApi {
using Initialize = decltype(&KXAPI_Initialize);
using Terminate = decltype(&KXAPI_Terminate);
using GetVersion = decltype(&KXAPI_GetVersion);
using EnumObjectsBegin = decltype(&KXAPI_EnumObjectsBegin);
using EnumObjectsNext = decltype(&KXAPI_EnumObjectsNext);
using EnumObjectsReset = decltype(&KXAPI_EnumObjectsReset);
using EnumObjectsEnd = decltype(&KXAPI_EnumObjectsEnd);
using GetManagedDevices = decltype(&KXAPI_GetManagedDevices);
using GetService = decltype(&KXAPI_GetService);
using GetObject = decltype(&KXAPI_GetObject);
using CreateObject = decltype(&KXAPI_CreateObject);
using GetDescriptionByGuid = decltype(&KXAPI_GetDescriptionByGuid);
using GetGuidByDescription = decltype(&KXAPI_GetGuidByDescription);
using GetPropertyDescription = decltype(&KXAPI_GetPropertyDescription);
using GetKxVersion = decltype(&KXAPI_GetKxVersion);
using ReleaseAllObjects = decltype(&KXAPI_ReleaseAllObjects);
} // namespace KxApi
