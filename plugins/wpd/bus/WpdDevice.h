#pragma once
// WpdDevice: one connected phone as a device object (class 3) of the bus.
//
// Initialize opens the phone with the bus's client information and
// identifies it (KxWpdIdentify.h): its type (a phone, or a generic device),
// family (the format id), name and device properties. Refresh identifies it
// again; Uninitialize cancels a phone operation under way (giving it up to
// 10000 ms to end), closes the phone and lets go of the bus's device
// manager.
//
// The device is also its phone's gateway (IWpdManager, KxWpdManagerItf.h):
// the object operations are in WpdGateway.cpp, the creation of phone
// objects in WpdGatewayCreate.cpp. The id cache and the open phone are
// guarded, since the backup thread calls the gateway beside the engine's
// commands; a reverse index makes forgetting a phone id constant time.
//
// The device's own parts (WpdDeviceParts.cpp): the descriptions of its
// properties, the battery level read live, the friendly name written back to
// the phone, the icon kept as a resource, the device command, the service
// children and the device access with its lock. The vendor operations,
// their cancel and the opened services are in WpdGatewayVendor.cpp.
//
// Names: FindChildByName reads a folder's child list and every child's name
// from the phone once, and then answers from that list, which the gateway
// keeps in step with its own creates and deletes; a look-up costs the same
// in a folder of ten children and of ten thousand. A name found in the list
// counts only once the phone confirms it (one read of that child); when the
// phone disagrees, the list is read again. The list is read again as well
// when it is older than kFolderListLifetime, after the gateway renamed,
// moved or copied into that folder or was told to forget one of its
// children (ForgetObjectId, ForgetPersistentId), and after the phone is
// reopened. So a child added, removed or renamed by anyone else is seen by
// every look-up that begins kFolderListLifetime after the change (one that
// took away the name asked for is seen at once); a look-up was never atomic
// with the create that follows it, and the window only widens that race.

#include "CKxSignalWin.h"
#include "KxBusDeviceService.h"
#include "KxEngineAccess.h"
#include "KxPortableDevices.h"
#include "KxWpdIdentify.h"
#include "KxWpdIds.h"
#include "KxWpdManagerItf.h"
#include "KxWpdResult.h"
#include "WpdPhone.h"
#include "WpdWatchedPhone.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Kx::Wpd {

namespace pd = Kx::Platform::pd;

// The bus's way to its phones, shared with each device: the device manager
// and the client information every phone is opened with.
struct PhoneAccess {
    std::shared_ptr<pd::DeviceManager> manager;
    std::shared_ptr<const pd::ClientInfo> client;
    bool Ready() const { return manager && client; }
};

// How long Uninitialize waits for a cancelled phone operation to end.
inline constexpr uint32_t kOperationCancelWaitMs = 10000;

// How long a folder's child list read from the phone answers name look-ups
// before it is read again (see Names at the top).
inline constexpr auto kFolderListLifetime = std::chrono::milliseconds(1000);

// The largest icon kept (bytes).
inline constexpr uint64_t kLargestIcon = 1999999;

// One identity for the object's interfaces and the gateway. IWpdPhoneRuns is
// no interface of the identity: the phone's libraries find it by
// dynamic_cast.
class WpdDevice : public CKxObjectImplT<CKxDeviceObject, IWpdManager, IKxDeviceAccess>, public IWpdPhoneRuns {
public:
    WpdDevice();

    // IKxObject / IKxObjectInternal
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;
    // The battery level, read from the phone; EKX_NOT_SUPPORTED for any
    // other key; KX_OK with nothing in *out when the phone gives no level.
    Kx::Result GetPropertyDirect(Kx::PropKey key, IKxVariant** out) override;
    // Flags 2 on "Friendly name" also renames the phone.
    Kx::Result SetPropertyImpl(Kx::PropKey key, IKxVariant* value, uint32_t flags) override;
    // The device command (parameter 0: a 32-bit number) reaches the phone
    // as vendor operation 0x9703.
    Kx::Result HandleCommand(Kx::PropKey command, IKxParamList* params) override;

