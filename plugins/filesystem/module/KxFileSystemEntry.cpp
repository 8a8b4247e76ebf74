#include "KxFileSystemEntry.h"

#include "KxFileSystemIds.h"
#include "KxFileSystemService.h"
#include "KxMultiMediaService.h"
#include "KxParamList.h"
#include "KxParserGuard.h"
#include "KxVariant.h"
#include "KxZuneStorage.h"

namespace Kx::FileSystem {

namespace {

IKxObject* MakeFileSystemService() { return new CKxFileSystemService(); }
IKxObject* MakeMultiMediaService() { return new CKxMultiMediaService(); }
IKxObject* MakeZuneStorage() { return new CKxZuneStorage(); }

// The Zune storage answers a failed interface query with the query's own
// result.
constexpr ClassEntry kClasses[] = {
    {kFileSystemServiceClassId, &MakeFileSystemService, false},
    {kMultiMediaServiceClassId, &MakeMultiMediaService, false},
    {kZuneStorageClassId, &MakeZuneStorage, true},
};

} // namespace

std::span<const ClassEntry> ModuleClasses() { return kClasses; }

Result RegisterClasses(IKxPluginRegister* registrar)
{
    if (!registrar)
        return EKX_INVALID_POINTER;
    return Parsers::GuardSlot("KxRegister", [&] {
        CKxPtr<CKxParamList> params(new CKxParamList());
        CKxPtr<CKxVariant> value(new CKxVariant());
        CheckResult(value->SetGuid(kComputerTypeId));
        CheckResult(params->SetParam(kParamDeviceType, value));
        // A refused service does not keep the others from being offered.
        IgnoreResult(registrar->RegisterPlugin(Plugin::kCategoryService, kFileSystemServiceClassId, params));
        IgnoreResult(registrar->RegisterPlugin(Plugin::kCategoryService, kMultiMediaServiceClassId, params));
        CheckResult(value->SetGuid(kMultimediaServiceTypeId));
        CheckResult(params->SetParam(kParamServiceType, value));
        return registrar->RegisterPlugin(Plugin::kCategoryStorage, kZuneStorageClassId, params);
    });
}

Result UnregisterClasses(IKxPluginRegister* registrar)
{
    if (!registrar)
        return EKX_INVALID_POINTER;
    return Parsers::GuardSlot("KxUnregister", [&] {
        IgnoreResult(registrar->UnregisterPlugin(Plugin::kCategoryService, kFileSystemServiceClassId)); // as registering
        IgnoreResult(registrar->UnregisterPlugin(Plugin::kCategoryService, kMultiMediaServiceClassId)); // as registering
        return registrar->UnregisterPlugin(Plugin::kCategoryStorage, kZuneStorageClassId);
    });
}

Result LoadClassObject(std::span<const ClassEntry> classes, const Guid& classId, const Guid& iid, void** out)
{
    return Parsers::GuardSlot("KxLoadObject", [&]() -> Result {
        if (!out)
            return EKX_INVALID_POINTER;
        *out = nullptr;
        const ClassEntry* entry = nullptr;
        for (const ClassEntry& c : classes) {
            if (c.classId == classId) {
                entry = &c;
                break;
            }
        }
        if (!entry)
            return EKX_NOT_FOUND;
        if (!entry->make)
            return EKX_NOT_IMPLEMENTED;
        IKxObject* made = entry->make();
        if (!made)
            return EKX_NOT_ENOUGH_MEMORY;
        // Held once here: a failed query leaves this the only reference, so
        // the object goes when it is dropped; a good one leaves exactly the
        // one handed out.
        CKxPtr<IKxObject> hold(made);
        const Result r = hold->QueryInterface(iid, out);
        if (Succeeded(r))
            return r;
        *out = nullptr;
        IgnoreResult(hold->Uninitialize()); // the query's failure is the answer
        return entry->answerLookup ? r : EKX_FAILED;
    });
}

} // namespace Kx::FileSystem
