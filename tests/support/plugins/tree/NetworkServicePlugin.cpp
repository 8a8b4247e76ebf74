// Test plug-in with one service class registered for the network device:
// its object is an in-memory object whose id is the class id.
#include "TestPluginObjects.h"

namespace KxTestPlugins {
inline constexpr Kx::Guid kNetworkServiceClass = Kx::Guid::FromString("{7e57b005-1000-4000-8000-000000000001}");
inline constexpr Kx::Guid kNetworkType = Kx::Guid::FromString("{B94835DF-F530-B842-BD40-612B7D7F3A18}");
} // namespace KxTestPlugins

using namespace KxTestPlugins;

KX_PLUGIN_EXPORT Kx::Result KxRegister(IKxPluginRegister* registrar)
{
    return Kx::Guard([&] {
        Registrations done(registrar);
        CKxPtr<CKxParamList> service(new CKxParamList());
        SetGuidParam(service, Kx::Plugin::kParamType, kNetworkType);
        done.Add(Kx::Plugin::kCategoryService, kNetworkServiceClass, service);
        return done.Result();
    });
}

KX_PLUGIN_EXPORT Kx::Result KxLoadObject(Kx::Guid classId, Kx::Guid iid, void** out)
{
    if (classId != kNetworkServiceClass)
        return Kx::EKX_NOT_FOUND;
    return MakeObject(classId, iid, out);
}
