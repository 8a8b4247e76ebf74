#pragma once
// Portable devices (phones reached over MTP): the calls the phone plug-in
// makes, in plain C++.
//
// A DeviceManager lists the connected phones by device path, opens them and
// tells of arrivals and removals. Two back ends serve it:
//
//  - simulated phones: one folder per phone (made by the KxSimPhone tool)
//    below the folder named by $KX_SIMULATED_PHONES or the setting
//    "SimulatedPhones" (user settings first, then the machine's). Without
//    either there is no simulated phone. See KxSimPhone.h.
//  - real phones through libmtp, found through udev (ID_MTP_DEVICE=1). What
//    libmtp cannot do (vendor data phases, services, bulk property reads,
//    the device icon, vendor device properties) answers Status::NotSupported.
//
// Objects are named by object id texts. "DEVICE" is the device object; its
// children are the storages, whose children are folders and files. A value
// set of an object holds the keys of KxPdKeys.h and any others the phone has.
//
// Threads: every object may be used from several threads. Device::Cancel,
// called on any thread, ends every call of that device that is waiting on
// the phone at that moment with Status::Cancelled; calls made afterwards are
// not affected. After Device::Close every object obtained through the device
// answers Status::DeviceNotOpen. Bulk callbacks and notifier callbacks run
// on a thread of the back end.

#include "KxPdKeys.h"
#include "KxPdValues.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Kx::Platform::pd {

class Content;
class Properties;
class PropertiesBulk;
class Resources;
class Stream;

// Who opens the phone. DRM credentials are handed to back ends that protect
// media; neither back end here uses them.
struct ClientInfo {
    std::u16string name;
    uint32_t majorVersion = 0;
    uint32_t minorVersion = 0;
    uint32_t revision = 0;
    std::vector<uint8_t> drmCertificate;
    std::vector<uint8_t> drmPrivateKey;
};

// A data transfer of a vendor operation (BeginVendorRead/BeginVendorWrite).
struct VendorTransfer {
    std::u16string context;         // names the transfer in the calls that follow
    uint64_t totalSize = 0;         // as the phone announces it (reads); 0xFFFFFFFF: unknown
    uint32_t optimalBufferSize = 0; // 0: the phone has no preference
};

// What the phone answered to a vendor operation.
struct VendorResponse {
    uint16_t code = 0; // 0x2001: OK
    std::vector<uint32_t> params;
};

// Lists object ids, a few at a time.
class ObjectEnumerator {
public:
    virtual ~ObjectEnumerator() = default;
    // Up to count ids into *ids (replacing its contents): Ok when count ids
    // came, False when fewer (none at the end).
    virtual Status Next(uint32_t count, std::vector<std::u16string>* ids) = 0;
};

// Reads or writes one object's data (a resource, or a new object's content).
// Sizes and positions are 64-bit; one call moves at most what fits a size_t.
class Stream {
public:
    virtual ~Stream() = default;
    // *got: bytes read; 0 at the end.
    virtual Status Read(void* buffer, size_t size, size_t* got) = 0;
    // *written: bytes the phone took, which may be fewer than size (the
    // caller sends the rest again); the bytes taken are kept in order.
    virtual Status Write(const void* data, size_t size, size_t* written) = 0;
    // Ends a write: a new object exists on the phone only after its commit.
    virtual Status Commit() = 0;
    // Drops what was written and not committed.
    virtual Status Revert() = 0;
    virtual Status Seek(uint64_t position) = 0;
    // Announces the size of the data to come (taken as a hint).
    virtual Status SetSize(uint64_t size) = 0;
    virtual Status GetSize(uint64_t* size) = 0;
    // The object id of the object written through this stream (after Commit
    // for a new object).
    virtual Status GetObjectId(std::u16string* id) = 0;
};

