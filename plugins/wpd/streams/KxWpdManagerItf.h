#pragma once
// IWpdManager: the one way the phone plug-in's objects reach their phone.
// The device object implements it; every object below the device finds it
// through its interface map. It hands out the phone's content, property,
// resource and bulk interfaces, creates, updates, deletes, copies and moves
// phone objects, and keeps the cache that turns a framework object (by its
// "Persistent ID" property) into the phone's object id.
//
// Every operation answers a Kx::Result; phone statuses reach callers mapped
// by MapWpdError. While the phone is not open the object operations answer
// EKX_NOT_INITIALIZED and the vendor operations EKX_DEVICE_NOT_FOUND.
//
// The phone's backup data moves through its vendor operations, one at a
// time (a second answers EKX_BUSY); Cancel, on any thread, stops the running
// one. The phone's opened services (its contacts) hold objects of their
// own, which the service operations create, update and delete.

#include "KxObjectItf.h"
#include "KxPortableDevices.h"
#include "KxString.h"
#include "KxWpdResult.h"

#include <memory>

class IKxData;
class IKxResStream;
class IKxStorageSession;

namespace Kx::Wpd {

// A failed phone call throws its mapped result, which the method's
// boundary answers.
inline void CheckWpd(Kx::Platform::pd::Status status)
{
    Kx::Platform::pd::IgnoreStatus(ThrowIfWpdFailed(status)); // a success needs nothing more
}

// Flags of CreateDeviceObject.
inline constexpr uint32_t kCreateReplace = 0x1;       // replace a file of the same name
inline constexpr uint32_t kCreateNumberedName = 0x2;  // give a taken file name a number
inline constexpr uint32_t kCreateConvert = 0x400;     // convert the content for the device
// The media library given as the container looked for an equal item just
// before and found none: it is not looked for again.
inline constexpr uint32_t kCreateLibraryChecked = 0x40000000;

// Content below this size is staged in memory, from it on in a private
// temporary file.
inline constexpr uint64_t kMemoryStagingLimit = 5000000;
// The largest content a phone object may have.
inline constexpr uint64_t kLargestContent = 4000000000ull;

// Framework keys the gateway reads and writes.
inline constexpr PropKey kKxPersistentIdKey{Guid::FromString("{6C37487F-F09A-6A08-BCC8-521112CC4381}"), 1936};
inline constexpr PropKey kKxFilePathKey{Guid::FromString("{8444454E-3B9E-E047-BFEE-30EDDF9FD214}"), 32};
inline constexpr PropKey kKxFileSizeKey{Guid::FromString("{8444454E-3B9E-E047-BFEE-30EDDF9FD214}"), 48};
inline constexpr PropKey kKxFolderPathKey{Guid::FromString("{16CDDD7C-BB39-CE4A-B974-4B3EB2F741B6}"), 32};
inline constexpr PropKey kKxMediaTitleKey{Guid::FromString("{CE7A4115-640B-C149-A055-4BF3D069C9ED}"), 128};

// Framework types the gateway tells apart.
inline constexpr Guid kKxTypeAudio = Guid::FromString("{3763c459-b1fd-4844-ab9d-d54d34eca627}");
inline constexpr Guid kKxTypeVideo = Guid::FromString("{43c31a91-51c9-1f42-aa9e-6bbad1ca3b15}");
inline constexpr Guid kKxTypeImage = Guid::FromString("{03272b92-6215-5d4c-9319-e5e1be80ce91}");

// The content resource of an item.
inline constexpr Guid kKxResourceContent = Guid::FromString("{07CE65F7-EA20-8B42-8E73-0BB4668707AF}");
// The icon resource: a device's icon, a file's phone icon.
inline constexpr Guid kKxResourceIcon = Guid::FromString("{3F57ECCC-76D3-AB44-A495-2319E964D3FB}");

// The commands that name the phone's vendor operations: the backup
// storage's create-backup and restore commands, and the device command.
inline constexpr Guid kKxBackupCommandSet = Guid::FromString("{4EFF71CC-3B3A-D041-8632-819C31B2696C}");
inline constexpr PropKey kKxBackupCreateCommand{kKxBackupCommandSet, 16};
inline constexpr PropKey kKxBackupRestoreCommand{kKxBackupCommandSet, 32};
inline constexpr PropKey kKxBackupCancelCommand{kKxBackupCommandSet, 48};
inline constexpr PropKey kKxDeviceCommand{Guid::FromString("{F5365F95-DE02-C24E-935A-941358372402}"), 48};

// MTP vendor operations and the phone's "OK" response.
inline constexpr uint16_t kVendorOpBackupRead = 0x9701;
inline constexpr uint16_t kVendorOpBackupWrite = 0x9702;
inline constexpr uint16_t kVendorOpDeviceCommand = 0x9703;
inline constexpr uint16_t kMtpResponseOk = 0x2001;

// The largest chunk of a vendor transfer, and the chunk of a read whose
// phone names neither a total nor a preferred size.
inline constexpr uint32_t kVendorChunkMax = 65536;
inline constexpr uint32_t kVendorChunkDefault = 65000;
// How long Cancel waits for the cancelled vendor operation to end.
inline constexpr uint32_t kVendorCancelWaitMs = 30000;
// Passes in a row in which a phone takes no byte of a vendor write before
// the write gives up.
inline constexpr uint32_t kVendorStallPasses = 64;
// The most a vendor read of unknown size keeps reading.
inline constexpr uint64_t kVendorReadCap = 4000000000ull;

// The service key of the phone's contacts service.
inline constexpr Guid kServiceContacts = Guid::FromString("{DD04D5FC-9D6E-4F76-9DCF-ECA6339B7389}");

} // namespace Kx::Wpd

