// The managed bus's scan: the devices of every other bus merged into one
// managed device per phone (serial number), and the sources no bus shows
// any more pruned.

#include "KxManagedBus.h"

#include "CKxAutoLock.h"
#include "KxDatabaseIf.h"
#include "KxGuidList.h"
#include "KxHeaderIds.h"
#include "KxTreeIds.h"
#include "KxTreeWalk.h"

#include <algorithm>

using namespace Kx::Tree;

namespace {

constexpr uint32_t kEnumRefresh = 1;

// The phone family of a model code.
Kx::Guid FamilyOfModel(const std::u16string& code)
{
    for (const char16_t* tirra : kTirraModelCodes) {
        if (code == tirra)
            return kFormatTirra;
    }
    return kFormatOrlix;
}

CKxPtr<CKxManagedDevice> AsManaged(IKxObject* object)
{
    CKxManagedDevice* device = nullptr;
    if (!object || Kx::Failed(object->QueryInterface(kManagedDeviceClassId, reinterpret_cast<void**>(&device)))
        || !device)
        return {};
    CKxPtr<CKxManagedDevice> held(device);
    device->Release(); // the query's own reference; `held` keeps one
    return held;
}

} // namespace

Kx::Result CKxManagedBus::MergeBusDevices(IKxStorageSession* session)
{
    std::vector<CKxPtr<CKxManagedDevice>> devices;
    Kx::IgnoreResult(CollectManagedDevices(session, devices)); // a session that lists nothing has no phone yet
    std::set<Kx::Guid> seen;
    Kx::Result result = Kx::KX_OK;
    CKxPtr<IKxObject> root;
    {
        std::lock_guard<std::mutex> hold(m_rootLock);
        root = m_root;
    }
    Kx::Result r = root ? Kx::KX_OK : Kx::EKX_NOT_INITIALIZED;
    // The devices as each bus keeps them, unless a bus told of a change: a
    // bus that only tells (and leaves its reload to whoever lists it next)
    // would otherwise keep a phone that left, or never show one that came.
    const uint32_t busOptions = root && m_busChanged.exchange(false) ? kEnumRefresh : 0;
    if (root) {
        r = ForEachChild(root, kEnumRefresh, [&](IKxObject* bus) {
            if (Kx::OidOf(bus) == kManagedBusId)
                return true;
            // A bus that fails is skipped; only a cancelled refresh stops.
            if (ScanBusDevices(bus, busOptions, session, devices, seen) == Kx::EKX_CANCELLED) {
                result = Kx::EKX_CANCELLED;
                return false;
            }
            return true;
        });
    }
    if (Kx::Failed(r))
        result = r;

    for (const auto& device : devices) {
        CKxAutoLock hold(&device->ObjectLock());
        const Kx::WaitResult locked = hold.Lock(kDevicePruneWaitMs);
        if (Kx::Failed(locked)) {
            result = locked.Code();
            continue;
        }
        // Under the lock held above (it is recursive) this wait does not
        // run out; if it did, nothing is pruned until the next scan.
        std::vector<CKxPtr<IKxObject>> sources;
        const Kx::Result listed = device->Sources(&sources);
        if (Kx::Failed(listed)) {
            result = listed;
            continue;
        }
        std::vector<Kx::Guid> gone;
        for (const auto& source : sources) {
            const Kx::Guid id = Kx::OidOf(source);
            if (!seen.count(id))
                gone.push_back(id);
        }
        if (gone.empty())
            continue;
        // The cache first: a service of a source that left must not stay
        // cached. Under the lock held above (it is recursive) this wait does
        // not run out; if it did, the sources stay and the next scan prunes.
        const Kx::Result cleared = device->ClearServiceCache();
        if (Kx::Failed(cleared)) {
            result = cleared;
            continue;
        }
        for (const Kx::Guid& id : gone)
            Kx::IgnoreResult(device->RemoveSource(id)); // held under the lock: it is there
    }
    return result;
}

