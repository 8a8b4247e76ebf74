// A stand-in client library for the device look-ups: no object can be
// fetched directly (as for a phone that the session's managed bus has not
// shown yet), while the managed-device list holds an item and two devices
// (WrapperPhoneIds.h). Every other export is missing.
#include "KxAPI.h"
#include "KxGenObject.h"
#include "KxObjectList.h"
#include "WrapperPhoneIds.h"

using namespace Kx;

namespace {

Result AddListed(CKxObjectList* list, uint32_t classCode, const Guid& id)
{
    CKxPtr<CKxGenObject> object(new CKxGenObject());
    CheckResult(object->SetClass(classCode));
    CheckResult(object->SetOid(id));
    return list->Add(static_cast<IKxObject*>(object.Get()));
}

} // namespace

KXAPI_EXPORT Result KXAPI_Initialize(int32_t, uint32_t* handle)
{
    *handle = 1;
    return KX_OK;
}

KXAPI_EXPORT Result KXAPI_Terminate(uint32_t, uint32_t) { return KX_OK; }

KXAPI_EXPORT Result KXAPI_GetObject(uint32_t, Guid, Guid, IKxObject**) { return EKX_NOT_FOUND; }

KXAPI_EXPORT Result KXAPI_GetManagedDevices(uint32_t, IKxObjectList** devices)
{
    return Guard([&]() -> Result {
        CKxPtr<CKxObjectList> list(new CKxObjectList());
        CheckResult(AddListed(list, kClassItem, KxWrapperPhones::kListedItem));
        CheckResult(AddListed(list, kClassDevice, KxWrapperPhones::kListedDeviceA));
        CheckResult(AddListed(list, kClassDevice, KxWrapperPhones::kListedDeviceB));
        return list->QueryInterface(IID_IKxObjectList, reinterpret_cast<void**>(devices));
    });
}
