#include "WpdDevice.h"

#include "KxGuidList.h"
#include "KxPdKeys.h"
#include "KxVariant.h"
#include "KxWpdIds.h"
#include "KxWpdResult.h"
#include "WpdObjectWalk.h"

#include <cstring>

namespace Kx::Wpd {

namespace {

// Device properties are the object's own values.
constexpr uint32_t kOwnValuesOnly = 1;
// EnumObjectsBegin option: the children are read from the phone again.
constexpr uint32_t kListFromPhone = 1;

void WipeBytes(std::vector<uint8_t>* bytes)
{
    if (!bytes->empty())
        explicit_bzero(bytes->data(), bytes->size());
    bytes->clear();
}

} // namespace

WpdDevice::WpdDevice() : m_models(&DefaultPhoneModelTable())
{
    IgnoreResult(m_operationFinished.Create()); // making the event cannot fail
}

WpdDevice::~WpdDevice()
{
    IgnoreResult(m_operationFinished.Reset()); // the event exists until Close
    IgnoreResult(m_operationFinished.Close()); // closing cannot fail
    WipeCredentials();
}

void WpdDevice::SetPhoneAccess(PhoneAccess access)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_access = std::move(access);
}

PhoneAccess WpdDevice::Access() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_access;
}

void WpdDevice::SetDevicePath(std::u16string path)
{
    m_path = std::move(path);
}

void WpdDevice::SetModelTable(const PhoneModelTable* models)
{
    m_models = models ? models : &DefaultPhoneModelTable();
}

std::shared_ptr<pd::Device> WpdDevice::OpenDevice() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_device;
}

Kx::Result WpdDevice::CancelCallsInFlight()
{
    std::shared_ptr<pd::Device> device = OpenDevice();
    if (!device)
        return Kx::EKX_DEVICE_NOT_FOUND;
    return MapWpdError(device->Cancel());
}

Kx::Result WpdDevice::Initialize()
{
    return Kx::Guard([&] {
        CheckResult(SetType(kTypeMobile));
        std::shared_ptr<pd::Device> device;
        const Result opened = OpenPhone(&device);
        if (Failed(opened))
            return opened;
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_device = WatchPhone(device, &m_watch);
            m_identificationKeys = IdentificationKeys();
            m_powerKeys = {pd::kDevicePowerLevel};
        }
        const Result identified = Refresh(0);
        if (Failed(identified))
            return identified;
        return CKxDeviceObject::Initialize();
    });
}

Kx::Result WpdDevice::ReadIdentification(pd::Values* out)
{
    // Answered, never thrown: a phone gone is the refresh's cue to reopen it.
    return Guard([&] {
        std::shared_ptr<pd::Device> device = OpenDevice();
        pd::KeyCollection keys;
        {
            std::lock_guard<std::mutex> g(m_lock);
            keys = m_identificationKeys;
        }
        if (!device)
            return MapWpdError(pd::Status::DeviceNotOpen);
        std::shared_ptr<pd::Content> content;
        CheckWpd(device->GetContent(&content));
        std::shared_ptr<pd::Properties> properties;
        CheckWpd(content->GetProperties(&properties));
        CheckWpd(properties->GetValues(pd::kDeviceObjectId, &keys, out));
        return KX_OK;
    });
}

bool WpdDevice::ConnectionMetGone() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_device && m_watch && m_watch->MetGone();
}

Kx::Result WpdDevice::Apply(const DeviceIdentity& identity)
{
    if (identity.type)
        CheckResult(SetType(*identity.type));
    if (identity.family)
        CheckResult(SetFormat(*identity.family));
    if (identity.name)
        CheckResult(SetName(identity.name->c_str()));
    for (const auto& [key, text] : identity.properties) {
        CKxPtr<CKxVariant> value(new CKxVariant(text.c_str()));
        CheckResult(SetPropertyImpl(key, value, kOwnValuesOnly));
    }
    return KX_OK;
}