Kx::Result CKxManagedBus::CollectManagedDevices(IKxStorageSession* session,
                                                std::vector<CKxPtr<CKxManagedDevice>>& out)
{
    CKxPtr<IKxGuidList> ids;
    Kx::CheckResult(session->GetIds(ids.ResetForOutput(), Kx::kSessionKnownIds));
    const uint32_t count = ids ? ids->GetCount() : 0;
    for (uint32_t i = 0; i < count; ++i) {
        Kx::Guid id;
        CKxPtr<IKxObject> object;
        if (Kx::Failed(ids->GetAt(i, &id)) || Kx::Failed(session->GetObject(id, object.ResetForOutput(), nullptr))
            || !object)
            continue;
        if (Kx::TypeOf(object) != kTypeMobile || Kx::PidOf(object) != kManagedBusId)
            continue;
        CKxPtr<CKxManagedDevice> device = AsManaged(object);
        if (!device)
            continue;
        // A phone held by a client stays even when no bus shows it now.
        if (device->IsLocked() || device->LockOwner() != 0)
            (void)session->IsKnownObject(id); // marks it seen
        out.push_back(device);
    }
    return Kx::KX_OK;
}

Kx::Result CKxManagedBus::ScanBusDevices(IKxObject* bus, uint32_t options, IKxStorageSession* session,
                                         std::vector<CKxPtr<CKxManagedDevice>>& devices, std::set<Kx::Guid>& seen)
{
    Kx::Result last = Kx::KX_OK;
    // The devices as the bus keeps them: a bus reloads its own children
    // (and tells this bus of the changes); forcing its reload from here
    // raced with the clients that list the same bus.
    const Kx::Result walked = ForEachChild(bus, options, [&](IKxObject* device) {
        seen.insert(Kx::OidOf(device));
        last = AddSourceDevice(device, session, devices);

        return last != Kx::EKX_CANCELLED;
    });
    return Kx::Failed(walked) ? walked : last;
}

Kx::Result CKxManagedBus::AddSourceDevice(IKxObject* source, IKxStorageSession* session,
                                          std::vector<CKxPtr<CKxManagedDevice>>& devices)
{
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::Guid sourceId = Kx::OidOf(source);
        for (const auto& device : devices) {
            const Kx::Result found = device->FindSource(sourceId);
            if (Kx::Succeeded(found)) {
                (void)session->IsKnownObject(device->HeaderOid()); // marks the phone seen
                return Kx::EKX_ALREADY_EXIST;
            }
            // A device busy past the wait is passed over here; the merge below
            // marks its phone seen and answers the busy device.
        }
        if (Kx::TypeOf(source) == kTypePhysical) {
            std::u16string own;
            const Kx::Result r = ReadText(source, kKeySerialNumber, Kx::kPropFlagsPublic, &own);
            if (Kx::Succeeded(r) && own.empty())
                return Kx::EKX_INVALID_PARAMETER;
            if (Kx::Failed(r) && r != Kx::EKX_PROP_ID_NOT_FOUND && r != Kx::EKX_NOT_FOUND)
                return r;
            if (Kx::Failed(ReadDeviceInfoOverProtocol(kFormatFidObexFt, source)))
                return Kx::EKX_FAILED;
        }
        std::u16string serial;
        Kx::CheckResult(ReadText(source, kKeySerialNumber, Kx::kPropFlagsPublic, &serial));
        // No serial number: no phone to merge the device into.
        if (serial.empty())
            return Kx::EKX_INVALID_PARAMETER;
        Kx::Guid phoneId;
        Kx::CheckResult(Kx::MakeNameId(serial.c_str(), &phoneId));
        if (!session->IsKnownObject(phoneId))
            return NewManagedDevice(source, phoneId, session, devices);

        CKxPtr<IKxObject> known;
        Kx::Result r = GetObject(phoneId, known.ResetForOutput());
        if (r == Kx::EKX_NOT_FOUND)
            r = session->GetObject(phoneId, known.ResetForOutput(), nullptr);
        Kx::CheckResult(r);
        CKxPtr<CKxManagedDevice> device = AsManaged(known);
        if (!device)
            return Kx::EKX_NOT_FOUND;
        const Kx::Result found = device->FindSource(sourceId);
        if (Kx::Succeeded(found))
            return Kx::KX_OK;
        // Busy past the wait is no "not a source": the cache stays, and the
        // next scan decides.
        if (found != Kx::EKX_NOT_FOUND)
            return found;
        // A cache that cannot be emptied now leaves the source out: this
        // scan answers the busy device and the next one adds it.
        Kx::CheckResult(device->ClearServiceCache());
        Kx::IgnoreResult(device->AddSource(source)); // a source added meanwhile is there all the same
        if (std::find(devices.begin(), devices.end(), device) == devices.end())
            devices.push_back(device);
        Kx::CheckResult(
            source->EnableNotificationsImpl(IID_IKxCommandNotify, static_cast<IKxCommandNotify*>(device.Get())));
        Kx::CheckResult(CopySourceProperties(source, known));
        CKxPtr<IKxDatabase> db;
        if (Kx::Succeeded(GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(db.ResetForOutput()))) && db)
            Kx::CheckResult(db->WriteObject(known, Kx::Db::kWriteMerge));
        return session->UpdateObject(known, Kx::Db::kWriteMerge);
    });
}

