/*
 * Builds the two fixed device objects and fills them with children. Each device passes its ids and
 * name to a shared helper, which stores them before the base object's Initialize runs. A later
 * LoadChildren call receives a storage session and adds the plug-in services for the device's own
 * type to it. The computer first queues its table of database services in that session, and
 * answers service lookups by walking its own children.
 */
#include "KxTreeDevices.h"

#include "KxDatabaseServices.h"
#include "KxDeviceXCodingProfiles.h"
#include "KxHeaderIds.h"
#include "KxListItf.h"
#include "KxTreeIds.h"

using namespace Kx::Tree;

Kx::Result CKxTreeDevice::GetXCodingProfiles(IKxDeviceXCodingProfiles** out)
{
    (void)out;
    // `out` is left untouched here; the computer's override clears it before doing anything else.
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result CKxTreeDevice::InitializeAs(const Kx::Guid& id, const Kx::Guid& type, const Kx::Guid& format,
                                       const char16_t* name)
{
    // The identity has to be in place before Initialize, because the fixed-set device object reads
    // its oid back there to name and register its storage.
    return Kx::Guard([&]() -> Kx::Result {
        Kx::CheckResult(SetOid(id));
        Kx::CheckResult(SetType(type));
        Kx::CheckResult(SetFormat(format));
        Kx::CheckResult(SetName(name));
        return CKxDeviceObject::Initialize();
    });
}

Kx::Result CKxTreeDevice::LoadServicePlugins(const Kx::Guid& deviceType, IKxStorageSession* session)
{
    // The service reaches its device through the device-access entry.
    return AddPluginChildren(static_cast<IKxObject*>(this), Kx::Plugin::kCategoryService, deviceType, Kx::Guid(),
                             session);
}

// ---- local computer ----------------------------------------------------------

Kx::Result CKxDeviceComputer::Initialize()
{
    return InitializeAs(kLocalComputerId, kTypeComputer, kFormatWindows, u"Local computer");
}

Kx::Result CKxDeviceComputer::LoadChildren(uint32_t, IKxStorageSession* session)
{
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        Kx::Result made = Kx::KX_OK;
        for (const PimServiceRow& row : PimServices()) {
            // Ids the session already knows are skipped, so loading again does not create a second
            // object for the same service.
            if (session->IsKnownObject(row.serviceId))
                continue;
            CKxPtr<IKxObject> service(static_cast<IKxObject*>(new CKxDatabaseService()));
            Kx::CheckResult(service->SetOid(row.serviceId));
            Kx::CheckResult(service->SetType(row.serviceType));
            Kx::CheckResult(service->SetFormat(kFormatLocal));
            Kx::CheckResult(service->SetName(row.serviceName));
            // A service that fails to initialise is not queued, and the loop moves on to the next
            // row. `made` holds the outcome of the latest row handled.
            made = InitializeChild(service);
            if (Kx::Succeeded(made))
                made = session->AddObject(service, 0);
        }
        const Kx::Result listed = LoadServicePlugins(kTypeComputer, session);
        // The answer is a failure only when both the listing and the last service handled failed,
        // and it is then the service's code.
        return Kx::Succeeded(listed) ? Kx::KX_OK : made;
    });
}

Kx::Result CKxDeviceComputer::GetService(Kx::Guid type, Kx::Guid format, IKxObject** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    return Kx::Guard([&]() -> Kx::Result {
        CKxEnumContext* ctx = nullptr;
        Kx::CheckResult(EnumObjectsBegin(0, nullptr, nullptr, &ctx));
        Kx::Result found = Kx::EKX_NOT_FOUND;
        for (;;) {
            CKxPtr<IKxObject> child;
            if (Kx::Failed(EnumObjectsNext(ctx, child.ResetForOutput())) || !child)
                break;
            Kx::Guid childFormat;
            if (Kx::TypeOf(child) != type)
                continue;
            // A null `format` accepts whatever the child has. With a format given, a child whose
            // format cannot be read is passed over.
            if (!format.IsNull() && (Kx::Failed(child->GetFormat(&childFormat)) || childFormat != format))
                continue;
            // The query gives the caller a reference of its own, since `child` lets go of its
            // reference when this pass ends.
            found = child->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
            break;
        }
        // The walk's answer stands: ending it only frees the context.
        Kx::IgnoreResult(EnumObjectsEnd(ctx));
        return found;
    });
}

Kx::Result CKxDeviceComputer::GetXCodingProfiles(IKxDeviceXCodingProfiles** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    const char16_t* code = Kx::Media::kLocalComputerProductCode;
    if (!code[0])
        return Kx::EKX_NOT_AVAILABLE;
    CKxPtr<IKxEngineAccess> engine;
    const Kx::Result r = GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(engine.ResetForOutput()));
    if (Kx::Failed(r))
        return r;
    if (!engine)
        return Kx::EKX_NOT_FOUND;
    return engine->CreateDeviceXCodingProfiles(code, out);
}

// ---- network device ----------------------------------------------------------

Kx::Result CKxDeviceNetwork::Initialize()
{
    return InitializeAs(kNetworkDeviceId, kTypeNetwork, kFormatNetwork, u"Network Device");
}

Kx::Result CKxDeviceNetwork::LoadChildren(uint32_t, IKxStorageSession* session)
{
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&] { return LoadServicePlugins(kTypeNetwork, session); });
}
