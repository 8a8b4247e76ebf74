// Test plug-in: a bus on which one phone comes and goes when a test says so,
// a phone with services, storages and device information, and the device
// events a phone sends to its listeners (WrapperPhoneIds.h).
#include "FakeDevices.h"
#include "KxEngineAccess.h"
#include "KxGenObject.h"
#include "KxNumberList.h"
#include "KxParamList.h"
#include "KxTreeIds.h"
#include "TestPluginObjects.h"
#include "WrapperPhoneIds.h"

#include <string>

using namespace KxWrapperPhones;

namespace {

CKxPtr<IKxObject> Plain(uint32_t classCode, const Kx::Guid& id, const Kx::Guid& type, const Kx::Guid& format,
                        const char16_t* name)
{
    CKxPtr<CKxGenObject> object(new CKxGenObject());
    Kx::CheckResult(object->SetClass(classCode));
    Kx::CheckResult(object->SetOid(id));
    Kx::CheckResult(object->SetType(type));
    Kx::CheckResult(object->SetFormat(format));
    Kx::CheckResult(object->SetName(name));
    return CKxPtr<IKxObject>(static_cast<IKxObject*>(object.Get()));
}

CKxVariant UInt32(uint32_t value)
{
    CKxVariant v;
    Kx::CheckResult(v.SetUInt32(value));
    return v;
}

CKxVariant UInt8(uint8_t value)
{
    CKxVariant v;
    Kx::CheckResult(v.SetUInt8(value));
    return v;
}

// The uint32 parameter `id`, when there is one.
bool ParamOf(IKxParamList* params, uint32_t id, uint32_t& value)
{
    // The order matters: the list must exist before it is asked, and the variant before it is
    // read. In those early failures value is left as the caller set it, which is why callers start
    // from 0.
    CKxPtr<IKxVariant> v;
    return params != nullptr && Kx::Succeeded(params->GetParam(id, v.ResetForOutput())) && v.IsValid()
           && Kx::Succeeded(v->GetUInt32(&value));
}

// Stores the answer under kAnswer as a signed 32 bit number. Without a parameter list the answer
// is dropped and the command still goes through.
void Answer(IKxParamList* params, Kx::Result answer)
{
    CKxVariant v;
    Kx::CheckResult(v.SetInt32(static_cast<int32_t>(answer)));
    if (params != nullptr)
        Kx::CheckResult(params->SetParam(kAnswer, &v));
}

// A phone whose properties and services are fixed at construction and whose commands let a test
// drive its listeners. Events go out synchronously through Tell, so a listener's answer is known
// before HandleCommand returns.
class Phone : public KxFake::Device {
public:
    Phone() : KxFake::Device(kPhoneId, Kx::Tree::kTypeMobile, Kx::Guid(), u"Wrapper phone")
    {
        Put(Kx::Tree::kKeySerialNumber, CKxVariant(kSerial));
        for (uint32_t number : kTextKeys) {
            // The number is written in decimal, so key 0x30 holds "value 48" and key 0x180 holds
            // "value 384". The text is plain ASCII, so widening it character by character to
            // UTF-16 is exact.
            const std::string text = "value " + std::to_string(number);
            Put({kDeviceCategory, number}, CKxVariant(std::u16string(text.begin(), text.end()).c_str()));
        }
        Put({kDeviceCategory, 0x10}, CKxVariant(kDeviceType));
        Put({kDeviceCategory, kGeneration}, UInt32(kGenerationValue));
        Put({kDeviceCategory, kNetworkState}, UInt32(kNetworkStateValue));
        Put({kDeviceCategory, kMediaTypes}, UInt32(kMediaTypesValue));
        CKxVariant blob;
        // The blob leaves out the literal's closing zero, so it is 13 bytes long.
        Kx::CheckResult(blob.SetBytes(sizeof(kPublicIdValue) - 1, kPublicIdValue));
        Put({kDeviceCategory, 0x150}, blob);
        Put({kDeviceCategory, 0x320}, UInt8(kBatteryValue));
        Put({kDeviceCategory, 0x330}, UInt8(kChargingValue));
        Put({kDeviceCategory, 0x3C0}, UInt8(kNetworkLevelValue));
        Put({kCommonCategory, 0x10}, UInt8(kUsbModeValue));
        CKxPtr<CKxUInt8List> modes(new CKxUInt8List());
        for (uint8_t mode : kUsbModesValue)
            Kx::CheckResult(modes->Add(mode));
        CKxVariant list;
        Kx::CheckResult(list.SetUInt8List(modes));
        Put({kCommonCategory, 0x20}, list);

        CKxPtr<KxFake::Service> a(new KxFake::Service(kServiceA, kServiceType, kFormatA, u"service A"));
        a->Add(Plain(Kx::kClassStorage, kStorageA, kStorageType, kFormatA, u"storage A"));
        a->Add(Plain(Kx::kClassContainer, kFolder, kFolderType, kFormatA, u"folder"));
        a->Add(Plain(Kx::kClassStorage, kStorageB, kStorageType, kFormatB, u"storage B"));
        Add(a);
        Add(CKxPtr<KxFake::Service>(new KxFake::Service(kServiceB, kServiceType, kFormatB, u"service B")));
        Add(CKxPtr<KxFake::Service>(new KxFake::Service(kServiceOther, kOtherServiceType, kFormatA, u"other")));
    }

