// The device object's own parts: property descriptions, the live battery
// level, the friendly name written back, the icon, the device command, the
// service children, the device access and its lock, and the interface
// look-up.
#include "WpdDevice.h"

#include "KxParamList.h"
#include "KxPdKeys.h"
#include "KxPropInfo.h"
#include "KxResStream.h"
#include "KxStorageSessionItf.h"
#include "KxSys.h"
#include "KxVariant.h"
#include "KxWpdFormatMaps.h"
#include "KxWpdIds.h"
#include "WpdBackupService.h"
#include "WpdContactService.h"
#include "WpdFileSystem.h"
#include "WpdGatewayText.h"
#include "WpdMultimedia.h"

#include <algorithm>

namespace Kx::Wpd {

namespace {

constexpr uint32_t kOwnValuesOnly = 1;
// SetPropertyImpl flags whose low byte asks for the phone to be written too.
constexpr uint32_t kWriteToPhone = 2;
// How long a stored icon's stream may take to flush.
constexpr uint32_t kIconFlushMs = 10000;
// What the icon read asks the phone for as its chunk.
constexpr uint32_t kIconChunkWish = 0xFFFF;

constexpr uint32_t kKindPlain = 1;
// The battery level is the one row of this kind, and it is also the one key GetPropertyDirect
// answers. A property given this kind needs a branch there as well.
constexpr uint32_t kKindLive = 2;
constexpr uint32_t kTypeUInt8 = 17;
constexpr uint32_t kTypeText = 30;
constexpr uint64_t kNoLimit = ~0ull;

// The device's property descriptions.
class WpdDevicePropInfoList : public CKxPropInfoList {
public:
    WpdDevicePropInfoList()
    {
        struct Row {
            PropKey key;
            uint32_t kind, type, flags;
            const char16_t* text;
        };
        // Friendly name alone carries flags 3 where the other rows carry 1, and it alone is
        // written to the phone by SetPropertyImpl. A change to one of the two places has to be
        // matched in the other.
        static constexpr Row kRows[] = {
            {kPropType, kKindPlain, kTypeText, 1, u"Type"},
            {kPropSerialNumber, kKindPlain, kTypeText, 1, u"Serial number"},
            {kPropFriendlyName, kKindPlain, kTypeText, 3, u"Friendly name"},
            {kPropModelCode, kKindPlain, kTypeText, 1, u"Model code"},
            {kPropModelName, kKindPlain, kTypeText, 1, u"Model name"},
            {kPropManufacturer, kKindPlain, kTypeText, 1, u"Manufacturer"},
            {kPropSwVersion, kKindPlain, kTypeText, 1, u"SW version"},
            {kPropBatteryLevel, kKindLive, kTypeUInt8, 1, u"Battery level"},
        };
        for (const Row& r : kRows)
            Add(r.key, r.kind, r.type, r.flags, r.text, kNoLimit, kNoLimit, 0);
    }
};

// The lock's owner mark is the calling thread's id. Zero stands for an unlocked device in
// m_lockOwner, so the lock relies on no thread having the id 0.
uint32_t CurrentHolder()
{
    return Kx::CurrentThreadId();
}

} // namespace

// ---- interface look-up ----

// ---- properties ----

Kx::Result WpdDevice::GetPropInfoList(IKxPropInfoList** out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    // Each call builds a new list, so callers never share one and nothing has to be locked here.
    return Guard([&] {
        CKxPtr<WpdDevicePropInfoList> list(new WpdDevicePropInfoList());
        return list->QueryInterface(IID_IKxPropInfoList, reinterpret_cast<void**>(out));
    });
}

// Reads the battery level from the phone at each call instead of answering from a stored value.
// KX_OK does not promise a value: when the phone reports no level, out is left as it was, so a
// caller has to clear it beforehand and look at it afterwards.
Kx::Result WpdDevice::GetPropertyDirect(Kx::PropKey key, IKxVariant** out)
{
    if (!(key == kPropBatteryLevel))
        return EKX_NOT_SUPPORTED;
    if (!out)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        pd::KeyCollection keys;
        {
            // The key set is copied under m_lock and the lock is let go before the phone is asked,
            // so a slow phone does not hold up other users of m_lock.
            std::lock_guard<std::mutex> g(m_lock);
            keys = m_powerKeys;
        }
        // Without a stored key set the request falls back to the power level, the only value taken
        // from the answer below.
        if (keys.empty())
            keys = {pd::kDevicePowerLevel};
        pd::Values values;
        CheckResult(GetObjectValues(pd::kDeviceObjectId, &values, &keys));
        uint32_t level = 0;
        if (values.GetUInt32(pd::kDevicePowerLevel, &level) != pd::Status::Ok)
            return KX_OK; // the phone gives no level now
        CKxPtr<CKxVariant> value(new CKxVariant());
        // The clamp comes before the narrowing: a reported 300 becomes 100, while a bare cast to
        // eight bits would turn it into 44.
        CheckResult(value->SetUInt8(static_cast<uint8_t>(std::min<uint32_t>(level, 100))));
        return value->QueryInterface(IID_IKxVariant, reinterpret_cast<void**>(out));
    });
}