Kx::Result CKxManagedBus::NewManagedDevice(IKxObject* source, const Kx::Guid& phoneId, IKxStorageSession* session,
                                           std::vector<CKxPtr<CKxManagedDevice>>& devices)
{
    CKxPtr<CKxManagedDevice> device(new CKxManagedDevice());
    IKxObject* object = static_cast<IKxObject*>(device.Get());
    CKxPtr<IKxDatabase> db;
    const bool hasDb =
        Kx::Succeeded(GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(db.ResetForOutput()))) && db;
    // A phone seen in an earlier run keeps what its record says.
    const bool stored = hasDb && Kx::Succeeded(db->ReadObject(phoneId, object, nullptr));
    if (!stored) {
        Kx::CheckResult(object->SetOid(phoneId));
        Kx::Guid format = FormatOf(source);
        std::u16string code;
        if (format.IsNull())
            format = FamilyOfModel(Kx::Succeeded(ReadText(source, kKeyModelCode, Kx::kPropFlagsPublic, &code))
                                       ? code
                                       : std::u16string());
        std::u16string model;
        if (format != kFormatTirra && Kx::Succeeded(ReadText(source, kKeyModelName, Kx::kPropFlagsPublic, &model)))
            format = FamilyOfModel(model);
        Kx::CheckResult(object->SetFormat(format));
        std::u16string name;
        if (Kx::Failed(ReadText(source, kKeyFriendlyName, Kx::kPropFlagsPublic, &name)) || name.empty()) {
            CKxPtr<IKxString> own;
            if (Kx::Succeeded(source->GetName(own.ResetForOutput())) && own && own->GetLength() > 0)
                name.assign(own->GetBuffer(), own->GetLength());
            else
                name = u"Managed device";
        }
        Kx::CheckResult(object->SetName(name.c_str()));
    }
    bool autoEject = false;
    if (FormatOf(object) == kFormatTirra
        && Kx::Failed(ReadBool(object, kKeyAutoEject, Kx::kPropFlagsPublic, &autoEject))) {
        CKxVariant yes(true);
        Kx::CheckResult(object->SetPropertyImpl(kKeyAutoEject, &yes, Kx::kPropFlagsPublic));
        autoEject = true;
    }
    Kx::CheckResult(device->AddSource(source));
    device->SetBus(static_cast<IKxObject*>(this));
    Kx::CheckResult(InitializeChild(object));
    Kx::CheckResult(source->EnableNotificationsImpl(IID_IKxCommandNotify, static_cast<IKxCommandNotify*>(device.Get())));
    Kx::CheckResult(CopySourceProperties(source, object));
    Kx::CheckResult(session->AddObject(object, 0));
    if (hasDb)
        Kx::CheckResult(db->WriteObject(object, Kx::Db::kWriteMerge));
    devices.push_back(device);
    if (autoEject)
        Kx::IgnoreResult(SetSignal(kSignalAutoEject)); // a bus without worker ejects nothing
    return Kx::KX_OK;
}

