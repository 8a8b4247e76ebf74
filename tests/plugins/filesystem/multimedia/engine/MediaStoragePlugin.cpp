// A storage plug-in registered for the multimedia service of the computer
// (the storage category, parameters 1 and 4), whose object is an in-memory
// storage named "Test media storage".
#include "TestPluginObjects.h"

namespace {

// Must stay equal to kTestStorageClass in MediaEngine.h:
// ListsTheThreeStoragesAndEachRegisteredStorageOnce compares the listed storage's id with that
// constant. The same value serves as the registered class, the class KxLoadObject accepts and the
// object's own id.
const Kx::Guid kClass = Kx::Guid::FromString("{9d1c5a2e-6b7f-4c3d-8e2a-1f0b9c8d7e61}");
const Kx::Guid kComputerType = Kx::Guid::FromString("{5df784b5-7bc7-d246-b9c4-cd61464dd1b6}");
const Kx::Guid kMultimediaServiceType = Kx::Guid::FromString("{dda20e45-7dd0-7a40-b0dd-c01f502246aa}");

} // namespace

KX_PLUGIN_EXPORT Kx::Result KxRegister(IKxPluginRegister* registrar)
{
    return Kx::Guard([&] {
        KxTestPlugins::Registrations done(registrar);
        CKxPtr<CKxParamList> params(new CKxParamList());
        KxTestPlugins::SetGuidParam(params, Kx::Plugin::kParamType, kComputerType);
        KxTestPlugins::SetGuidParam(params, Kx::Plugin::kParamStorageFormat, kMultimediaServiceType);
        done.Add(Kx::Plugin::kCategoryStorage, kClass, params);
        return done.Result();
    });
}

KX_PLUGIN_EXPORT Kx::Result KxLoadObject(Kx::Guid classId, Kx::Guid iid, void** out)
{
    // Checked ahead of the null test on out, so a foreign class gets EKX_NOT_FOUND even when out
    // is null.
    if (classId != kClass)
        return Kx::EKX_NOT_FOUND;
    return Kx::Guard([&]() -> Kx::Result {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        CKxPtr<CKxGenObject> object(new CKxGenObject());
        // A fixed id, not a fresh one: each load gives a storage with the same id, as the test's
        // second listing expects.
        Kx::CheckResult(object->SetOid(classId));
        Kx::CheckResult(object->SetClass(Kx::kClassStorage));
        Kx::CheckResult(object->SetName(u"Test media storage"));
        return object->QueryInterface(iid, out);
    });
}