// The objects of a device (or of a service).
class Content {
public:
    virtual ~Content() = default;
    virtual Status EnumObjects(const std::u16string& parentId, std::unique_ptr<ObjectEnumerator>* out) = 0;
    virtual Status GetProperties(std::shared_ptr<Properties>* out) = 0;
    virtual Status GetResources(std::shared_ptr<Resources>* out) = 0;
    // Makes an object that has no data (a folder, a contact, an empty file).
    // kObjectParentId names the parent; *newId receives the new object's id.
    virtual Status CreateObjectWithPropertiesOnly(const Values& values, std::u16string* newId) = 0;
    // Makes an object with data: values carry kObjectParentId and
    // kObjectSize; the data goes through *stream, and the object exists once
    // the stream is committed. *optimalWriteSize: the chunk the phone
    // prefers (0: no preference).
    virtual Status CreateObjectWithPropertiesAndData(const Values& values, std::unique_ptr<Stream>* stream,
                                                     uint32_t* optimalWriteSize) = 0;
    // Deletes objects. *results (when given) gets one Error value per id, in
    // order. Ok when every id was deleted; False when some were; the item's
    // status when all failed.
    virtual Status Delete(bool recursive, const std::vector<std::u16string>& ids, std::vector<PropValue>* results) = 0;
    // Object ids of persistent unique ids, in order: a String per id, Empty
    // for a persistent id the phone does not know.
    virtual Status GetObjectIdsFromPersistentUniqueIds(const std::vector<std::u16string>& persistentIds,
                                                       std::vector<PropValue>* objectIds) = 0;
    virtual Status Copy(const std::vector<std::u16string>& ids, const std::u16string& destinationId,
                        std::vector<PropValue>* results) = 0;
    virtual Status Move(const std::vector<std::u16string>& ids, const std::u16string& destinationId,
                        std::vector<PropValue>* results) = 0;
};

// Property values of objects.
class Properties {
public:
    virtual ~Properties() = default;
    virtual Status GetSupportedProperties(const std::u16string& id, KeyCollection* keys) = 0;
    // kAttributeCanRead, kAttributeCanWrite, kAttributeCanDelete and, where a
    // value has limits, kAttributeRangeMin/Max.
    virtual Status GetPropertyAttributes(const std::u16string& id, const Kx::PropKey& key, Values* attributes) = 0;
    // The values of keys (every value of the object when keys is null). A
    // key the object lacks is left out.
    virtual Status GetValues(const std::u16string& id, const KeyCollection* keys, Values* out) = 0;
    // Writes values; *results (when given) gets an Error value per key.
    // Ok when every value was written; False when some were; the item's
    // status when all failed.
    virtual Status SetValues(const std::u16string& id, const Values& values, Values* results) = 0;
    virtual Status Delete(const std::u16string& id, const KeyCollection& keys) = 0;
    // The bulk reader; Status::NotSupported when the phone has none.
    virtual Status GetBulk(std::shared_ptr<PropertiesBulk>* out) = 0;
};

// Receives the results of a bulk request, on a thread of the back end. The
// back end does not act on the callback's answers.
class BulkCallback {
public:
    virtual ~BulkCallback() = default;
    virtual Status OnStart(const Kx::Guid& context) = 0;
    // A batch of value sets, each with kObjectId. The values of one object
    // may be split over several batches.
    virtual Status OnProgress(const Kx::Guid& context, const std::vector<Values>& batch) = 0;
    // The same, from a back end that has no further use for the batch: a
    // receiver may keep its sets without copying them.
    virtual Status OnProgressTaking(const Kx::Guid& context, std::vector<Values>&& batch)
    {
        return OnProgress(context, batch);
    }
    virtual Status OnEnd(const Kx::Guid& context, Status status) = 0;
};

// Reads the values of many objects in one request.
class PropertiesBulk {
public:
    virtual ~PropertiesBulk() = default;
    // Queues a request for the objects of a format (kFormatAll: any) below
    // parentId, down to depth levels (the parent itself is level 0 and is
    // reported too). keys: the keys to read (null: every value).
    virtual Status QueueGetValuesByObjectFormat(const Kx::Guid& format, const std::u16string& parentId, uint32_t depth,
                                                const KeyCollection* keys, std::shared_ptr<BulkCallback> callback,
                                                Kx::Guid* context) = 0;
    // Starts a queued request: the callback is called on another thread.
    virtual Status Start(const Kx::Guid& context) = 0;
    // Ends a request; a started one that had not ended gets its OnEnd with
    // Status::Cancelled. Returns once no callback of the request runs any more.
    virtual Status Cancel(const Kx::Guid& context) = 0;
};

enum class AccessMode { Read, Write, ReadWrite };

// Resources (data streams) of objects: the content, album art, icon ...
class Resources {
public:
    virtual ~Resources() = default;
    virtual Status GetSupportedResources(const std::u16string& id, KeyCollection* keys) = 0;
    // kResourceTotalSize, kResourceCanRead, kResourceCanWrite.
    virtual Status GetResourceAttributes(const std::u16string& id, const Kx::PropKey& key, Values* attributes) = 0;
    // *optimalBufferSize: in, the caller's wish (0: none); out, the chunk the
    // phone prefers.
    virtual Status GetStream(const std::u16string& id, const Kx::PropKey& key, AccessMode mode,
                             uint32_t* optimalBufferSize, std::unique_ptr<Stream>* out) = 0;
};