class IWpdManager : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IWpdManager)

    // Creates the phone object for `source` below the phone folder
    // `parentId` (flags above). `newObject` (may be null) receives a copy of
    // the source's values and the results (else the source does). Answers
    // EKX_ALREADY_EXIST when the name is taken and neither replaced nor
    // numbered.
    virtual Kx::Result CreateDeviceObject(IKxString* parentId, IKxObject* source, IKxObject* newObject,
                                          Kx::Guid* outId, uint32_t flags, IKxStorageSession* session,
                                          IKxObject* container, bool skipLibraryCheck) = 0;
    virtual Kx::Result UpdateObjectProperties(IKxObject* object, Kx::Guid* outId, IKxObject* parent) = 0;
    // Tried once more after 100 ms when the phone refuses.
    virtual Kx::Result DeleteObject(IKxObject* object, bool recursive) = 0;
    // Files only (a folder: EKX_NOT_SUPPORTED).
    virtual Kx::Result CopyOrMoveObject(IKxObject* object, IKxObject* targetFolder, bool move, Kx::Guid* outId) = 0;
    // KX_OK when no child of the parent has the name (compared without
    // regard to case); EKX_ALREADY_EXIST with the outs (each may be null)
    // set when one has.
    virtual Kx::Result FindChildByName(const char16_t* parentId, const char16_t* name, IKxString* outWpdId,
                                       Kx::Guid* outId, IKxString* outPersistentId) = 0;
    virtual Kx::Result GetContent(std::shared_ptr<Kx::Platform::pd::Content>* out) = 0;
    virtual Kx::Result GetProperties(std::shared_ptr<Kx::Platform::pd::Properties>* out) = 0;
    virtual Kx::Result GetResources(std::shared_ptr<Kx::Platform::pd::Resources>* out) = 0;
    // keys null: every value.
    virtual Kx::Result GetObjectValues(const char16_t* wpdId, Kx::Platform::pd::Values* out,
                                       const Kx::Platform::pd::KeyCollection* keys) = 0;
    virtual Kx::Result EnumObjects(const char16_t* parentId,
                                   std::unique_ptr<Kx::Platform::pd::ObjectEnumerator>* out) = 0;
    virtual Kx::Result GetPropertiesBulk(std::shared_ptr<Kx::Platform::pd::PropertiesBulk>* out) = 0;
    // EKX_NOT_AVAILABLE when the phone does not know the object.
    virtual Kx::Result GetObjectId(IKxObject* object, CKxString* out) = 0;
    virtual Kx::Result CacheObjectId(const char16_t* persistentId, const char16_t* wpdId) = 0;
    virtual Kx::Result ForgetObjectId(const char16_t* wpdId) = 0;
    virtual Kx::Result ForgetPersistentId(const char16_t* persistentId) = 0;
    // Reopens the phone with the credentials; EKX_BUSY while a transfer runs.
    virtual Kx::Result SetDrmCredentials(IKxData* certificate, IKxData* privateKey) = 0;
    virtual Kx::Result CheckDrmCredentials() = 0;
    virtual Kx::Result GetDeviceFamily(Kx::Guid* out) = 0;
    virtual Kx::Result Reserved() = 0;

    // A content transfer to or from the phone begins or ends (the phone is
    // not reopened while one runs).
    virtual void BeginTransfer() = 0;
    virtual void EndTransfer() = 0;

    // ---- vendor operations ----
    // KX_OK when the phone lists the operation the command names;
    // EKX_NOT_SUPPORTED_DEVICE when it does not (or cannot say);
    // EKX_INVALID_PARAMETER for a command that names none.
    virtual Kx::Result IsVendorOperationSupported(Kx::PropKey command) = 0;
    // Reads the phone's backup data into the sink (null: read and drop).
    // The read ends at the total the phone announced (fewer bytes is a
    // failure), or, when it announced none, at its empty chunk or at
    // kVendorReadCap (a failure). A sink that takes fewer bytes than given
    // fails the read.
    virtual Kx::Result VendorOperationRead(IKxResStream* sink) = 0;
    // Writes the source's bytes to the phone; totalSize (0: not announced)
    // must match what the source holds.
    virtual Kx::Result VendorOperationWrite(IKxResStream* source, uint32_t totalSize) = 0;
    // Cancels the running vendor operation (on any thread) and waits up to
    // kVendorCancelWaitMs for it to end: KX_OK, EKX_FAILED_TIMEOUT (the
    // operation then answers that too), EKX_SESSION_NOT_FOUND when none runs.
    virtual Kx::Result Cancel() = 0;
    // Ends every call of the phone that waits on it now (a content write or
    // commit that hangs) with EKX_CANCELLED, on any thread; calls made
    // afterwards run as usual. A gateway that cannot answers
    // EKX_NOT_IMPLEMENTED.
    virtual Kx::Result CancelCallsInFlight() { return Kx::EKX_NOT_IMPLEMENTED; }

    // ---- services (EKX_NOT_FOUND for a key the device has not opened) ----
    virtual Kx::Result GetService(Kx::Guid key, std::shared_ptr<Kx::Platform::pd::Service>* out) = 0;
    virtual Kx::Result GetServiceObjectId(Kx::Guid key, std::u16string* out) = 0;
    virtual Kx::Result GetServiceContent(Kx::Guid key, std::shared_ptr<Kx::Platform::pd::Content>* out) = 0;
    virtual Kx::Result GetServiceProperties(Kx::Guid key, std::shared_ptr<Kx::Platform::pd::Properties>* out) = 0;
    virtual Kx::Result GetServiceObjectValues(Kx::Guid key, const char16_t* wpdId, Kx::Platform::pd::Values* out,
                                              const Kx::Platform::pd::KeyCollection* keys) = 0;
    // Copies the source's values onto newObject and creates it below the
    // service object parentId; newObject gets its phone identity.
    virtual Kx::Result CreateServiceObject(Kx::Guid key, IKxString* parentId, IKxObject* source,
                                           IKxObject* newObject, IKxString* outId) = 0;
    virtual Kx::Result UpdateServiceObject(Kx::Guid key, IKxObject* object, IKxObject* parent) = 0;
    virtual Kx::Result DeleteServiceObject(Kx::Guid key, IKxObject* object, bool recursive) = 0;
};