// The base class stores the value first, and a failure there ends the call before the phone is
// touched. The low byte has to be exactly 2: flags 0x102 write to the phone, flags 0x03 do not. If
// the phone then refuses the name, the caller gets that failure although the base class has
// already taken the new value.
Kx::Result WpdDevice::SetPropertyImpl(Kx::PropKey key, IKxVariant* value, uint32_t flags)
{
    const Result stored = CKxDeviceObject::SetPropertyImpl(key, value, flags);
    if (Failed(stored) || (flags & 0xFF) != kWriteToPhone || !(key == kPropFriendlyName))
        return stored;
    return Guard([&]() -> Result {
        CKxPtr<IKxString> text;
        CheckResult(value->GetString(text.ResetForOutput()));
        if (!text || !text->GetBuffer())
            return EKX_INVALID_PARAMETER;
        std::shared_ptr<pd::Properties> properties;
        CheckResult(GetProperties(&properties));
        pd::Values values, results;
        values.SetString(pd::kDeviceFriendlyName, text->GetBuffer());
        CheckWpd(properties->SetValues(pd::kDeviceObjectId, values, &results));
        // The status of SetValues and the outcome for the single value are reported separately, so
        // results is examined even after the call itself succeeded.
        ThrowOnValuesErrors(&results);
        return KX_OK;
    });
}

// ---- device command ----

Kx::Result WpdDevice::HandleCommand(Kx::PropKey command, IKxParamList* params)
{
    if (!(command == kKxDeviceCommand))
        return EKX_NOT_SUPPORTED;
    return Guard([&]() -> Result {
        // Support is tested before the parameters, so a phone that lacks the command gives that
        // answer even when the parameter list is missing or wrong.
        CheckResult(IsVendorOperationSupported(command));
        CKxPtr<IKxVariant> parameter;
        if (!params || Failed(params->GetParam(0, parameter.ResetForOutput())) || !parameter)
            return EKX_INVALID_PARAMETER;
        uint32_t mode = 0;
        // The conversion serves as a check: a parameter that cannot be read as a number fails the
        // command before anything is sent.
        CheckResult(parameter->GetUInt32(&mode));
        // The phone takes the command with all five parameters zero,
        // whatever the caller's number.
        return SendDeviceCommand();
    });
}

// ---- icon ----