    // IWpdManager
    Kx::Result CreateDeviceObject(IKxString* parentId, IKxObject* source, IKxObject* newObject, Kx::Guid* outId,
                                  uint32_t flags, IKxStorageSession* session, IKxObject* container,
                                  bool skipLibraryCheck) override;
    Kx::Result UpdateObjectProperties(IKxObject* object, Kx::Guid* outId, IKxObject* parent) override;
    Kx::Result DeleteObject(IKxObject* object, bool recursive) override;
    Kx::Result CopyOrMoveObject(IKxObject* object, IKxObject* targetFolder, bool move, Kx::Guid* outId) override;
    Kx::Result FindChildByName(const char16_t* parentId, const char16_t* name, IKxString* outWpdId,
                               Kx::Guid* outId, IKxString* outPersistentId) override;
    Kx::Result GetContent(std::shared_ptr<pd::Content>* out) override;
    Kx::Result GetProperties(std::shared_ptr<pd::Properties>* out) override;
    Kx::Result GetResources(std::shared_ptr<pd::Resources>* out) override;
    Kx::Result GetObjectValues(const char16_t* wpdId, pd::Values* out, const pd::KeyCollection* keys) override;
    Kx::Result EnumObjects(const char16_t* parentId, std::unique_ptr<pd::ObjectEnumerator>* out) override;
    Kx::Result GetPropertiesBulk(std::shared_ptr<pd::PropertiesBulk>* out) override;
    Kx::Result GetObjectId(IKxObject* object, CKxString* out) override;
    Kx::Result CacheObjectId(const char16_t* persistentId, const char16_t* wpdId) override;
    Kx::Result ForgetObjectId(const char16_t* wpdId) override;
    Kx::Result ForgetPersistentId(const char16_t* persistentId) override;
    Kx::Result SetDrmCredentials(IKxData* certificate, IKxData* privateKey) override;
    Kx::Result CheckDrmCredentials() override;
    Kx::Result GetDeviceFamily(Kx::Guid* out) override;
    Kx::Result Reserved() override { return Kx::KX_OK; }
    void BeginTransfer() override { ++m_transfers; }
    void EndTransfer() override { --m_transfers; }
    Kx::Result IsVendorOperationSupported(Kx::PropKey command) override;
    Kx::Result VendorOperationRead(IKxResStream* sink) override;
    Kx::Result VendorOperationWrite(IKxResStream* source, uint32_t totalSize) override;
    Kx::Result Cancel() override;
    Kx::Result CancelCallsInFlight() override;
    Kx::Result GetService(Kx::Guid key, std::shared_ptr<pd::Service>* out) override;
    Kx::Result GetServiceObjectId(Kx::Guid key, std::u16string* out) override;
    Kx::Result GetServiceContent(Kx::Guid key, std::shared_ptr<pd::Content>* out) override;
    Kx::Result GetServiceProperties(Kx::Guid key, std::shared_ptr<pd::Properties>* out) override;
    Kx::Result GetServiceObjectValues(Kx::Guid key, const char16_t* wpdId, pd::Values* out,
                                      const pd::KeyCollection* keys) override;
    Kx::Result CreateServiceObject(Kx::Guid key, IKxString* parentId, IKxObject* source, IKxObject* newObject,
                                   IKxString* outId) override;
    Kx::Result UpdateServiceObject(Kx::Guid key, IKxObject* object, IKxObject* parent) override;
    Kx::Result DeleteServiceObject(Kx::Guid key, IKxObject* object, bool recursive) override;

    // IKxDeviceAccess. The service slots answer EKX_NOT_SUPPORTED (the
    // phone's services are children of the device). The lock: one thread
    // holds the device; IsLocked is true for every other thread; the plain
    // Lock and Unlock are the calling thread's.
    Kx::Result GetServiceInterface(Kx::Guid format, Kx::Guid unused, IKxUnknown** out) override;
    Kx::Result GetService(Kx::Guid type, Kx::Guid format, IKxObject** out) override;
    Kx::Result GetServiceObject(void** out) override;
    Kx::Result GetXCodingProfiles(IKxDeviceXCodingProfiles** out) override;
    Kx::Result Lock() override;
    bool IsLocked() override;
    Kx::Result Unlock() override;
    // IWpdPhoneRuns: the device lock with its mode (1 backup, 2 restore;
    // kept for the holder) and flags (none defined); *handle identifies the
    // holder for Unlock. EKX_DEVICE_LOCKED while anybody holds it (the
    // holder too: it does not nest); Unlock of another handle:
    // EKX_INVALID_PARAMETER.
    Kx::Result Lock(uint32_t mode, uint32_t flags, uint32_t* handle) override;
    Kx::Result Unlock(uint32_t handle) override;
    uint32_t LockOwner() const { return m_lockOwner.load(); }
    uint32_t LockMode() const { return m_lockMode.load(); }

    // Set by the bus before Initialize.
    void SetPhoneAccess(PhoneAccess access);
    void SetDevicePath(std::u16string path);
    // The model table identification searches (the plug-in's own when unset;
    // not owned).
    void SetModelTable(const PhoneModelTable* models);
    const std::u16string& DevicePath() const { return m_path; }

    // IKxObject
    Kx::Result Initialize() override;
    // Reads the identification again. A phone whose connection died while
    // it stayed on the bus is closed, its children are let go, and it is
    // opened afresh (its ids stay: they come from its path and its objects'
    // persistent ids) and its storages made again; only a phone that cannot
    // be opened again fails the refresh (EKX_CONNECTION_LOST, or the open's
    // answer), and the next refresh tries again.
    Kx::Result Refresh(uint32_t flags) override;
    // Lists the device's children and the storages of its file system from
    // the phone, so that they are served (and the objects a client knows in
    // them found again) before any client walks down to them.
    Kx::Result LoadServedObjects();
    Kx::Result Uninitialize() override;