// One phone.
class Device {
public:
    virtual ~Device() = default;
    virtual Status Open(const std::u16string& devicePath, const ClientInfo& client) = 0;
    virtual Status Close() = 0;
    // Ends the calls of this device that wait on the phone now (see above).
    virtual Status Cancel() = 0;
    virtual Status GetContent(std::shared_ptr<Content>* out) = 0;

    // Vendor operations of the phone (MTP vendor extension): the supported
    // operation codes; an operation without data; one with data to read or
    // to write, moved by ReadVendorData/WriteVendorData and ended by
    // EndVendorTransfer. params: up to five operation parameters.
    virtual Status GetSupportedVendorOpcodes(std::vector<uint32_t>* opcodes) = 0;
    virtual Status ExecuteVendorCommand(uint16_t opcode, const std::vector<uint32_t>& params,
                                        VendorResponse* response) = 0;
    virtual Status BeginVendorRead(uint16_t opcode, const std::vector<uint32_t>& params, VendorTransfer* transfer) = 0;
    virtual Status BeginVendorWrite(uint16_t opcode, const std::vector<uint32_t>& params, uint64_t totalSize,
                                    VendorTransfer* transfer) = 0;
    // *got: 0 when the phone had nothing (more) to give.
    virtual Status ReadVendorData(const std::u16string& context, void* buffer, size_t size, size_t* got) = 0;
    // *written: bytes the phone took (may be fewer than size).
    virtual Status WriteVendorData(const std::u16string& context, const void* data, size_t size,
                                   size_t* written) = 0;
    virtual Status EndVendorTransfer(const std::u16string& context, VendorResponse* response) = 0;
};

// One service of a phone (its contacts, for instance): a content of its own
// below the service object.
class Service {
public:
    virtual ~Service() = default;
    virtual Status Open(const std::u16string& serviceId, const ClientInfo& client) = 0;
    virtual Status Close() = 0;
    virtual Status GetContent(std::shared_ptr<Content>* out) = 0;
    virtual Status GetServiceObjectId(std::u16string* id) = 0;
};

class ServiceManager {
public:
    virtual ~ServiceManager() = default;
    // The service ids of a phone for an interface class
    // (kServiceInterfaceClass lists them all).
    virtual Status GetDeviceServices(const std::u16string& devicePath, const Kx::Guid& interfaceClass,
                                     std::vector<std::u16string>* serviceIds) = 0;
};

enum class DeviceEvent { Arrival, Removal };

// Tells of phones coming and going.
class DeviceNotifier {
public:
    using Callback = std::function<void(DeviceEvent event, const std::u16string& devicePath)>;
    virtual ~DeviceNotifier() = default;
    // Starts watching; the callback runs on the notifier's own thread. Ok
    // when every back end watches; False when some could not start (the
    // others watch); a failure when none could.
    virtual Status Start(Callback callback) = 0;
    // Wakes and joins the thread: no callback runs after Stop returns. Must
    // not be called from the callback.
    virtual void Stop() = 0;
};

struct ManagerOptions {
    bool simulatedPhones = true; // the simulated back end, when configured
    bool realPhones = true;      // the libmtp back end
    // Folder of the simulated phones; empty: $KX_SIMULATED_PHONES, then the
    // setting "SimulatedPhones".
    std::string simulatedRoot;
    // Real phones are opened only when udev reports one of these
    // manufacturers (compared without regard to ASCII case); empty: any.
    std::vector<std::u16string> manufacturers;
};

class DeviceManager {
public:
    virtual ~DeviceManager() = default;
    virtual Status RefreshDeviceList() = 0;
    virtual Status GetDevices(std::vector<std::u16string>* devicePaths) = 0;
    // A device to Open; each Open picks the back end that lists the path.
    virtual std::shared_ptr<Device> CreateDevice() = 0;
    virtual std::shared_ptr<Service> CreateService() = 0;
    virtual Status GetServiceManager(std::shared_ptr<ServiceManager>* out) = 0;
    virtual std::unique_ptr<DeviceNotifier> CreateNotifier() = 0;
};

std::shared_ptr<DeviceManager> CreateDeviceManager(const ManagerOptions& options = {});

// The folder of the simulated phones as configured ($KX_SIMULATED_PHONES,
// then the setting "SimulatedPhones" of the user, then of the machine); an
// absolute path, or empty when none is configured.
std::string ConfiguredSimulatedPhonesFolder();

inline constexpr const char* kSimulatedPhonesEnv = "KX_SIMULATED_PHONES";
inline constexpr char16_t kSimulatedPhonesSetting[] = u"SimulatedPhones";

} // namespace Kx::Platform::pd