void WpdDevice::StoreIcon()
{
    // Every failure here leaves the device without an icon; identification
    // is not affected.
    IgnoreResult(Guard([&]() -> Result {
        CKxPtr<IKxResStream> stored;
        // An icon already stored ends the work here, so the phone is read only while the device
        // has none of its own.
        if (Succeeded(GetResourceStream(kKxResourceIcon, 1, stored.ResetForOutput(), kResourceScopeOwn)) && stored) {
            IgnoreResult(stored->Close()); // only opened to see it is there
            return KX_OK;
        }
        // The whole icon is in memory before the resource is created. A phone that fails half way
        // therefore leaves nothing in the store to remove, and the exact size is known for
        // CreateResource.
        std::string bytes;
        CheckResult(ReadIcon(&bytes));
        CKxPtr<IKxResStream> stream;
        CheckResult(CreateResource(kKxResourceIcon, bytes.size(), stream.ResetForOutput(), nullptr,
                                   kResourceScopeOwn));
        if (!stream)
            return EKX_FAILED;
        uint32_t len = static_cast<uint32_t>(bytes.size());
        // len goes in as the number of bytes offered and comes back as the number taken. A short
        // write that reports success is turned into a failure, so that the clean-up below runs for
        // it too.
        Result r = stream->Write(&len, bytes.data());
        if (Succeeded(r) && len != bytes.size())
            r = EKX_FAILED;
        if (Succeeded(r))
            r = stream->Flush(kIconFlushMs);
        // The stream is closed after a failed write or flush as well, before the resource is
        // deleted. A failing close counts like a failing write, but when both fail the earlier
        // error is the one returned.
        const Result closed = stream->Close();
        if (Failed(r) || Failed(closed)) {
            IgnoreResult(DeleteResource(kKxResourceIcon, kResourceScopeOwn)); // no half icon is kept
            return Failed(r) ? r : closed;
        }
        return KX_OK;
    }));
}

// Looks the icon up among the device object's resources, checks its announced size and then copies
// the stream into bytes. The buffer is meaningful only with KX_OK; a read that breaks off leaves
// it partly filled.
Kx::Result WpdDevice::ReadIcon(std::string* bytes)
{
    std::shared_ptr<pd::Resources> resources;
    CheckResult(GetResources(&resources));
    pd::KeyCollection keys;
    CheckWpd(resources->GetSupportedResources(pd::kDeviceObjectId, &keys));
    // The search runs from the back, so if the phone lists several matching keys the last one is
    // used. rend() means that none matched.
    const auto icon = std::find_if(keys.rbegin(), keys.rend(), [](const PropKey& k) {
        return k.category == pd::kResourceIcon.category && k.number == 0;
    });
    if (icon == keys.rend())
        return EKX_NOT_SUPPORTED;
    pd::Values attributes;
    CheckWpd(resources->GetResourceAttributes(pd::kDeviceObjectId, *icon, &attributes));
    uint64_t size = 0;
    CheckWpd(attributes.GetUInt64(pd::kResourceTotalSize, &size));
    // One unsigned comparison covers both ends. A size of 0 wraps to the largest 64-bit number and
    // is refused, a size equal to kLargestIcon passes, and one byte more is refused.
    if (size - 1 > kLargestIcon - 1)
        return EKX_NOT_FOUND; // none, or more than an icon may be
    uint32_t chunk = kIconChunkWish;
    std::unique_ptr<pd::Stream> stream;
    CheckWpd(resources->GetStream(pd::kDeviceObjectId, *icon, pd::AccessMode::Read, &chunk, &stream));
    // The phone may change chunk while opening the stream. Zero would make every read ask for
    // nothing, so it is replaced, as is a chunk larger than the icon: for 5000 bytes and a chunk
    // of 65535 the chunk becomes 5000.
    if (chunk == 0 || chunk > size)
        chunk = static_cast<uint32_t>(std::min<uint64_t>(size, kIconChunkWish));
    bytes->assign(static_cast<size_t>(size), '\0');
    // The last read is cut to what is left: 100000 bytes with a chunk of 65535 are asked for as
    // 65535 and then 34465. A read of no bytes has to end the loop, because got would never grow;
    // a count above want is refused before it can push got past the buffer.
    for (uint64_t got = 0; got < size;) {
        size_t n = 0;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk, size - got));
        CheckWpd(stream->Read(bytes->data() + got, want, &n));
        if (n == 0 || n > want)
            return EKX_FAILED; // the phone gives fewer bytes than it announced
        got += n;
    }
    return KX_OK;
}

// ---- children ----

