#include "WpdDevice.h"

#include "KxPdKeys.h"
#include "KxVariant.h"
#include "KxWpdIds.h"
#include "KxWpdResult.h"

namespace Kx::Wpd {

namespace {

// Device properties are the object's own values.
constexpr uint32_t kOwnValuesOnly = 1;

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

Kx::Result WpdDevice::Initialize()
{
    return Kx::Guard([&] {
        CheckResult(SetType(kTypeMobile));
        const PhoneAccess access = Access();
        if (!access.Ready())
            return EKX_NOT_INITIALIZED;
        std::shared_ptr<pd::Device> device = access.manager->CreateDevice();
        if (!device)
            return EKX_FAILED;
        const Result opened = MapWpdError(device->Open(m_path, *access.client));
        if (Failed(opened))
            return opened;
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_device = device;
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
        const Result read = ReadIdentification(&values);
        if (Failed(read))
            return read;
        CheckResult(Apply(IdentifyDevice(values, *m_models)));
        StoreIcon();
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
    return Kx::Guard([&] {
        std::shared_ptr<pd::Device> device = OpenDevice();
        if (m_operationRunning.load() && device) {
            // The operation stops at its next step, its phone call ends, and
            // it reports the lost connection; it gets a while to wind down.
            m_operationResult.store(EKX_CONNECTION_LOST);
            pd::IgnoreStatus(device->Cancel()); // a phone already gone has nothing to cancel
            IgnoreResult(m_operationFinished.Wait(kOperationCancelWaitMs)); // closing goes on after the wait either way
        }
        CloseServices();
        {
            std::lock_guard<std::mutex> g(m_lockMutex);
            m_lockOwner = 0; // the phone is gone: nobody holds it any more
            m_lockMode = 0;
        }
        {
            std::lock_guard<std::mutex> g(m_lock);
            device = std::move(m_device);
            m_device.reset();
        }
        if (device) {
            pd::IgnoreStatus(device->Cancel()); // nothing may be waiting
            pd::IgnoreStatus(device->Close());  // a phone that left is closed already
        }
        const Result r = CKxDeviceObject::Uninitialize();
        WipeCredentials();
        std::lock_guard<std::mutex> g(m_lock);
        m_identificationKeys.clear();
        m_powerKeys.clear();
        m_access = PhoneAccess();
        return r;
    });
}

} // namespace Kx::Wpd
