// Test plug-in: a bus whose one device is a phone with the serial number
// "SN-ENGINE", so that the real engine makes a managed device of it.
#include "FakeDevices.h"
#include "TestPluginObjects.h"

namespace KxTestPlugins {
inline constexpr Kx::Guid kPhoneBusClass = Kx::Guid::FromString("{7e57b005-2900-4000-8000-0000000000b1}");
inline constexpr Kx::Guid kPhoneId = Kx::Guid::FromString("{7e57b005-2900-4000-8000-0000000000b2}");
inline constexpr Kx::Guid kPhoneType = Kx::Guid::FromString("{7e57b005-2900-4000-8000-0000000000b3}");
} // namespace KxTestPlugins

using namespace KxTestPlugins;

KX_PLUGIN_EXPORT Kx::Result KxRegister(IKxPluginRegister* registrar)
{
    return Kx::Guard([&] {
        Registrations done(registrar);
        done.Add(Kx::Plugin::kCategoryBus, kPhoneBusClass, nullptr);
        return done.Result();
    });
}

KX_PLUGIN_EXPORT Kx::Result KxLoadObject(Kx::Guid classId, Kx::Guid iid, void** out)
{
    if (classId != kPhoneBusClass)
        return Kx::EKX_NOT_FOUND;
    return Kx::Guard([&] {
        CKxPtr<KxFake::Bus> bus(new KxFake::Bus(kPhoneBusClass, kPhoneType, Kx::Guid(), u"phones"));
        CKxPtr<KxFake::Device> phone(new KxFake::Device(kPhoneId, kPhoneType, Kx::Guid(), u"Engine phone"));
        phone->Put(Kx::Tree::kKeySerialNumber, CKxVariant(u"SN-ENGINE"));
        bus->Add(phone);
        return bus->QueryInterface(iid, out);
    });
}