    // The device's own children come with its services.
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;

    // A phone operation that Uninitialize may cancel (a backup or restore
    // run): Begin marks it running, End marks it finished and wakes an
    // Uninitialize that waits for it. OperationResult is KX_OK, or
    // EKX_CONNECTION_LOST once Uninitialize has cancelled the operation.
    void BeginCancellableOperation();
    void EndCancellableOperation();
    Kx::Result OperationResult() const { return m_operationResult.load(); }
    // How long Uninitialize waits for a cancelled operation to end
    // (kOperationCancelWaitMs unless a test shortens it).
    void SetOperationCancelWaitMs(uint32_t ms) { m_operationCancelWaitMs.store(ms); }

    // A run of vendor operations (a backup or restore) opens a cancel scope
    // before its first look at its own cancel flag and closes it after its
    // last operation. Inside the scope a Cancel that finds no operation
    // running is kept (and answers KX_OK): the next vendor operation then
    // ends as cancelled when it starts, before the phone is asked for
    // anything. Closing the scope drops a kept cancel; outside a scope
    // Cancel with nothing running answers EKX_SESSION_NOT_FOUND as ever.
    void OpenVendorCancelScope() override;
    void CloseVendorCancelScope() override;

protected:
    ~WpdDevice() override;

private:
    // Vendor operations: Begin marks one running (false when one runs
    // already); End gives the operation's answer, or the status Cancel or
    // Uninitialize left; Stopped is true once that status is a failure.
    bool BeginVendorOperation();
    Kx::Result EndVendorOperation(Kx::Result result);
    bool VendorStopped() const;
    Kx::Result SendDeviceCommand();
    // The opened services (under m_lock): ServiceOf throws EKX_NOT_FOUND.
    std::shared_ptr<pd::Service> ServiceOf(const Kx::Guid& key);
    // The phone id of a service object (through the service's content).
    std::u16string ServiceObjectIdOf(pd::Content& content, IKxObject* object);
    void PutService(const Kx::Guid& key, std::shared_ptr<pd::Service> service);
    void CloseServices();
    // The icon: stored once, from the phone.
    void StoreIcon();
    Kx::Result ReadIcon(std::string* bytes);
    // Children.
    Kx::Result AddServiceChild(IKxStorageSession* session, IKxObject* child, const Guid& id);
    void LoadBackupChild(IKxStorageSession* session, const Guid& ownId);
    void LoadPhoneServices(IKxStorageSession* session, const Guid& ownId);

    std::shared_ptr<pd::Device> OpenDevice() const;
    // Closes the phone (the open device, when there is one, is returned).
    std::shared_ptr<pd::Device> CloseDevice();
    // Cancels a running cancellable operation and waits for it to end:
    // 0 when none ran or it ended, else the wait's failure (it may still
    // be on the phone).
    Kx::WaitResult StopCancellableOperation();
    // Lets go of the device's children, all or none: the first failure is
    // the answer, and then every child stays.
    Kx::Result DropChildren();
    // Whether a call of the open connection met the phone gone.
    bool ConnectionMetGone() const;
    // Opens the phone afresh unless its connection works (see Refresh).
    Kx::Result Reconnect();
    // Answers r; a phone that answered gone (or is closed) is closed, so that
    // no call waits on its dead session and the next refresh opens it afresh.
    Kx::Result ClosedWhenGone(Kx::Result r);
    // Opens the phone with the client information (and the credentials
    // when they were set).
    Kx::Result OpenPhone(std::shared_ptr<pd::Device>* out);
    // The open phone's content; throws EKX_NOT_INITIALIZED while closed.
    std::shared_ptr<pd::Content> OpenContent();
    std::u16string CachedId(const std::u16string& persistentId);
    void Cache(std::u16string_view persistentId, std::u16string_view wpdId);
    // gone: the object left its folder (deleted or moved away).
    void ForgetWpdId(const std::u16string& wpdId, bool gone = false);
    void ClearCache();
    // The names FindChildByName keeps (see the top).
    struct ChildName {
        bool hasName = false;
        std::u16string name;
        std::u16string persistent;
    };
    // The first child of `ids` (the phone's list of the parent's children,
    // in its order, read at `listedAt`) named `wanted` without regard to
    // case; false when none. Reads the names it does not keep of every
    // child, so that the folder's list answers the next look-ups.
    bool FindNamedChild(pd::Properties& properties, const std::u16string& parent,
                        const std::vector<std::u16string>& ids, const std::u16string& wanted, size_t* at,
                        ChildName* found, std::chrono::steady_clock::time_point listedAt,
                        uint64_t listedGeneration);
    // The look-up in a folder's kept list: Answered with *found set (or not)
    // when the list is fresh and the phone confirms it; Stale otherwise.
    enum class ListAnswer { Found, Free, Stale };
    ListAnswer FindInKeptList(pd::Properties& properties, const std::u16string& parent, const std::u16string& wanted,
                              std::u16string* id, ChildName* found);
    // Forgets a child's name. gone: the child left its folder, whose list
    // stays true; otherwise the folder's list is read again next time.
    void ForgetName(const std::u16string& wpdId, bool gone = false);
    // The gateway made a child in `parent` with the name the phone gave it:
    // the child joins the folder's kept list.
    void NoteNewChild(const std::u16string& parent, const std::u16string& wpdId, const ChildName& name);
    // The folder's list is read again next time (it holds a child the
    // gateway does not know the name of).
    void ForgetList(const std::u16string& parent);
    // Under m_namesLock: a kept name in and out of its folder's name index.
    void KeepNameLocked(const std::u16string& parent, const std::u16string& wpdId, ChildName name);
    void DropNameLocked(const std::u16string& parent, const std::u16string& wpdId);
    static std::u16string FoldedName(const std::u16string& name);
    void WipeCredentials();
    // Steps of CreateDeviceObject (WpdGatewayCreate.cpp).
    struct Creation;
    Kx::Result CreateChecked(Creation& c);
    Kx::Result CreateFile(Creation& c);
    Kx::Result SendContent(Creation& c, IKxResStream* source, uint64_t size, std::unique_ptr<pd::Stream> stream,
                           uint32_t optimal);
    Kx::Result TakeNewObject(Creation& c, const std::u16string& newId);
    PhoneAccess Access() const;
    Kx::Result ReadIdentification(pd::Values* out);
    Kx::Result Apply(const DeviceIdentity& identity);