Kx::Result CKxManagedBus::CopySourceProperties(IKxObject* source, IKxObject* device)
{
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<IKxPropIdList> keys;
        Kx::CheckResult(source->GetPropertyIdsImpl(Kx::kIdsWithValues, keys.ResetForOutput(), nullptr));
        const uint32_t count = keys ? keys->GetCount() : 0;
        for (uint32_t i = 0; i < count; ++i) {
            Kx::PropKey key;
            if (Kx::Failed(keys->GetAt(i, &key)))
                continue;
            CKxPtr<IKxVariant> value;
            Kx::CheckResult(source->GetPropertyImpl(key, value.ResetForOutput(), Kx::kPropFlagsPublic));
            CKxPtr<IKxVariant> mine;
            if (Kx::Succeeded(device->GetPropertyImpl(key, mine.ResetForOutput(), Kx::kPropFlagsPublic)) && mine
                && value && mine->IsEqual(value))
                continue;
            Kx::CheckResult(device->SetPropertyImpl(key, value, Kx::kPropFlagsPublic));
        }
        std::u16string name;
        if (Kx::Succeeded(ReadText(device, kKeyFriendlyName, Kx::kPropFlagsPublic, &name)) && !name.empty())
            Kx::CheckResult(device->SetName(name.c_str()));
        std::vector<Kx::PropKey> privateKeys{kKeyPrivateA, kKeyPrivateB};
        for (uint32_t i = 0; i < 3; ++i)
            privateKeys.push_back({kPrivateCategory, kKeyProtocolFlagBase + i});
        for (const Kx::PropKey& key : privateKeys) {
            CKxPtr<IKxVariant> value;
            if (Kx::Failed(source->GetPropertyImpl(key, value.ResetForOutput(), Kx::kPropFlagsPublic)) || !value)
                continue;
            Kx::CheckResult(device->SetPropertyImpl(key, value, Kx::kPropFlagsPublic));
        }
        return Kx::KX_OK;
    });
}

Kx::Result CKxManagedBus::ReadDeviceInfoOverProtocol(const Kx::Guid& format, IKxObject* device)
{
    return Kx::Guard([&]() -> Kx::Result {
        const uint32_t index = format == kFormatFidMtp ? 1 : format == kFormatFidSivlo ? 2 : 0;
        CKxPtr<IKxObject> service;
        Kx::CheckResult(ForEachChild(device, kEnumRefresh, [&](IKxObject* child) {
            if (Kx::TypeOf(child) != kTypeProtocolService || FormatOf(child) != format)
                return true;
            service = child;
            return false;
        }));
        if (!service)
            return Kx::EKX_NOT_FOUND;
        CKxPtr<IKxProtocol> protocol;
        CKxPtr<IKxDeviceInfo> info;
        Kx::CheckResult(protocol.QueryFrom(service.Get()));
        Kx::CheckResult(info.QueryFrom(service.Get()));
        uint32_t handle = 0;
        Kx::CheckResult(protocol->OpenSession(&handle, 0));
        const Kx::Result read = info->ReadDeviceInfo(handle, device);
        Kx::IgnoreResult(protocol->CloseSession(handle)); // the read's own answer is what counts
        Kx::CheckResult(read);
        CKxVariant yes(true);
        return device->SetPropertyImpl({kPrivateCategory, kKeyProtocolFlagBase + index}, &yes, Kx::kPropFlagsPublic);
    });
}