Kx::Result WpdDevice::Refresh(uint32_t)
{
    return Kx::Guard([&] {
        pd::Values values;
        Result read = ReadIdentification(&values);
        // A phone whose connection died while it stayed on the bus (a USB
        // reset, a broken session) is opened afresh; only a phone that
        // cannot be opened again fails the refresh. Any call that met the
        // phone gone tells, also when the identification still answers
        // (a driver may keep it while the rest of the phone is gone).
        const bool reconnect = (read == EKX_CONNECTION_LOST || ConnectionMetGone()) && Store();
        if (reconnect) {
            read = Reconnect();
            if (Succeeded(read))
                read = ReadIdentification(&values);
        }
        if (Failed(read))
            return read;
        CheckResult(Apply(IdentifyDevice(values, *m_models)));
        StoreIcon();
        if (reconnect)
            // Its children were let go with the old connection.
            IgnoreResult(LoadServedObjects()); // what is not made now is made at its next listing
        return KX_OK;
    });
}

Kx::Result WpdDevice::DropChildren()
{
    return Guard([&]() -> Result {
        CKxObjectStorageStatic* store = Store();
        if (!store)
            return EKX_NOT_INITIALIZED;
        Guid ownId;
        CheckResult(GetOid(&ownId));
        CKxPtr<IKxGuidList> ids;
        CheckResult(store->GetChildIds(ownId, ids.ResetForOutput(), nullptr));
        if (!ids || ids->GetCount() == 0)
            return KX_OK;
        CKxPtr<IKxStorageSession> session;
        CheckResult(store->OpenManageSession(Guid(), session.ResetForOutput()));
        if (!session)
            return EKX_FAILED;
        // Every removal is queued before any is committed: a child that
        // cannot be let go keeps them all, so that the old children are
        // never listed beside new ones made from the reopened phone.
        Result r = KX_OK;
        for (uint32_t i = 0; i < ids->GetCount() && Succeeded(r); ++i) {
            Guid id;
            r = ids->GetAt(i, &id);
            if (Succeeded(r))
                r = session->DeleteObject(id, 0);
        }
        if (Succeeded(r))
            r = store->CommitSession(session, true);
        Kx::CloseSessionAfterUse(store, session, "phone's children dropped");
        return r;
    });
}

Kx::WaitResult WpdDevice::StopCancellableOperation()
{
    std::shared_ptr<pd::Device> device = OpenDevice();
    if (!m_operationRunning.load() || !device)
        return KX_OK;
    // The operation stops at its next step, its phone call ends, and it
    // reports the lost connection; it gets a while to wind down. A wait
    // that failed or ran out is no end: the operation may still be on the
    // phone.
    m_operationResult.store(EKX_CONNECTION_LOST);
    pd::IgnoreStatus(device->Cancel()); // a phone already gone has nothing to cancel
    return m_operationFinished.Wait(m_operationCancelWaitMs.load());
}

std::shared_ptr<pd::Device> WpdDevice::CloseDevice()
{
    std::shared_ptr<pd::Device> device;
    {
        std::lock_guard<std::mutex> g(m_lock);
        device = std::move(m_device);
        m_device.reset();
        m_watch.reset();
    }
    if (device) {
        pd::IgnoreStatus(device->Cancel()); // nothing may be waiting
        pd::IgnoreStatus(device->Close());  // a phone that left is closed already
    }
    return device;
}

Kx::Result WpdDevice::ClosedWhenGone(Kx::Result r)
{
    if (r == EKX_CONNECTION_LOST) {
        // The phone's ids and names may differ once it is opened again.
        ClearCache();
        CloseDevice();
    }
    return r;
}