    // The status kinds a client subscribes to through the managed device.
    Kx::Result StartNotifications(Kx::Guid iid) override
    {
        // These three kinds are accepted without recording anything here; any other kind is left
        // to the base class to decide.
        if (iid == Kx::Tree::kStatusBattery || iid == Kx::Tree::kStatusNetwork || iid == Kx::Tree::kStatusNewMessages)
            return Kx::KX_OK;
        return KxFake::Device::StartNotifications(iid);
    }
    // The phone answers its live values itself.
    Kx::Result GetPropertyDirect(Kx::PropKey key, IKxVariant** out) override
    {
        // Every failure is turned into EKX_NOT_SUPPORTED, so a caller can't tell a key the phone
        // lacks from one it can't read directly.
        const Kx::Result r = GetPropertyImpl(key, out, Kx::kPropFlagsPublic);
        return Kx::Succeeded(r) ? r : Kx::EKX_NOT_SUPPORTED;
    }

    // Sorts commands by category: service update, then the tests' own control commands, then
    // everything else to the base class. An unknown number in the first two groups is refused here
    // and doesn't reach the base.
    Kx::Result HandleCommand(Kx::PropKey command, IKxParamList* params) override
    {
        if (command.category == Kx::Tree::kServiceUpdateCommands) {
            // A query without a parameter list has nowhere to put its two answers and ends at
            // EKX_NOT_SUPPORTED below.
            if (command.number == Kx::Tree::kServiceUpdateQuery && params != nullptr) {
                CKxVariant yes(true), no(false);
                Kx::CheckResult(params->SetParam(1, &yes));
                return params->SetParam(2, &no);
            }
            if (command.number == Kx::Tree::kServiceUpdateStart)
                return Relay(Kx::Tree::kEventServiceUpdate, 3, 40, true);
            return Kx::EKX_NOT_SUPPORTED;
        }
        if (command.category != kControl)
            return KxFake::Device::HandleCommand(command, params);
        uint32_t code = 0;
        switch (command.number) {
        case kRelay:
            // Without an event code there is nothing to send, so the command fails before any
            // listener is called.
            if (!ParamOf(params, kEventCode, code))
                return Kx::EKX_INVALID_PARAMETER;
            // RelayWith is evaluated first, so all listeners have run by the time their answer is
            // stored. A refusal by a listener appears only in kAnswer.
            Answer(params, RelayWith(code, params));
            return Kx::KX_OK;
        case kLock:
        case kUnlock:
            Answer(params, DeviceLock(command.number == kLock));
            return Kx::KX_OK;
        default:
            return Kx::EKX_NOT_SUPPORTED;
        }
    }

private:
    // The device event with parameters 0 and 1 as the test sent them.
    Kx::Result RelayWith(uint32_t code, IKxParamList* from)
    {
        // A value the test didn't give is left out of the event and not sent as 0, so listeners
        // can be tried with a parameter missing.
        uint32_t first = 0, second = 0;
        CKxPtr<CKxParamList> event(new CKxParamList());
        if (ParamOf(from, kEventValue0, first)) {
            CKxVariant v = UInt32(first);
            Kx::CheckResult(event->SetParam(0, &v));
        }
        if (ParamOf(from, kEventValue1, second)) {
            CKxVariant v = UInt32(second);
            Kx::CheckResult(event->SetParam(1, &v));
        }
        return Tell(code, event);
    }
    Kx::Result Relay(uint32_t code, uint32_t first, uint32_t second, bool both)
    {
        CKxPtr<CKxParamList> event(new CKxParamList());
        CKxVariant a = UInt32(first), b = UInt32(second);
        Kx::CheckResult(event->SetParam(0, &a));
        if (both)
            Kx::CheckResult(event->SetParam(1, &b));
        return Tell(code, event);
    }
    // The listeners' last answer; Kx::EKX_NOT_FOUND without one.
    Kx::Result Tell(uint32_t code, CKxParamList* event)
    {
        Kx::Result answer = Kx::EKX_NOT_FOUND;
        // Every listener is told, even after one has refused, and a later answer overwrites an
        // earlier one: a refusal followed by KX_OK gives KX_OK. Sinks without the command
        // interface are passed over.
        for (const auto& sink : SinksOf(IID_IKxCommandNotify)) {
            CKxPtr<IKxCommandNotify> listener;
            if (Kx::Succeeded(listener.QueryFrom(sink.Get())))
                answer = listener->OnCommand({Kx::Tree::kDeviceEvents, code}, event);
        }
        return answer;
    }
    // The managed device listening to this phone takes or gives back its lock.
    Kx::Result DeviceLock(bool take)
    {
        // The phone holds no pointer to its managed device, so it looks for it among its own
        // listeners: the first one that also offers IKxDeviceAccess is used. Until such a listener
        // has subscribed, the answer is EKX_NOT_FOUND.
        for (const auto& sink : SinksOf(IID_IKxCommandNotify)) {
            CKxPtr<IKxDeviceAccess> device;
            if (Kx::Succeeded(sink->QueryInterface(IID_IKxDeviceAccess, reinterpret_cast<void**>(device.ResetForOutput())))
                && device.IsValid())
                return take ? device->Lock() : device->Unlock();
        }
        return Kx::EKX_NOT_FOUND;
    }
};

// Owns the phone for its whole life and only changes whether it is listed on the bus. The same
// object therefore returns on each arrival, with its properties and services intact.
class PhoneBus : public KxFake::Bus {
public:
    PhoneBus() : Bus(kBusClass, kBusType, Kx::Guid(), u"wrapper phones"), m_phone(new Phone()) {}