Kx::Result WpdDevice::AddServiceChild(IKxStorageSession* session, IKxObject* child, const Guid& id)
{
    // The derived id is set before the child is initialized and added, because later loads
    // recognise the child in the session by exactly this id. Interfaces the child needs are set by
    // the callers beforehand.
    CheckResult(child->SetOid(id));
    CheckResult(InitializeChild(child));
    const Result added = session->AddObject(child, 0);
    if (Failed(added))
        IgnoreResult(child->Uninitialize()); // the child is dropped; the answer is the add's
    return added;
}

// Can run repeatedly, since children the session already knows are passed over. The file system
// must come first: the multimedia and contacts children fetch it from the session. A failure with
// either of the first two children fails the load, whereas the backup child and the phone's
// services swallow their own errors.
Kx::Result WpdDevice::LoadChildren(uint32_t, IKxStorageSession* session)
{
    if (!session)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        Guid ownId;
        CheckResult(GetOid(&ownId));
        // An object marked deleted counts as unknown, so its child is made again under the same
        // id.
        auto known = [&](const Guid& id) { return session->IsKnownObject(id) && !session->IsDeletedObject(id); };
        // The device reaches IKxUnknown through more than one interface, so each cast names the
        // interface whose pointer is meant. A direct conversion would be ambiguous.
        IKxUnknown* access = static_cast<IKxDeviceAccess*>(this);
        IKxUnknown* gateway = static_cast<IWpdManager*>(this);

        // The id depends only on the device's own id and a fixed mask, so each load of the same
        // device arrives at the same value and can find the child an earlier load made.
        const Guid fileSystemId = XorIds(ownId, kFileSystemIdMask);
        if (!known(fileSystemId)) {
            CKxPtr<IKxObject> child(static_cast<IKxObject*>(new WpdFileSystem()));
            CheckResult(child->SetInterface(IID_IKxDeviceAccess, access));
            CheckResult(child->SetInterface(IID_IWpdManager, gateway));
            CheckResult(AddServiceChild(session, child, fileSystemId));
        }

        const Guid multimediaId = XorIds(ownId, kMultimediaIdMask);
        if (!known(multimediaId)) {
            CKxPtr<IKxObject> child(static_cast<IKxObject*>(new WpdMultimedia()));
            CheckResult(child->SetInterface(IID_IWpdManager, gateway));
            CKxPtr<IKxObject> fileSystem;
            // The file system is taken from the session and not from the block above, which is
            // skipped when the child was already there.
            CheckResult(session->GetObject(fileSystemId, fileSystem.ResetForOutput(), nullptr));
            CheckResult(child->SetInterface(IID_IWpdFileSystemService, fileSystem));
            CheckResult(child->SetInterface(IID_IKxDeviceAccess, access));
            CheckResult(AddServiceChild(session, child, multimediaId));
        }

        LoadBackupChild(session, ownId);
        LoadPhoneServices(session, ownId);
        return KX_OK;
    });
}

void WpdDevice::LoadBackupChild(IKxStorageSession* session, const Guid& ownId)
{
    // A phone without backup support simply has no backup child.
    IgnoreResult(Guard([&]() -> Result {
        const Guid id = XorIds(ownId, kBackupIdMask);
        if (session->IsKnownObject(id) && !session->IsDeletedObject(id))
            return KX_OK;
        CKxPtr<IKxVariant> value;
        CheckResult(GetPropertyImpl(kPropModelCode, value.ResetForOutput(), kOwnValuesOnly));
        CKxPtr<IKxString> text;
        CheckResult(value->GetString(text.ResetForOutput()));
        if (!text || !text->GetBuffer())
            return EKX_NOT_FOUND;
        const std::u16string code = text->GetBuffer();
        Guid family;
        std::u16string name;
        // The tests run from cheap to costly: a bare "TD-" is too short, "RX-100" has the wrong
        // prefix, and "TD-7" goes on to the model table. A code that is refused, not found or of
        // another family ends with KX_OK and no child.
        if (code.size() <= 3 || code.compare(0, 3, u"TD-") != 0 ||
            Failed(m_models->FindModelByTypeDesignator(code, &family, &name)) || family != kFamilyTirra)
            return KX_OK;
        // The serial number is optional. If any step of reading it fails, the string stays empty
        // and the backup child is made all the same.
        std::u16string serial;
        CKxPtr<IKxVariant> serialValue;
        CKxPtr<IKxString> serialText;
        if (Succeeded(GetPropertyImpl(kPropSerialNumber, serialValue.ResetForOutput(), kOwnValuesOnly)) &&
            serialValue && Succeeded(serialValue->GetString(serialText.ResetForOutput())) && serialText &&
            serialText->GetBuffer())
            serial = serialText->GetBuffer();
        CKxPtr<WpdBackupService> backup(new WpdBackupService());
        // The service has to know its device before AddServiceChild initializes it. backup and
        // child point to the same object.
        backup->SetDevice(family, code, serial);
        CKxPtr<IKxObject> child(static_cast<IKxObject*>(backup.Get()));
        CheckResult(child->SetInterface(IID_IKxDeviceAccess, static_cast<IKxDeviceAccess*>(this)));
        CheckResult(child->SetInterface(IID_IWpdManager, static_cast<IWpdManager*>(this)));
        return AddServiceChild(session, child, id);
    }));
}

