// Test plug-in with one storage class, no version and no KxUnregister (and,
// built with KX_TEST_NO_LOAD_OBJECT, no KxLoadObject either).
#include "TestPluginObjects.h"

using namespace KxTestPlugins;

KX_PLUGIN_EXPORT Kx::Result KxRegister(IKxPluginRegister* registrar)
{
    return Kx::Guard([&] {
        Registrations done(registrar);
        CKxPtr<CKxParamList> storage(new CKxParamList());
        SetGuidParam(storage, Kx::Plugin::kParamType, kStorageType);
        SetGuidParam(storage, Kx::Plugin::kParamStorageFormat, kStorageFormat);
        done.Add(Kx::Plugin::kCategoryStorage, kStorageClass, storage);
        return done.Result();
    });
}

#ifndef KX_TEST_NO_LOAD_OBJECT
KX_PLUGIN_EXPORT Kx::Result KxLoadObject(Kx::Guid classId, Kx::Guid iid, void** out)
{
    if (classId != kStorageClass)
        return Kx::EKX_NOT_FOUND;
    return MakeObject(classId, iid, out);
}
#endif