    Kx::Result HandleCommand(Kx::PropKey command, IKxParamList* params) override
    {
        if (command.category != kControl)
            return Bus::HandleCommand(command, params);
        IKxObject* phone = static_cast<IKxObject*>(m_phone.Get());
        switch (command.number) {
        case kArrive:
            // Clearing first keeps a repeated arrival from listing the phone twice. The reload
            // comes before the notice, so the bus has taken in the change by the time listeners
            // react.
            RemoveAll();
            Add(phone);
            Reload();
            return Tell(&IKxObjectNotify::OnObjectAdded, phone);
        case kLeave:
            // The phone is off the bus when listeners hear of it, but m_phone still holds a
            // reference, so the pointer they are given is valid.
            RemoveAll();
            Reload();
            return Tell(&IKxObjectNotify::OnObjectDeleted, phone);
        case kNotDevice: {
            // The service is only announced: it isn't added to the bus and no reload happens. It
            // has the id of the phone's third service, and the local pointer keeps it alive during
            // the calls.
            CKxPtr<IKxObject> service = Plain(Kx::kClassService, kServiceOther, kOtherServiceType, kFormatA, u"x");
            return Tell(&IKxObjectNotify::OnObjectAdded, service.Get());
        }
        default:
            return Kx::EKX_NOT_SUPPORTED;
        }
    }

private:
    // The bus takes in its own change, as a bus plug-in does when its
    // devices come and go.
    void Reload()
    {
        CKxEnumContext* context = nullptr;
        // The context is ended only when the enumeration began, since otherwise there is none to
        // free.
        if (Kx::Succeeded(EnumObjectsBegin(1, nullptr, nullptr, &context)))
            Kx::IgnoreResult(EnumObjectsEnd(context)); // ending only frees the context
    }
    // The member pointer selects which notice is sent, so added and deleted share one loop. The
    // result is KX_OK even when nobody listens.
    Kx::Result Tell(Kx::Result (IKxObjectNotify::*change)(IKxObject*), IKxObject* object)
    {
        for (const auto& sink : SinksOf(IID_IKxObjectNotify)) {
            CKxPtr<IKxObjectNotify> listener;
            if (Kx::Succeeded(listener.QueryFrom(sink.Get())))
                Kx::IgnoreResult((listener.Get()->*change)(object)); // a listener's answer changes nothing here
        }
        return Kx::KX_OK;
    }

    // Keeps the phone alive while it is off the bus, between a leave and the next arrival.
    CKxPtr<Phone> m_phone;
};

} // namespace

KX_PLUGIN_EXPORT Kx::Result KxRegister(IKxPluginRegister* registrar)
{
    return Kx::Guard([&] {
        KxTestPlugins::Registrations done(registrar);
        // Only the bus class is registered. The phone isn't a loadable class of its own and is
        // reached through the bus.
        done.Add(Kx::Plugin::kCategoryBus, kBusClass, nullptr);
        return done.Result();
    });
}

KX_PLUGIN_EXPORT Kx::Result KxLoadObject(Kx::Guid classId, Kx::Guid iid, void** out)
{
    // An unknown class is refused before anything is created, and out is left untouched.
    if (classId != kBusClass)
        return Kx::EKX_NOT_FOUND;
    return Kx::Guard([&] {
        // Each call makes a new bus with its own phone. The local pointer drops its reference on
        // return, so the one handed out by QueryInterface keeps the bus alive; if that call fails,
        // the bus is freed.
        CKxPtr<PhoneBus> bus(new PhoneBus());
        return bus->QueryInterface(iid, out);
    });
}
