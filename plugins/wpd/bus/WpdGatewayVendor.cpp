// The gateway's vendor operations (the phone's backup data in and out, the
// device command), their cancel, and the phone's opened services.
//
// A vendor operation and Cancel meet only through atomics and the
// completion event: the busy flag, and the vendor status that Cancel (or
// Uninitialize) makes negative before it cancels the phone's call, so that
// the operation stops at its next step even when the phone call it was in
// had already returned. The operation reads the status as its last step and
// sets the event after that, so a waiter that wakes sees a final answer.
// Inside a run's cancel scope (WpdDevice.h) a Cancel that comes before the
// operation has started is kept, under the one lock that the start takes
// too, so that it is neither lost nor left for a later run.
#include "WpdDevice.h"

#include "KxPdKeys.h"
#include "KxResStream.h"
#include "KxVariant.h"
#include "KxWpdFormatMaps.h"
#include "KxWpdPropertyMaps.h"
#include "WpdGatewayText.h"

#include <algorithm>
#include <cstring>

namespace Kx::Wpd {

namespace {

const std::vector<uint32_t> kZeroParams(5, 0);

// The vendor operation a command names; 0 for none.
uint16_t OpcodeOf(const PropKey& command)
{
    if (command == kKxBackupCreateCommand)
        return kVendorOpBackupRead;
    if (command == kKxBackupRestoreCommand)
        return kVendorOpBackupWrite;
    if (command == kKxDeviceCommand)
        return kVendorOpDeviceCommand;
    return 0;
}

// A phone that names neither a total nor a preferred chunk.
bool UnknownTotal(uint64_t total) { return total == 0 || total >= 0xFFFFFFFFull; }

// The first failure of a sequence is the one that is answered.
void Keep(Result* answer, Result r)
{
    if (Succeeded(*answer) && Failed(r))
        *answer = r;
}

} // namespace

// ---- vendor operations ----

bool WpdDevice::BeginVendorOperation()
{
    std::lock_guard<std::mutex> g(m_vendorCancelLock);
    bool idle = false;
    if (!m_operationRunning.compare_exchange_strong(idle, true))
        return false;
    IgnoreResult(m_operationFinished.Reset()); // the event lives as long as the device
    // A cancel kept for this operation stops it at its first step.
    m_operationResult.store(m_cancelKept ? EKX_CANCELLED : KX_OK);
    m_cancelKept = false;
    return true;
}

void WpdDevice::OpenVendorCancelScope()
{
    std::lock_guard<std::mutex> g(m_vendorCancelLock);
    m_cancelScope = true;
    m_cancelKept = false;
}

void WpdDevice::CloseVendorCancelScope()
{
    std::lock_guard<std::mutex> g(m_vendorCancelLock);
    m_cancelScope = false;
    m_cancelKept = false;
}

Kx::Result WpdDevice::EndVendorOperation(Kx::Result result)
{
    const Result status = m_operationResult.exchange(KX_OK);
    m_operationRunning = false;
    IgnoreResult(m_operationFinished.Set()); // the event lives as long as the device
    return Failed(status) ? status : result;
}

bool WpdDevice::VendorStopped() const { return Failed(m_operationResult.load()); }

Kx::Result WpdDevice::IsVendorOperationSupported(Kx::PropKey command)
{
    const uint16_t opcode = OpcodeOf(command);
    if (opcode == 0)
        return EKX_INVALID_PARAMETER;
    std::shared_ptr<pd::Device> device = OpenDevice();
    if (!device)
        return EKX_DEVICE_NOT_FOUND;
    std::vector<uint32_t> opcodes;
    if (pd::IsFailure(device->GetSupportedVendorOpcodes(&opcodes)))
        return EKX_NOT_SUPPORTED_DEVICE;
    return std::find(opcodes.begin(), opcodes.end(), opcode) != opcodes.end() ? KX_OK : EKX_NOT_SUPPORTED_DEVICE;
}

Kx::Result WpdDevice::SendDeviceCommand()
{
    std::shared_ptr<pd::Device> device = OpenDevice();
    if (!device)
        return EKX_DEVICE_NOT_FOUND;
    pd::VendorResponse response;
    const Result sent = MapWpdError(device->ExecuteVendorCommand(kVendorOpDeviceCommand, kZeroParams, &response));
    if (Failed(sent))
        return sent;
    // A phone that refuses the command says so in its response.
    return response.code == kMtpResponseOk ? KX_OK : EKX_FAILED;
}

Kx::Result WpdDevice::VendorOperationRead(IKxResStream* sink)
{
    if (!BeginVendorOperation())
        return EKX_BUSY;
    Result answer = KX_OK;
    answer = Guard([&]() -> Result {
        std::shared_ptr<pd::Device> device = OpenDevice();
        if (!device)
            return EKX_DEVICE_NOT_FOUND;
        if (VendorStopped())
            return KX_OK;
        pd::VendorTransfer transfer;
        Result result = MapWpdError(device->BeginVendorRead(kVendorOpBackupRead, kZeroParams, &transfer));
        if (Failed(result))
            return result;

        const bool known = !UnknownTotal(transfer.totalSize);
        uint64_t chunk = known ? transfer.totalSize : transfer.optimalBufferSize;
        if (chunk == 0)
            chunk = kVendorChunkDefault;
        chunk = std::min<uint64_t>(chunk, kVendorChunkMax);
        std::vector<uint8_t> buffer(static_cast<size_t>(chunk));

        uint64_t got = 0;
        for (uint32_t pass = 0; !VendorStopped(); ++pass) {
            uint64_t ask = chunk;
            if (known) {
                ask = std::min<uint64_t>(ask, transfer.totalSize - got);
                if (ask == 0)
                    break; // all the phone announced has come
            }
            size_t n = 0;
            result = MapWpdError(device->ReadVendorData(transfer.context, buffer.data(), static_cast<size_t>(ask), &n));
            if (Failed(result))
                break;
            if (n > ask) {
                result = EKX_FAILED;
                break;
            }
            if (n == 0) {
                if (pass == 0)
                    continue; // a phone may need a first empty pass
                break;
            }
            got += n;
            if (!known && got > kVendorReadCap) {
                result = EKX_FAILED;
                break;
            }
            if (sink) {
                uint32_t len = static_cast<uint32_t>(n);
                const Result wrote = sink->Write(&len, buffer.data());
                if (Failed(wrote)) {
                    result = wrote;
                    break;
                }
                if (len != n) {
                    result = EKX_FAILED; // a short write would lose bytes
                    break;
                }
            }
        }
        if (Succeeded(result) && !VendorStopped() && known && got != transfer.totalSize)
            result = EKX_FAILED; // fewer bytes than announced

        // The transfer is ended on the phone in every case.
        pd::VendorResponse response;
        const Result ended = MapWpdError(device->EndVendorTransfer(transfer.context, &response));
        Keep(&result, ended);
        if (Succeeded(ended) && response.code != kMtpResponseOk)
            Keep(&result, EKX_FAILED);
        return result;
    });
    return EndVendorOperation(answer);
}

Kx::Result WpdDevice::VendorOperationWrite(IKxResStream* source, uint32_t totalSize)
{
    if (!BeginVendorOperation())
        return EKX_BUSY;
    Result answer = Guard([&]() -> Result {
        std::shared_ptr<pd::Device> device = OpenDevice();
        if (!device)
            return EKX_DEVICE_NOT_FOUND;
        if (!source)
            return EKX_NO_DATA;
        if (VendorStopped())
            return KX_OK;
        pd::VendorTransfer transfer;
        Result result =
            MapWpdError(device->BeginVendorWrite(kVendorOpBackupWrite, kZeroParams, totalSize, &transfer));
        if (Failed(result))
            return result;

        const size_t chunk = totalSize > 0 ? std::min<uint32_t>(totalSize, kVendorChunkMax) : kVendorChunkMax;
        std::vector<uint8_t> buffer(chunk, 0);
        size_t carried = 0; // bytes the phone has not taken yet, at the front
        uint64_t readTotal = 0;
        bool sourceEnded = false;
        uint32_t idlePasses = 0;
        while (!VendorStopped()) {
            if (!sourceEnded && carried < chunk) {
                uint32_t len = static_cast<uint32_t>(chunk - carried);
                const Result r = source->Read(&len, buffer.data() + carried, 0);
                if (r == EKX_NO_DATA || (Succeeded(r) && len == 0)) {
                    sourceEnded = true;
                    len = 0;
                } else if (Failed(r) || len > chunk - carried) {
                    result = EKX_FAILED;
                    break;
                }
                readTotal += len;
                carried += len;
                if (totalSize > 0 && readTotal > totalSize) {
                    result = EKX_FAILED; // more than was announced
                    break;
                }
            }
            if (sourceEnded && carried == 0) {
                if (totalSize > 0 && readTotal != totalSize) {
                    result = EKX_FAILED; // fewer than was announced
                    break;
                }
                // An empty write tells the phone the data is complete; its
                // answer adds nothing.
                size_t none = 0;
                pd::IgnoreStatus(device->WriteVendorData(transfer.context, nullptr, 0, &none));
                break;
            }
            size_t written = 0;
            result = MapWpdError(device->WriteVendorData(transfer.context, buffer.data(), carried, &written));
            if (Failed(result))
                break;
            if (written > carried) {
                result = EKX_FAILED;
                break;
            }
            if (written == 0) {
                if (++idlePasses >= kVendorStallPasses) {
                    result = EKX_FAILED; // the phone takes nothing any more
                    break;
                }
                continue;
            }
            idlePasses = 0;
            std::memmove(buffer.data(), buffer.data() + written, carried - written);
            carried -= written;
        }

        pd::VendorResponse response;
        const Result ended = MapWpdError(device->EndVendorTransfer(transfer.context, &response));
        Keep(&result, ended);
        if (Succeeded(ended) && response.code != kMtpResponseOk)
            Keep(&result, EKX_CANCELLED);
        return result;
    });
    return EndVendorOperation(answer);
}

Kx::Result WpdDevice::Cancel()
{
    {
        std::lock_guard<std::mutex> g(m_vendorCancelLock);
        if (!m_operationRunning.load()) {
            if (!m_cancelScope)
                return EKX_SESSION_NOT_FOUND;
            m_cancelKept = true; // for the operation about to start
            return KX_OK;
        }
        // The operation stops at its next step, and the call it waits in
        // ends. Set under the lock: an operation that starts later begins
        // afresh.
        Result expected = KX_OK;
        m_operationResult.compare_exchange_strong(expected, EKX_CANCELLED);
    }
    std::shared_ptr<pd::Device> device = OpenDevice();
    if (!device)
        return EKX_DEVICE_NOT_FOUND;
    return Guard([&]() -> Result {
        CheckWpd(device->Cancel());
        const WaitResult waited = m_operationFinished.Wait(kVendorCancelWaitMs);
        const WaitResult r = waited == EKX_FAILED_TIMEOUT || Succeeded(waited) ? waited : WaitResult(EKX_FAILED);
        if (Failed(r) && m_operationRunning.load())
            m_operationResult.store(r.Code()); // the operation, whenever it ends, answers this
        return r.Code();
    });
}

// ---- services ----

void WpdDevice::PutService(const Kx::Guid& key, std::shared_ptr<pd::Service> service)
{
    std::shared_ptr<pd::Service> old;
    {
        std::lock_guard<std::mutex> g(m_lock);
        std::shared_ptr<pd::Service>& slot = m_services[key];
        old = std::move(slot);
        slot = std::move(service);
    }
    if (old)
        pd::IgnoreStatus(old->Close()); // the replaced service is let go either way
}

void WpdDevice::CloseServices()
{
    std::map<Guid, std::shared_ptr<pd::Service>> services;
    {
        std::lock_guard<std::mutex> g(m_lock);
        services.swap(m_services);
    }
    for (auto& [key, service] : services)
        pd::IgnoreStatus(service->Close()); // a phone that left has closed them already
}

std::shared_ptr<pd::Service> WpdDevice::ServiceOf(const Kx::Guid& key)
{
    std::lock_guard<std::mutex> g(m_lock);
    const auto found = m_services.find(key);
    if (found == m_services.end() || !found->second)
        throw EKX_NOT_FOUND;
    return found->second;
}

Kx::Result WpdDevice::GetService(Kx::Guid key, std::shared_ptr<pd::Service>* out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    return Guard([&] { *out = ServiceOf(key); });
}

Kx::Result WpdDevice::GetServiceObjectId(Kx::Guid key, std::u16string* out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    return Guard([&] { CheckWpd(ServiceOf(key)->GetServiceObjectId(out)); });
}

Kx::Result WpdDevice::GetServiceContent(Kx::Guid key, std::shared_ptr<pd::Content>* out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    return Guard([&] { CheckWpd(ServiceOf(key)->GetContent(out)); });
}

Kx::Result WpdDevice::GetServiceProperties(Kx::Guid key, std::shared_ptr<pd::Properties>* out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    return Guard([&] {
        std::shared_ptr<pd::Content> content;
        CheckWpd(ServiceOf(key)->GetContent(&content));
        CheckWpd(content->GetProperties(out));
    });
}

Kx::Result WpdDevice::GetServiceObjectValues(Kx::Guid key, const char16_t* wpdId, pd::Values* out,
                                             const pd::KeyCollection* keys)
{
    if (!wpdId || !out)
        return EKX_INVALID_POINTER;
    return Guard([&] {
        std::shared_ptr<pd::Properties> properties;
        CheckResult(GetServiceProperties(key, &properties));
        CheckWpd(properties->GetValues(wpdId, keys, out));
    });
}

std::u16string WpdDevice::ServiceObjectIdOf(pd::Content& content, IKxObject* object)
{
    // The device's content does not see a service's objects: a phone id
    // that is not cached is asked of the service.
    std::u16string persistent;
    CheckResult(ReadText(object, kKxPersistentIdKey, &persistent));
    std::u16string id = CachedId(persistent);
    if (!id.empty())
        return id;
    std::vector<pd::PropValue> ids;
    if (pd::IsFailure(content.GetObjectIdsFromPersistentUniqueIds({persistent}, &ids)) || ids.empty() ||
        ids.front().Kind() != pd::ValueKind::String || ids.front().Text().empty())
        throw EKX_NOT_AVAILABLE;
    id = ids.front().Text();
    Cache(persistent, id);
    return id;
}

Kx::Result WpdDevice::DeleteServiceObject(Kx::Guid key, IKxObject* object, bool recursive)
{
    if (!object)
        return EKX_INVALID_POINTER;
    return Guard([&] {
        std::shared_ptr<pd::Content> content;
        CheckResult(GetServiceContent(key, &content));
        const std::u16string wpdId = ServiceObjectIdOf(*content, object);
        CheckWpd(content->Delete(recursive, {wpdId}, nullptr));
        ForgetWpdId(wpdId, true);
    });
}

Kx::Result WpdDevice::UpdateServiceObject(Kx::Guid key, IKxObject* object, IKxObject* parent)
{
    if (!object)
        return EKX_INVALID_POINTER;
    return Guard([&] {
        std::shared_ptr<pd::Content> content;
        CheckResult(GetServiceContent(key, &content));
        std::shared_ptr<pd::Properties> properties;
        CheckWpd(content->GetProperties(&properties));
        const std::u16string wpdId = ServiceObjectIdOf(*content, object);

        pd::Values values;
        PropertiesToWpdValues(object, &values, ChangedKeys(object, kIdsStoredList2));
        PropertiesToWpdValues(object, &values, ChangedKeys(object, kIdsStoredList1));
        if (!values.Empty()) {
            CKxPtr<CKxPropIdList> modified(new CKxPropIdList());
            CheckResult(modified->Add(kKxModifiedTimeKey));
            ServicePropertiesToWpdValues(object, modified, &values);
        }
        pd::KeyCollection removed;
        CKxPtr<IKxPropIdList> gone = ChangedKeys(object, kIdsStoredList3);
        for (uint32_t i = 0, n = gone->GetCount(); i < n; ++i) {
            PropKey k;
            CheckResult(gone->GetAt(i, &k));
            const WpdPropertyEntry& entry = LookupWpdPropertyKey(k);
            if (!entry.key.category.IsNull())
                removed.push_back(entry.key);
        }
        if (parent)
            values.SetString(pd::kObjectParentId, ServiceObjectIdOf(*content, parent));
        ForgetName(wpdId);
        CheckWpd(properties->SetValues(wpdId, values, nullptr));
        CheckWpd(properties->Delete(wpdId, removed));
        ForgetWpdId(wpdId);
    });
}

Kx::Result WpdDevice::CreateServiceObject(Kx::Guid key, IKxString* parentId, IKxObject* source, IKxObject* newObject,
                                          IKxString* outId)
{
    if (!source || !newObject || !parentId || !parentId->GetBuffer())
        return EKX_INVALID_PARAMETER;
    return Guard([&]() -> Result {
        std::shared_ptr<pd::Content> content;
        CheckResult(GetServiceContent(key, &content));

        if (source != newObject) {
            CKxPtr<IKxPropIdList> keys = ChangedKeys(source, kIdsWithValues);
            for (uint32_t i = 0, n = keys->GetCount(); i < n; ++i) {
                PropKey k;
                CheckResult(keys->GetAt(i, &k));
                CKxPtr<IKxVariant> value;
                CheckResult(source->GetProperty(k, value.ResetForOutput()));
                CheckResult(newObject->SetProperty(k, value));
            }
        }
        Guid format;
        CheckResult(newObject->GetFormat(&format));
        pd::Values values;
        AllPropertiesToWpdValues(newObject, &values);
        CKxPtr<CKxPropIdList> modified(new CKxPropIdList());
        CheckResult(modified->Add(kKxModifiedTimeKey));
        ServicePropertiesToWpdValues(newObject, modified, &values);
        values.SetGuid(pd::kObjectFormat, WpdFormatForKxType(format));
        values.SetString(pd::kObjectParentId, parentId->GetBuffer());

        std::u16string newId;
        CheckWpd(content->CreateObjectWithPropertiesOnly(values, &newId));
        if (newId.empty())
            return KX_OK;
        if (outId)
            CheckResult(outId->Assign(newId.c_str()));
        std::shared_ptr<pd::Properties> properties;
        CheckWpd(content->GetProperties(&properties));
        pd::Values read;
        const pd::KeyCollection keys{pd::kObjectPersistentUniqueId, pd::kObjectName};
        CheckWpd(properties->GetValues(newId, &keys, &read));
        std::u16string persistent, name;
        CheckWpd(read.GetString(pd::kObjectPersistentUniqueId, &persistent));
        CheckWpd(read.GetString(pd::kObjectName, &name));
        CheckResult(newObject->SetAttributes(7));
        if (persistent.empty())
            return EKX_UNKNOWN_ERROR;
        CheckResult(WriteText(newObject, kKxPersistentIdKey, persistent));
        Guid oid;
        CheckResult(MakeNameId(persistent.c_str(), &oid));
        CheckResult(newObject->SetOid(oid));
        Cache(persistent, newId);
        return KX_OK;
    });
}

} // namespace Kx::Wpd
