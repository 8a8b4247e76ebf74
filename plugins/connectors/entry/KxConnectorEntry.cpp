/*
 * Carries out the exports of a connector module: registering its class with the storage category,
 * withdrawing it, reporting the version and making the storage object. The module's own class id
 * and maker function come in as arguments, and no state is kept between calls.
 */
#include "KxConnectorEntry.h"

#include "KxModuleVersion.h"
#include "KxParamList.h"
#include "KxParserGuard.h"
#include "KxVariant.h"

namespace Kx::Connectors {

Result RegisterConnector(const Guid& classId, IKxPluginRegister* registrar)
{
    // Checked before the guarded part, which calls through the pointer without a further test.
    if (!registrar)
        return EKX_INVALID_POINTER;
    return Parsers::GuardSlot("KxRegister", [&] {
        CKxPtr<CKxParamList> params(new CKxParamList());
        CKxPtr<CKxVariant> value(new CKxVariant());
        CheckResult(value->SetGuid(kComputerTypeId));
        CheckResult(params->SetParam(kParamDeviceType, value));
        CheckResult(value->SetGuid(kMultimediaServiceTypeId));
        CheckResult(params->SetParam(kParamServiceType, value));
        return registrar->RegisterPlugin(kStoragePluginCategoryId, classId, params);
    });
}

Result UnregisterConnector(const Guid& classId, IKxPluginRegister* registrar)
{
    if (!registrar)
        return EKX_INVALID_POINTER;
    return Parsers::GuardSlot("KxUnregister",
                              [&] { return registrar->UnregisterPlugin(kStoragePluginCategoryId, classId); });
}

Result WriteConnectorVersion(KxModuleVersion* out) { return Parsers::WriteModuleVersion(out); }

Result LoadConnectorObject(const Guid& moduleClassId, MakeStorageFn make, const Guid& classId, const Guid& iid,
                           void** out)
{
    return Parsers::GuardSlot("KxLoadObject", [&]() -> Result {
        if (!out)
            return EKX_INVALID_POINTER;
        *out = nullptr;
        // *out is already null at this point, and the maker has not run, so a foreign class id
        // costs nothing to refuse.
        if (classId != moduleClassId)
            return EKX_NOT_FOUND;
        IKxObject* made = make();
        if (!made)
            return EKX_NOT_ENOUGH_MEMORY;
        // Held once here: a failed query leaves this the only reference, so
        // the storage goes when it is dropped; a good one leaves exactly the
        // one handed out.
        CKxPtr<IKxObject> hold(made);
        const Result r = hold->QueryInterface(iid, out);
        if (Failed(r)) {
            *out = nullptr;
            // Has to run while `hold` still owns the object: the reference dropped on return is
            // the last one and destroys it.
            IgnoreResult(hold->Uninitialize()); // the query's failure is the answer
        }
        return r;
    });
}

} // namespace Kx::Connectors