Kx::Result WpdDevice::Reconnect()
{
    std::lock_guard<std::mutex> reopening(m_reconnectLock);
    {
        // Another caller may have opened it again meanwhile; a connection
        // that met the phone gone is opened afresh even when it answers.
        std::shared_ptr<pd::Device> device = OpenDevice();
        pd::Values probe;
        const pd::KeyCollection keys{pd::kDeviceFriendlyName};
        std::shared_ptr<pd::Content> content;
        std::shared_ptr<pd::Properties> properties;
        if (device && !ConnectionMetGone() && device->GetContent(&content) == pd::Status::Ok &&
            content->GetProperties(&properties) == pd::Status::Ok &&
            properties->GetValues(pd::kDeviceObjectId, &keys, &probe) == pd::Status::Ok)
            return KX_OK;
    }
    // An operation still running on the old connection is not pulled out
    // from under: the phone is opened again once it has ended.
    const WaitResult stopped = StopCancellableOperation();
    if (Failed(stopped))
        return stopped.Code();
    // Everything below the device held the old connection's ids and
    // services: it goes, and is made again from the phone. Children that
    // cannot be let go keep the old connection: the refresh fails, and the
    // next one tries again.
    const Result dropped = DropChildren();
    if (Failed(dropped))
        return dropped;
    CloseServices();
    ClearCache();
    CloseDevice();

    std::shared_ptr<pd::Device> device;
    const Result opened = OpenPhone(&device);
    if (Failed(opened))
        return opened;
    std::lock_guard<std::mutex> g(m_lock);
    m_device = WatchPhone(device, &m_watch);
    return KX_OK;
}

Kx::Result WpdDevice::OpenPhone(std::shared_ptr<pd::Device>* out)
{
    const PhoneAccess access = Access();
    if (!access.Ready())
        return EKX_NOT_INITIALIZED;
    std::shared_ptr<pd::Device> device = access.manager->CreateDevice();
    if (!device)
        return EKX_FAILED;
    // Credentials set earlier stay with the phone when it is opened again.
    pd::ClientInfo client = *access.client;
    if (m_credentialsSet.load()) {
        std::lock_guard<std::mutex> g(m_lock);
        client.drmCertificate = m_drmCertificate;
        client.drmPrivateKey = m_drmPrivateKey;
    }
    const Result opened = MapWpdError(device->Open(m_path, client));
    WipeBytes(&client.drmCertificate);
    WipeBytes(&client.drmPrivateKey);
    if (Succeeded(opened))
        *out = device;
    return opened;
}

Kx::Result WpdDevice::LoadServedObjects()
{
    return Guard([&] {
        Guid ownId;
        CheckResult(GetOid(&ownId));
        const Guid fileSystemId = XorIds(ownId, kFileSystemIdMask);
        ChildWalk services(static_cast<IKxObject*>(this), kListFromPhone);
        CKxPtr<IKxObject> child;
        while (services.Next(&child)) {
            Guid id;
            CheckResult(child->GetOid(&id));
            if (id != fileSystemId)
                continue;
            // Listing the storages registers them: the objects a client
            // knows from before are found in them again.
            ChildWalk storages(child, kListFromPhone);
            CKxPtr<IKxObject> storage;
            while (storages.Next(&storage)) {
            }
        }
        return KX_OK;
    });
}

void WpdDevice::BeginCancellableOperation()
{
    IgnoreResult(m_operationFinished.Reset()); // the event lives as long as the device
    m_operationResult.store(KX_OK);
    m_operationRunning = true;
}

void WpdDevice::EndCancellableOperation()
{
    m_operationRunning = false;
    IgnoreResult(m_operationFinished.Set()); // the event lives as long as the device
}

Kx::Result WpdDevice::Uninitialize()
{
    return Kx::Guard([&]() -> Result {
        // The phone has left: everything closes, but an operation that did
        // not end in time is answered, not taken as ended.
        const WaitResult stopped = StopCancellableOperation();
        CloseServices();
        {
            std::lock_guard<std::mutex> g(m_lockMutex);
            m_lockOwner = 0; // the phone is gone: nobody holds it any more
            m_lockMode = 0;
        }
        CloseDevice();
        const Result r = CKxDeviceObject::Uninitialize();
        WipeCredentials();
        std::lock_guard<std::mutex> g(m_lock);
        m_identificationKeys.clear();
        m_powerKeys.clear();
        m_access = PhoneAccess();
        if (Failed(r))
            return r;
        return stopped.Code();
    });
}

} // namespace Kx::Wpd