void WpdDevice::LoadPhoneServices(IKxStorageSession* session, const Guid& ownId)
{
    // The phone's services never fail the device's enumeration.
    IgnoreResult(Guard([&]() -> Result {
        // One snapshot of manager and client serves the whole loop. Without it, or without a
        // device path, there is nothing to ask and the load counts as done.
        const PhoneAccess access = Access();
        if (!access.Ready() || m_path.empty())
            return KX_OK;
        std::shared_ptr<pd::ServiceManager> services;
        if (pd::IsFailure(access.manager->GetServiceManager(&services)) || !services)
            return KX_OK;
        std::vector<std::u16string> ids;
        if (pd::IsFailure(services->GetDeviceServices(m_path, pd::kServiceInterfaceClass, &ids)))
            return EKX_NOT_FOUND;
        for (const std::u16string& serviceId : ids) {
            std::shared_ptr<pd::Service> service = access.manager->CreateService();
            if (!service)
                return EKX_FAILED;
            // A service has to be opened before its name can be read. If opening fails, the loop
            // ends and the ids after it are not tried.
            CheckWpd(service->Open(serviceId, *access.client));
            // Tells whether the device has taken the opened service over. The inner Guard brings
            // failures back as a result, so the close below runs before the error is passed on.
            bool kept = false;
            const Result r = Guard([&]() -> Result {
                std::shared_ptr<pd::Content> content;
                CheckWpd(service->GetContent(&content));
                std::shared_ptr<pd::Properties> properties;
                CheckWpd(content->GetProperties(&properties));
                std::u16string objectId;
                CheckWpd(service->GetServiceObjectId(&objectId));
                pd::Values values;
                const pd::KeyCollection keys{pd::kObjectName};
                CheckWpd(properties->GetValues(objectId, &keys, &values));
                std::u16string name;
                // The comparison is exact, including case. A service with another name or none is
                // no error: it is closed and the loop goes on.
                if (values.GetString(pd::kObjectName, &name) != pd::Status::Ok || name != u"Contacts")
                    return KX_OK;
                const Guid id = XorIds(ownId, kServiceContacts);
                if (session->IsKnownObject(id) && !session->IsDeletedObject(id)) {
                    // The store keeps the child (a device object made again):
                    // its objects still need the opened service.
                    std::shared_ptr<pd::Service> held;
                    // Only a missing service is replaced. If the device already holds one, kept
                    // stays false and the newly opened duplicate is closed.
                    if (Failed(GetService(kServiceContacts, &held))) {
                        PutService(kServiceContacts, service);
                        kept = true;
                    }
                    return KX_OK;
                }
                CKxPtr<IKxObject> child(static_cast<IKxObject*>(new WpdContactService()));
                CheckResult(child->SetInterface(IID_IWpdManager, static_cast<IWpdManager*>(this)));
                CheckResult(AddServiceChild(session, child, id));
                // The service is handed over only after the child is in the session. A failed add
                // therefore closes it, while a failure in the file system look-up below leaves
                // both the child and its open service in place.
                PutService(kServiceContacts, service);
                kept = true;
                CKxPtr<IKxObject> fileSystem;
                CheckResult(session->GetObject(XorIds(ownId, kFileSystemIdMask), fileSystem.ResetForOutput(),
                                               nullptr));
                return child->SetInterface(IID_IWpdFileSystemService, fileSystem);
            });
            if (!kept)
                pd::IgnoreStatus(service->Close()); // a service the device does not keep is let go
            CheckResult(r);
        }
        return KX_OK;
    }));
}