    std::u16string m_path;
    const PhoneModelTable* m_models;
    std::mutex m_reconnectLock; // one reopening at a time
    mutable std::mutex m_lock; // the six below
    PhoneAccess m_access;
    std::shared_ptr<pd::Device> m_device; // null while closed
    std::shared_ptr<PhoneConnectionWatch> m_watch; // of m_device
    pd::KeyCollection m_identificationKeys;
    pd::KeyCollection m_powerKeys;
    std::map<Guid, std::shared_ptr<pd::Service>> m_services; // by service key

    // The id cache: persistent id -> phone id, and the reverse index.
    std::mutex m_cacheLock;
    // Looked up by the text a caller holds: a listing that meets pairs it
    // cached before copies no text.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::u16string_view text) const noexcept { return std::hash<std::u16string_view>{}(text); }
    };
    std::unordered_map<std::u16string, std::u16string, TextHash, std::equal_to<>> m_ids;
    std::unordered_map<std::u16string, std::set<std::u16string>> m_byWpdId;

    // The kept names: parent phone id -> child phone id -> name, and each
    // child's parent. The generation grows with every forgetting, so that a
    // name read before it is not kept after it.
    std::mutex m_namesLock;
    std::unordered_map<std::u16string, std::unordered_map<std::u16string, ChildName>> m_names;
    std::unordered_map<std::u16string, std::u16string> m_nameParent;
    uint64_t m_namesGeneration = 0;
    // A folder whose whole child list is kept: its children by folded name,
    // and when the list was read from the phone.
    struct FolderList {
        std::chrono::steady_clock::time_point listedAt;
        std::unordered_map<std::u16string, std::vector<std::u16string>> byName;
    };
    std::unordered_map<std::u16string, FolderList> m_lists; // by parent phone id

    std::atomic<bool> m_credentialsSet{false};
    std::vector<uint8_t> m_drmCertificate; // under m_lock; wiped when replaced or closed
    std::vector<uint8_t> m_drmPrivateKey;
    std::atomic<int> m_transfers{0};

    std::mutex m_lockMutex; // serialises Lock and Unlock
    std::atomic<uint32_t> m_lockOwner{0};
    std::atomic<uint32_t> m_lockMode{0};

    // The running vendor (or other cancellable) operation: the busy flag,
    // the completion event and the vendor status.
    std::atomic<bool> m_operationRunning{false};
    CKxSignalWin m_operationFinished;
    std::atomic<Kx::Result> m_operationResult{Kx::KX_OK};
    std::atomic<uint32_t> m_operationCancelWaitMs{kOperationCancelWaitMs};
    // The cancel scope: a vendor operation's start and Cancel decide under
    // this lock whether a cancel is kept or goes to the running operation.
    std::mutex m_vendorCancelLock;
    bool m_cancelScope = false;
    bool m_cancelKept = false;
};

} // namespace Kx::Wpd
