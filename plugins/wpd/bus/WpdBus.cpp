#include "WpdBus.h"

#include "KxGenObject.h"
#include "KxObjectNtf.h"
#include "KxString.h"
#include "KxVariant.h"
#include "KxWpdIds.h"
#include "KxWpdResult.h"
#include "WpdDevice.h"

namespace Kx::Wpd {

namespace {

// The names a real phone of the maker's families gives in its USB strings.
constexpr const char16_t* kMakerUsbNames[] = {u"Halvern", u"Orlix", u"Vexa", u"Sundo", u"Tirra"};

// A phone is the bus's child only when identification made it a phone of
// the maker.
bool IsMakersPhone(IKxObject* device)
{
    Guid type;
    if (Failed(device->GetType(&type)) || type != kTypeMobile)
        return false;
    CKxPtr<IKxVariant> value;
    if (Failed(device->GetProperty(kPropManufacturer, value.ResetForOutput())) || !value)
        return false;
    CKxPtr<IKxString> text;
    if (Failed(value->GetString(text.ResetForOutput())) || !text || !text->GetBuffer())
        return false;
    return std::u16string_view(text->GetBuffer()) == kMakerName;
}

} // namespace

pd::ManagerOptions DefaultManagerOptions()
{
    pd::ManagerOptions options;
    for (const char16_t* name : kMakerUsbNames)
        options.manufacturers.emplace_back(name);
    return options;
}

WpdBus::WpdBus() : WpdBus(WpdBusOptions{}) {}

WpdBus::WpdBus(WpdBusOptions options) : m_options(std::move(options))
{
    if (!m_options.makeManager)
        m_options.makeManager = [] { return pd::CreateDeviceManager(DefaultManagerOptions()); };
}

WpdBus::~WpdBus() = default;

Kx::Result WpdBus::Initialize()
{
    return Kx::Guard([&] {
        CheckResult(SetOid(kWpdBusClassId));
        CheckResult(SetType(kTypeLogicalBus));
        CheckResult(SetFormat(kFormatWpdBus));
        CheckResult(SetName(kBusName));

        std::shared_ptr<pd::DeviceManager> manager = m_options.makeManager();
        if (!manager)
            return EKX_FAILED;
        auto client = std::make_shared<pd::ClientInfo>();
        client->name = kClientName;
        client->majorVersion = kClientMajorVersion;
        client->minorVersion = kClientMinorVersion;
        client->revision = kClientRevision;
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_access = PhoneAccess{manager, std::move(client)};
        }

        const Result r = CKxBusObjectImpl::Initialize();
        if (Failed(r))
            return r;

        std::lock_guard<std::mutex> g(m_lock);
        if (!m_detector) {
            m_detector =
                std::make_unique<DeviceDetector>(static_cast<IMessageNotifier*>(this), manager->CreateNotifier());
            // A back end that cannot watch still lists its phones at every
            // enumeration; only the notifications are missing.
            pd::IgnoreStatus(m_detector->Start());
        }
        return KX_OK;
    });
}

Kx::Result WpdBus::Uninitialize()
{
    return Kx::Guard([&] {
        std::unique_ptr<DeviceDetector> detector;
        {
            std::lock_guard<std::mutex> g(m_lock);
            detector = std::move(m_detector);
        }
        // Stopped before anything else goes: no event reaches the bus from here on.
        detector.reset();
        const Result r = CKxBusObjectImpl::Uninitialize();
        // A phone made again whose pass never reached the store is let go
        // here (a second Uninitialize of one the store closed does nothing).
        for (const CKxPtr<IKxObject>& device : m_remade)
            IgnoreResult(device->Uninitialize()); // the bus is going either way
        m_remade.clear();
        std::lock_guard<std::mutex> g(m_lock);
        m_access = PhoneAccess();
        return r;
    });
}

Kx::Result WpdBus::LoadChildren(uint32_t, IKxStorageSession* session)
{
    return Kx::Guard([&] {
        PhoneAccess access;
        {
            std::lock_guard<std::mutex> g(m_lock);
            access = m_access;
        }
        if (!access.Ready())
            return EKX_NOT_INITIALIZED;
        if (!session)
            return EKX_INVALID_POINTER;
        CheckWpd(access.manager->RefreshDeviceList());
        std::vector<std::u16string> paths;
        CheckWpd(access.manager->GetDevices(&paths));
        for (const std::u16string& path : paths) {
            if (path.find(kRootEnumeratedPath) != std::u16string::npos)
                continue;
            // One phone's failure never stops the pass; a closing session does.
            if (LoadDevice(path, session, access) == EKX_CANCELLED)
                return EKX_CANCELLED;
        }
        return KX_OK;
    });
}