// ---- device access ----

Kx::Result WpdDevice::GetServiceInterface(Kx::Guid, Kx::Guid, IKxUnknown**)
{
    return EKX_NOT_SUPPORTED;
}

// Not the overload LoadPhoneServices uses to look for a held service: this one refuses every
// request and leaves the out pointer untouched.
Kx::Result WpdDevice::GetService(Kx::Guid, Kx::Guid, IKxObject**)
{
    return EKX_NOT_SUPPORTED;
}

Kx::Result WpdDevice::GetServiceObject(void**)
{
    return EKX_NOT_SUPPORTED;
}

Kx::Result WpdDevice::GetXCodingProfiles(IKxDeviceXCodingProfiles** out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        std::u16string code;
        CKxPtr<IKxVariant> value;
        CKxPtr<IKxString> text;
        // The model code is what the engine builds the profiles from. A device without one answers
        // not available, which stays distinct from the not found of a missing engine.
        if (Failed(GetPropertyImpl(kPropModelCode, value.ResetForOutput(), kOwnValuesOnly)) || !value ||
            Failed(value->GetString(text.ResetForOutput())) || !text || !text->GetBuffer())
            return EKX_NOT_AVAILABLE;
        CKxPtr<IKxEngineAccess> engine;
        CheckResult(GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(engine.ResetForOutput())));
        if (!engine)
            return EKX_NOT_FOUND;
        return engine->CreateDeviceXCodingProfiles(text->GetBuffer(), out);
    });
}

// The handle can be dropped because it is the thread id, which the Unlock without arguments works
// out again. That Unlock therefore has to run on the thread that locked.
Kx::Result WpdDevice::Lock()
{
    uint32_t handle = 0;
    return Lock(0, 0, &handle);
}

// Tells whether another thread holds the lock: with owner 7, thread 7 gets false and thread 9 gets
// true. The owner is loaded once so that both comparisons see the same value.
bool WpdDevice::IsLocked()
{
    const uint32_t owner = m_lockOwner.load();
    return owner != 0 && owner != CurrentHolder();
}

Kx::Result WpdDevice::Unlock()
{
    return Unlock(CurrentHolder());
}

// Neither waits nor nests: a second call is refused while the lock is held, even on the owning
// thread. The handle is written only on success.
Kx::Result WpdDevice::Lock(uint32_t mode, uint32_t, uint32_t* handle)
{
    if (!handle)
        return EKX_INVALID_POINTER;
    std::lock_guard<std::mutex> g(m_lockMutex);
    if (m_lockOwner.load() != 0)
        return EKX_DEVICE_LOCKED;
    // The mutex stays held while the device opens, so no second caller can find the lock free in
    // between. A failed open leaves no owner behind.
    if (!OpenDevice())
        return EKX_DEVICE_NOT_FOUND;
    const uint32_t me = CurrentHolder();
    m_lockMode = mode;
    m_lockOwner = me;
    *handle = me;
    return KX_OK;
}

// The handle is compared with the owner, not with the calling thread, so another thread that was
// given the handle can release the lock.
Kx::Result WpdDevice::Unlock(uint32_t handle)
{
    std::lock_guard<std::mutex> g(m_lockMutex);
    // Zero is refused by itself because it would equal the owner value of an unlocked device.
    if (handle == 0 || handle != m_lockOwner.load())
        return EKX_INVALID_PARAMETER;
    m_lockOwner = 0;
    m_lockMode = 0;
    return KX_OK;
}

} // namespace Kx::Wpd
