#pragma once
// What the four exports of a connector module do. A connector module offers
// one storage class; its exports differ from the other connectors' only in
// that class id and the storage they make:
//
//   KX_CONNECTOR_EXPORTS(Kx::Connectors::kWMPStorageId, MakeWMPStorage)
//
// where the maker answers a new storage without a reference (or throws).

#include "KxConnectorIds.h"
#include "KxObjectItf.h"

namespace Kx::Connectors {

using MakeStorageFn = IKxObject* (*)();

// One registration of classId under the storage category with parameters
// 1 (computer type) and 4 (multimedia service type); the registrar's answer
// unchanged (EKX_INVALID_POINTER without a registrar).
Result RegisterConnector(const Guid& classId, IKxPluginRegister* registrar);
// Withdraws that registration; the registrar's answer unchanged.
Result UnregisterConnector(const Guid& classId, IKxPluginRegister* registrar);
// The version every connector reports: the parser modules' 2.3, build 13506.
Result WriteConnectorVersion(KxModuleVersion* out);
// A new storage answering iid into *out. *out is null on every failure:
// EKX_NOT_FOUND (nothing made) for a class id other than the module's, the
// query's answer for an interface the storage lacks (the storage is
// uninitialised and destroyed). Nothing thrown leaves it.
Result LoadConnectorObject(const Guid& moduleClassId, MakeStorageFn make, const Guid& classId, const Guid& iid,
                           void** out);

} // namespace Kx::Connectors

#define KX_CONNECTOR_EXPORTS(moduleClassId, make)                                                 \
    KX_PLUGIN_EXPORT Kx::Result KxRegister(IKxPluginRegister* registrar)                          \
    {                                                                                             \
        return Kx::Connectors::RegisterConnector(moduleClassId, registrar);                       \
    }                                                                                             \
    KX_PLUGIN_EXPORT Kx::Result KxUnregister(IKxPluginRegister* registrar)                        \
    {                                                                                             \
        return Kx::Connectors::UnregisterConnector(moduleClassId, registrar);                     \
    }                                                                                             \
    KX_PLUGIN_EXPORT Kx::Result KxGetModuleVersion(KxModuleVersion* version)                      \
    {                                                                                             \
        return Kx::Connectors::WriteConnectorVersion(version);                                    \
    }                                                                                             \
    KX_PLUGIN_EXPORT Kx::Result KxLoadObject(Kx::Guid classId, Kx::Guid iid, void** out)         \
    {                                                                                             \
        return Kx::Connectors::LoadConnectorObject(moduleClassId, make, classId, iid, out);       \
    }