Kx::Result WpdBus::LoadDevice(const std::u16string& devicePath, IKxStorageSession* session, const PhoneAccess& access)
{
    return Kx::Guard([&] {
        Guid id;
        Result r = MakeNameId(devicePath.c_str(), &id);
        if (Failed(r))
            return r;

        // A child dropped earlier in this store (the phone left) is made afresh.
        if (session->IsKnownObject(id) && !session->IsDeletedObject(id)) {
            CKxPtr<IKxObject> child;
            r = session->GetObject(id, child.ResetForOutput(), nullptr);
            if (Succeeded(r))
                r = child->Refresh(0);
            if (Succeeded(r))
                r = session->UpdateObject(child, kUpdateStillConnected);
            return r;
        }

        CKxPtr<WpdDevice> device(new WpdDevice());
        device->SetPhoneAccess(access);
        device->SetDevicePath(devicePath);
        device->SetModelTable(m_options.models);
        WpdDevice* made = device.Get(); // held by `object` below
        CKxPtr<IKxObject> object;
        r = object.QueryFrom(static_cast<IKxObject*>(device.Get()));
        device.Release();
        if (Succeeded(r))
            r = object->SetOid(id);
        if (Succeeded(r))
            r = InitializeChild(object);
        if (Succeeded(r) && !IsMakersPhone(object))
            r = EKX_NOT_SUPPORTED;
        if (Succeeded(r))
            r = session->AddObject(object, 0);
        if (Succeeded(r) && !m_seen.insert(id).second) {
            // A phone that comes back serves the objects a client knows
            // from its last visit at once.
            IgnoreResult(made->LoadServedObjects()); // what is not made now is made at its next listing
            // Its children hold it: should the pass be dropped before the
            // store takes it, only Uninitialize lets it go (see Uninitialize).
            m_remade.push_back(object);
        }
        if (Failed(r) && object)
            IgnoreResult(object->Uninitialize()); // the phone is dropped; its own answer is r
        return r;
    });
}

void WpdBus::DeviceArrived(const std::u16string& devicePath)
{
    Notify(devicePath, true);
}

void WpdBus::DeviceRemoved(const std::u16string& devicePath)
{
    Notify(devicePath, false);
}

void WpdBus::Notify(const std::u16string& devicePath, bool arrived)
{
    // Runs on the detector's thread: nothing thrown may leave it.
    IgnoreResult(Kx::Guard([&] {
        Guid id;
        CheckResult(MakeNameId(devicePath.c_str(), &id));
        CKxPtr<IKxObject> object;
        if (Failed(GetObject(id, object.ResetForOutput())) || !object) {
            // Not a child (yet): a stand-in with the id a child would get.
            CKxPtr<CKxGenObject> standIn(new CKxGenObject());
            CheckResult(standIn->SetOid(id));
            CheckResult(standIn->SetClass(kClassDevice));
            object = CKxPtr<IKxObject>(standIn.Get());
        }
        for (const CKxPtr<IKxUnknown>& sink : SinksOf(IID_IKxObjectNotify)) {
            CKxPtr<IKxObjectNotify> notify;
            if (Failed(notify.QueryFrom(sink.Get())))
                continue;
            // A sink's answer changes nothing here: the next enumeration tells.
            IgnoreResult(arrived ? notify->OnObjectAdded(object) : notify->OnObjectDeleted(object));
        }
    })); // a failed notification leaves the tree as it is
}

Kx::Result LoadBusObject(const Kx::Guid& classId, const Kx::Guid& iid, void** out)
{
    if (classId != kWpdBusClassId)
        return EKX_NOT_FOUND;
    if (!out)
        return EKX_INVALID_POINTER;
    return Kx::Guard([&] {
        // Held here: a failed query then destroys the bus (Uninitialize and
        // delete), a good one leaves exactly the reference handed out.
        CKxPtr<IKxObject> hold(static_cast<IKxObject*>(new WpdBus()));
        const Result r = hold->QueryInterface(iid, out);
        if (Failed(r))
            *out = nullptr;
        return r;
    });
}

} // namespace Kx::Wpd
