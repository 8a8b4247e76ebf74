// Real phones through libmtp (see KxMtpBackend.h).

#include "KxMtpBackend.h"

#include "KxFolders.h"
#include "KxMtpIds.h"
#include "KxPdBackend.h"
#include "KxPdUtil.h"
#include "KxString.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libmtp.h>
#include <map>
#include <mutex>
#include <unistd.h>

namespace Kx::Platform::pd {

namespace {

// Upper bound for one partial read, 1 << 20 = 1048576 bytes. GetStream also reports it as the best
// buffer size, so a caller that follows the hint gets one phone request per Read.
constexpr uint32_t kPartialReadBytes = 1u << 20;

// LIBMTP_Init has to run before other libmtp calls and once per process. The once_flag makes
// concurrent Opens of different devices wait for the first one to finish it.
void InitLibmtp()
{
    static std::once_flag once;
    std::call_once(once, [] { LIBMTP_Init(); });
}

// Reads up to 8 lower-case hex digits, four bits each: "1a" gives 1, then 1 << 4 | 10 = 26. Eight
// digits fill the 32 bits exactly, so the length check also rules out overflow. Upper-case digits
// are refused, and *out is written only on success.
bool ParseHex(std::u16string_view text, uint32_t* out)
{
    if (text.empty() || text.size() > 8)
        return false;
    uint32_t v = 0;
    for (char16_t c : text) {
        int d = (c >= u'0' && c <= u'9') ? c - u'0' : (c >= u'a' && c <= u'f') ? c - u'a' + 10 : -1;
        if (d < 0)
            return false;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    *out = v;
    return true;
}

// What an object id names: the phone itself, one of its storages, a file or folder on it, or
// nothing this backend understands.
enum class Kind { Device, Storage, Object, None };

// Ids carry their kind in the first character: u"s10001" is storage 0x10001 and u"o1f" is object
// 31. For Device and None *number is left as it was, so callers start it at 0 and use it only for
// the other two kinds.
Kind KindOf(const std::u16string& id, uint32_t* number)
{
    if (id == kDeviceObjectId)
        return Kind::Device;
    if (id.size() > 1 && id[0] == u's' && ParseHex(std::u16string_view(id).substr(1), number))
        return Kind::Storage;
    if (id.size() > 1 && id[0] == u'o' && ParseHex(std::u16string_view(id).substr(1), number))
        return Kind::Object;
    return Kind::None;
}

std::u16string Text(const char* utf8) { return utf8 ? Kx::FromUtf8String(utf8) : std::u16string(); }

// Takes a string libmtp allocated.
std::u16string TakeText(char* utf8)
{
    // The copy has to be made before the free. A null pointer passes through both steps and gives
    // an empty string.
    std::u16string out = Text(utf8);
    std::free(utf8);
    return out;
}

// Maps libmtp's file type to the format GUID shown to clients. MP4 and M4A share one code. A type
// without a case, such as LIBMTP_FILETYPE_DOC, comes out as unspecified even though ContentTypeOf
// calls it a document.
Kx::Guid FormatOf(LIBMTP_filetype_t t)
{
    switch (t) {
    case LIBMTP_FILETYPE_FOLDER: return kFormatPropertiesOnly;
    case LIBMTP_FILETYPE_WAV: return kFormatWave;
    case LIBMTP_FILETYPE_MP3: return kFormatMp3;
    case LIBMTP_FILETYPE_WMA: return MtpFormat(0xB901);
    case LIBMTP_FILETYPE_OGG: return MtpFormat(0xB902);
    case LIBMTP_FILETYPE_AAC: return MtpFormat(0xB903);
    case LIBMTP_FILETYPE_FLAC: return MtpFormat(0xB906);
    case LIBMTP_FILETYPE_MP4:
    case LIBMTP_FILETYPE_M4A: return MtpFormat(0xB982);
    case LIBMTP_FILETYPE_AVI: return MtpFormat(0x300A);
    case LIBMTP_FILETYPE_MPEG: return MtpFormat(0x300B);
    case LIBMTP_FILETYPE_ASF: return MtpFormat(0x300C);
    case LIBMTP_FILETYPE_WMV: return MtpFormat(0xB981);
    case LIBMTP_FILETYPE_JPEG: return kFormatExif;
    case LIBMTP_FILETYPE_JFIF: return MtpFormat(0x3808);
    case LIBMTP_FILETYPE_BMP: return MtpFormat(0x3804);
    case LIBMTP_FILETYPE_GIF: return MtpFormat(0x3807);
    case LIBMTP_FILETYPE_PNG: return kFormatPng;
    case LIBMTP_FILETYPE_TIFF: return MtpFormat(0x380D);
    case LIBMTP_FILETYPE_TEXT: return kFormatText;
    case LIBMTP_FILETYPE_HTML: return MtpFormat(0x3005);
    case LIBMTP_FILETYPE_PLAYLIST: return kFormatPla;
    default: return kFormatUnspecified;
    }
}

// Groups file types into broad content classes. The order of the tests matters: a type that both
// the audio and the audio-video macro accept counts as audio. What no test claims is a generic
// file.
Kx::Guid ContentTypeOf(LIBMTP_filetype_t t)
{
    if (t == LIBMTP_FILETYPE_FOLDER)
        return kContentTypeFolder;
    if (LIBMTP_FILETYPE_IS_AUDIO(t))
        return kContentTypeAudio;
    if (LIBMTP_FILETYPE_IS_VIDEO(t) || LIBMTP_FILETYPE_IS_AUDIOVIDEO(t))
        return kContentTypeVideo;
    if (LIBMTP_FILETYPE_IS_IMAGE(t))
        return kContentTypeImage;
    if (t == LIBMTP_FILETYPE_PLAYLIST)
        return kContentTypePlaylist;
    if (t == LIBMTP_FILETYPE_TEXT || t == LIBMTP_FILETYPE_HTML || t == LIBMTP_FILETYPE_DOC ||
        t == LIBMTP_FILETYPE_XML || t == LIBMTP_FILETYPE_XLS || t == LIBMTP_FILETYPE_PPT)
        return kContentTypeDocument;
    return kContentTypeGenericFile;
}

StorageType StorageTypeOf(uint16_t mtpType)
{
    // The phone's storage types are numbered as ours.
    return mtpType <= 4 ? static_cast<StorageType>(mtpType) : StorageType::Undefined;
}

// What the session remembers about one object, copied out of a LIBMTP_file_t so that the libmtp
// structure can be freed at once. A parent of 0 means the object lies in the root of its storage.
struct FileInfo {
    uint32_t storage = 0;
    uint32_t parent = 0;
    std::u16string name;
    uint64_t size = 0;
    int64_t modified = 0;
    LIBMTP_filetype_t type = LIBMTP_FILETYPE_UNKNOWN;
};

// The phone's own volume identifier is preferred. When it is null or empty the id is made from the
// storage number, with the "mtp-" prefix in front.
std::u16string StoragePersistentId(const LIBMTP_devicestorage_t* s)
{
    return s->VolumeIdentifier && *s->VolumeIdentifier ? Text(s->VolumeIdentifier) : u"mtp-" + HexId(0, s->id);
}

// One open phone, shared by everything obtained from it. Every libmtp call
// holds the lock: a device handle is not for two threads at once. It is the
// id rule's source of facts (KxMtpIds.h), lock held.
class MtpSession final : public MtpObjectSource {
public:
    // Runs when the last stream, content or device object lets go of the session. After an
    // explicit Close the device pointer is already null and nothing is released twice.
    ~MtpSession() override { Close(); }

    // Not recursive. Methods that say the lock is held, and the MtpObjectSource overrides that the
    // id rule calls back, must not take it again or the thread would block on itself. Close takes
    // it itself.
    std::mutex lock;
    LIBMTP_mtpdevice_t* device = nullptr;
    std::map<uint32_t, FileInfo> files; // what listings and look-ups have told
    // Raised by Device::Cancel and Device::Close without taking the lock, because the transfer to
    // be stopped is holding it. Hence an atomic counter.
    std::atomic<uint64_t> cancels{0};
    std::map<uint32_t, std::u16string> storageKeys; // storage -> its persistent id
    std::map<LIBMTP_filetype_t, bool> uidKinds;     // whether the phone gives 0xDC41 for a format
    // Gets this session as its source of facts, so a call such as ids.IdOf can come back into
    // Look, Children or Storages and talk to the phone. Make such calls only with the lock held.
    MtpIdRule ids{this, MtpIdRule::NewNonce()};

    void Close()
    {
        // Waits for the libmtp call in progress, so the handle is not released under a running
        // transfer. Streams and content objects may outlive this; they find device null under the
        // same lock and answer DeviceNotOpen.
        std::lock_guard<std::mutex> g(lock);
        if (device)
            LIBMTP_Release_Device(device);
        device = nullptr;
        files.clear();
    }

    // The status of libmtp's last failure (and a clean error stack).
    Status Failure()
    {
        // Only the first entry of the error stack decides the status. An empty stack or an
        // unlisted error number gives Status::Other.
        Status s = Status::Other;
        if (LIBMTP_error_t* e = LIBMTP_Get_Errorstack(device)) {
            switch (e->errornumber) {
            case LIBMTP_ERROR_NO_DEVICE_ATTACHED:
            case LIBMTP_ERROR_USB_LAYER: s = Status::DeviceGone; break;
            case LIBMTP_ERROR_STORAGE_FULL: s = Status::DiskFull; break;
            case LIBMTP_ERROR_CANCELLED: s = Status::Cancelled; break;
            case LIBMTP_ERROR_MEMORY_ALLOCATION: s = Status::NoResources; break;
            case LIBMTP_ERROR_CONNECTING: s = Status::Busy; break;
            default: break;
            }
        }
        // Errors pile up in libmtp until cleared. Children tells an empty folder from a failed
        // listing by whether the stack is empty, so an entry left behind here would later turn an
        // empty folder into an error.
        LIBMTP_Clear_Errorstack(device);
        return s;
    }

    void Remember(const LIBMTP_file_t* f)
    {
        // Creates the entry or overwrites the old one, so a fresh listing or look-up replaces what
        // was known. The caller still owns f and has to destroy it.
        FileInfo& info = files[f->item_id];
        info.storage = f->storage_id;
        info.parent = f->parent_id;
        info.name = Text(f->filename);
        info.size = f->filesize;
        info.modified = static_cast<int64_t>(f->modificationdate);
        info.type = f->filetype;
    }

    // Lock held. The file's facts, asking the phone when not known.
    Status Look(uint32_t handle, FileInfo* out)
    {
        // A remembered entry is returned without asking the phone. Code that changes an object
        // must therefore erase or refresh its entry, as renaming, moving and deleting do, or the
        // old facts would keep being served.
        if (auto it = files.find(handle); it != files.end()) {
            *out = it->second;
            return Status::Ok;
        }
        LIBMTP_file_t* f = LIBMTP_Get_Filemetadata(device, handle);
        if (f == nullptr) {
            // Every failed look-up is reported as NotFound, whatever libmtp recorded, and the
            // stack is cleared for the sake of later calls.
            LIBMTP_Clear_Errorstack(device);
            return Status::NotFound;
        }
        Remember(f);
        LIBMTP_destroy_file_t(f);
        *out = files[handle];
        return Status::Ok;
    }

    // Lock held. The handles of the children of (storage, parent; 0 is the
    // storage's root), remembered on the way.
    Status Children(uint32_t storage, uint32_t parent, std::vector<uint32_t>* handles) override
    {
        handles->clear();
        if (device == nullptr)
            return Status::DeviceNotOpen;
        // The storage root has its own constant in libmtp, so our parent 0 has to be translated.
        // For example (storage, 0) lists the root and (storage, 31) lists folder 31.
        LIBMTP_file_t* list =
            LIBMTP_Get_Files_And_Folders(device, storage, parent == 0 ? LIBMTP_FILES_AND_FOLDERS_ROOT : parent);
        for (LIBMTP_file_t* f = list; f != nullptr;) {
            Remember(f);
            handles->push_back(f->item_id);
            // The successor is read before the node is destroyed, since LIBMTP_destroy_file_t
            // frees just that one node and its next pointer goes with it.
            LIBMTP_file_t* next = f->next;
            LIBMTP_destroy_file_t(f);
            f = next;
        }
        // A null list means either an empty folder or a failure; only the error stack tells them
        // apart. An empty folder returns Ok with no handles.
        if (list == nullptr && LIBMTP_Get_Errorstack(device) != nullptr)
            return Failure();
        return Status::Ok;
    }

    // Lock held. An object left the phone, and with a folder all it held:
    // what they were told and the keys they held are let go.
    void Gone(uint32_t handle)
    {
        // Handles are collected first and erased afterwards. Erasing inside the loop would
        // invalidate the iteration and cut the parent chains that later entries still have to
        // walk.
        std::vector<uint32_t> gone{handle};
        for (const auto& [h, info] : files) {
            uint32_t parent = info.parent;
            // Climbs from each remembered object towards the root. With 9 inside 7 inside 5,
            // removing 5 finds 9 by 9 -> 7 -> 5. An unknown parent ends the climb as 0, and the
            // depth limit ends it should the phone report parents that form a loop.
            for (size_t depth = 0; parent != 0 && parent != handle && depth < files.size(); ++depth) {
                const auto it = files.find(parent);
                parent = it != files.end() ? it->second.parent : 0;
            }
            if (parent == handle && h != handle)
                gone.push_back(h);
        }
        for (uint32_t h : gone) {
            files.erase(h);
            // The id rule keeps its own record per handle, so it has to be told as well; otherwise
            // a handle the phone uses again could inherit the persistent id of the deleted object.
            ids.Forget(h);
        }
    }

    // Lock held. The object ids of a folder's children, whose persistent ids
    // are settled for the listing as a whole.
    Status ChildIds(uint32_t storage, uint32_t parent, std::vector<std::u16string>* out)
    {
        // The ids are appended to *out, which is not cleared here. On failure nothing is added.
        std::vector<uint32_t> handles;
        const Status s = Children(storage, parent, &handles);
        if (IsFailure(s))
            return s;
        ids.IdsOf(handles); // settled here, read by FileValues
        for (uint32_t handle : handles)
            out->push_back(HexId(u'o', handle));
        return Status::Ok;
    }

    // Hands the id rule the facts it works from, taken from the cache or the phone by Look. *out
    // is written only on success.
    Status Facts(uint32_t handle, MtpObjectFacts* out) override
    {
        FileInfo f;
        const Status s = device == nullptr ? Status::DeviceNotOpen : Look(handle, &f);
        if (IsSuccess(s))
            *out = MtpObjectFacts{f.storage, f.parent, f.name, f.size, f.modified, f.type == LIBMTP_FILETYPE_FOLDER};
        return s;
    }

    // Gives the phone's own identifier for an object as hex text, or an empty string when there is
    // none to be had: no open device, no such object, a format without the property, or a zero
    // value.
    std::u16string UniqueObjectId(uint32_t handle, const MtpObjectFacts&) override
    {
        FileInfo f;
        if (device == nullptr || IsFailure(Look(handle, &f)))
            return {};
        // Support for the property is asked once per file type and then remembered, which saves a
        // request for every further object of that type. try_emplace reports through fresh whether
        // this is the first time.
        auto [known, fresh] = uidKinds.try_emplace(f.type, false);
        if (fresh) {
            known->second =
                LIBMTP_Is_Property_Supported(device, LIBMTP_PROPERTY_PersistantUniqueObjectIdentifier, f.type) > 0;
            LIBMTP_Clear_Errorstack(device);
        }
        if (!known->second)
            return {};
        // libmtp has no 128-bit read: its 64-bit one gives the low half the
        // phone sends, and 0 (or what it kept) for an object whose
        // properties it took in as a list, whose 128-bit values it drops.
        // 0 is no identifier; the id rule sets aside any one two objects
        // share.
        const uint64_t low =
            LIBMTP_Get_u64_From_Object(device, handle, LIBMTP_PROPERTY_PersistantUniqueObjectIdentifier, 0);
        // The read returns its default instead of an error code, so a failure shows only on the
        // error stack. It is cleared here so that it is not taken for a failure of the next call.
        LIBMTP_Clear_Errorstack(device);
        return low == 0 ? std::u16string() : HexId(0, low);
    }

    // Rereads the storage list from the phone and refreshes the persistent id of each storage on
    // the way. Any nonzero answer from libmtp counts as failure and leaves *out empty.
    Status Storages(std::vector<uint32_t>* out) override
    {
        out->clear();
        if (device == nullptr)
            return Status::DeviceNotOpen;
        if (LIBMTP_Get_Storage(device, LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0)
            return Failure();
        for (LIBMTP_devicestorage_t* s = device->storage; s != nullptr; s = s->next) {
            storageKeys[s->id] = StoragePersistentId(s);
            out->push_back(s->id);
        }
        return Status::Ok;
    }

    std::u16string StorageKey(uint32_t storage) override
    {
        // The first request for an unknown storage reads all storages, which fills storageKeys for
        // the later ones. If the storage is still missing after that, the empty string tells the
        // id rule there is no key.
        if (storageKeys.count(storage) == 0) {
            std::vector<uint32_t> storages;
            IgnoreStatus(Storages(&storages)); // a storage not read has no key
        }
        const auto it = storageKeys.find(storage);
        return it != storageKeys.end() ? it->second : std::u16string();
    }

    // Builds the property set of the phone itself. Needs the lock held and an open device, which
    // ValuesOf checks before calling.
    Values DeviceValues()
    {
        Values v;
        v.SetString(kObjectId, kDeviceObjectId);
        v.SetString(kObjectPersistentUniqueId, kDeviceObjectId);
        v.SetGuid(kObjectContentType, kContentTypeFunctionalObject);
        v.SetString(kDeviceManufacturer, TakeText(LIBMTP_Get_Manufacturername(device)));
        v.SetString(kDeviceModel, TakeText(LIBMTP_Get_Modelname(device)));
        v.SetString(kDeviceSerialNumber, TakeText(LIBMTP_Get_Serialnumber(device)));
        v.SetString(kDeviceFirmwareVersion, TakeText(LIBMTP_Get_Deviceversion(device)));
        std::u16string friendly = TakeText(LIBMTP_Get_Friendlyname(device));
        if (!friendly.empty())
            v.SetString(kDeviceFriendlyName, friendly);
        // The name falls back to the model when the phone has no friendly name. Find is
        // dereferenced without a test, so kDeviceModel has to be set earlier in this method.
        v.SetString(kObjectName, friendly.empty() ? v.Find(kDeviceModel)->Text() : friendly);
        v.SetUInt32(kDeviceType, static_cast<uint32_t>(DeviceType::Phone));
        uint8_t level = 0;
        uint8_t maximum = 0;
        // libmtp takes the maximum before the current level. The result is a whole percentage,
        // rounded down: level 3 of 8 gives 300 / 8 = 37. A maximum of 0 would divide by zero, so
        // the property is then left out.
        if (LIBMTP_Get_Batterylevel(device, &maximum, &level) == 0 && maximum > 0)
            v.SetUInt32(kDevicePowerLevel, static_cast<uint32_t>(level) * 100 / maximum);
        LIBMTP_Clear_Errorstack(device);
        return v;
    }

    // Lock held.
    Status StorageValues(uint32_t id, Values* out)
    {
        // The list is read afresh on every call, so the free space is that of now and not of the
        // time the phone was opened.
        if (LIBMTP_Get_Storage(device, LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0)
            return Failure();
        for (LIBMTP_devicestorage_t* s = device->storage; s != nullptr; s = s->next) {
            if (s->id != id)
                continue;
            const std::u16string sid = HexId(u's', s->id);
            out->SetString(kObjectId, sid);
            out->SetString(kObjectParentId, kDeviceObjectId);
            out->SetString(kObjectPersistentUniqueId, StoragePersistentId(s));
            out->SetString(kObjectName, Text(s->StorageDescription));
            out->SetGuid(kObjectContentType, kContentTypeFunctionalObject);
            out->SetGuid(kFunctionalObjectCategory, kFunctionalCategoryStorage);
            out->SetUInt32(kStorageType, static_cast<uint32_t>(StorageTypeOf(s->StorageType)));
            out->SetUInt32(kStorageFileSystemType, s->FilesystemType);
            out->SetUInt64(kStorageCapacity, s->MaxCapacity);
            out->SetUInt64(kStorageFreeSpaceInBytes, s->FreeSpaceInBytes);
            out->SetString(kStorageDescription, Text(s->StorageDescription));
            out->SetUInt32(kStorageAccessCapability, s->AccessCapability);
            return Status::Ok;
        }
        return Status::NotFound;
    }

    // Lock held.
    Values FileValues(uint32_t handle, const FileInfo& f)
    {
        Values v;
        v.SetString(kObjectId, HexId(u'o', handle));
        // The parent id of an object in the root is its storage ("s" form), otherwise the
        // containing folder ("o" form). This mirrors Children, where parent 0 stands for the
        // storage root.
        v.SetString(kObjectParentId, f.parent == 0 ? HexId(u's', f.storage) : HexId(u'o', f.parent));
        // May go back to the phone for facts the id rule lacks. After a listing through ChildIds
        // the ids are already settled.
        v.SetString(kObjectPersistentUniqueId, ids.IdOf(handle));
        v.SetString(kObjectName, f.name);
        v.SetString(kObjectOriginalFileName, f.name);
        v.SetGuid(kObjectFormat, FormatOf(f.type));
        v.SetGuid(kObjectContentType, ContentTypeOf(f.type));
        v.SetBool(kObjectCanDelete, true);
        // Folders carry no size, so GetSupportedProperties does not list kObjectSize for them
        // either.
        if (f.type != LIBMTP_FILETYPE_FOLDER)
            v.SetUInt64(kObjectSize, f.size);
        v.SetDate(kObjectDateModified, OleDateFromUnixSeconds(f.modified));
        return v;
    }

    // Lock held: the values of any object id.
    Status ValuesOf(const std::u16string& id, Values* out)
    {
        out->Clear();
        if (device == nullptr)
            return Status::DeviceNotOpen;
        // KindOf fills n for storages and objects; the device case does not use it. An id of no
        // known form ends in NotFound below.
        uint32_t n = 0;
        switch (KindOf(id, &n)) {
        case Kind::Device:
            *out = DeviceValues();
            return Status::Ok;
        case Kind::Storage:
            return StorageValues(n, out);
        case Kind::Object: {
            FileInfo f;
            const Status s = Look(n, &f);
            if (IsSuccess(s))
                *out = FileValues(n, f);
            return s;
        }
        case Kind::None:
            break;
        }
        return Status::NotFound;
    }
};

using SessionPtr = std::shared_ptr<MtpSession>;

// Reports libmtp's progress, and ends the transfer once Device::Cancel came.
struct Progress {
    // A plain pointer is enough, since this struct lives on the stack of the transfer call and the
    // stream making the call holds the session.
    MtpSession* session;
    // The value of cancels when the transfer began. If it began at 3 and Cancel makes the counter
    // 4, the callback returns 1 and libmtp stops. The next transfer starts from 4 and is not
    // affected by the old cancel.
    uint64_t generation;
    static int Callback(uint64_t, uint64_t, void const* const data)
    {
        const auto* p = static_cast<const Progress*>(data);
        return p->session->cancels.load() != p->generation ? 1 : 0;
    }
};

// A file of the private temporary folder, never named.
int AnonymousTempFile()
{
    // Returns an open descriptor that the caller owns, or -1 on any failure, including a file
    // system without O_TMPFILE. As the file has no name, its space is freed when the descriptor
    // closes, even if the process is killed.
    int dir = -1;
    if (Kx::Platform::OpenPrivateTempFolder(&dir) != Kx::KX_OK)
        return -1;
    const int fd = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // The folder descriptor is needed only for the openat; the new file does not depend on it.
    close(dir);
    return fd;
}

// Reads one object at a position of its own. It starts with partial reads from the phone; when one
// fails, Download copies the whole object into a temporary file and all later reads come from
// there. Nothing is requested from the phone before the first Read.
class MtpReadStream : public ReadOnlyStream {
public:
    MtpReadStream(SessionPtr session, uint32_t handle, uint64_t size)
        : m_session(std::move(session)), m_handle(handle), m_size(size)
    {
    }
    ~MtpReadStream() override
    {
        if (m_local >= 0)
            close(m_local);
    }

    Status Read(void* buffer, size_t size, size_t* got) override
    {
        *got = 0;
        // Reading at or past the end is a success with 0 bytes. The test also keeps m_size - m_pos
        // below from wrapping, since Seek accepts any position.
        if (m_pos >= m_size || size == 0)
            return Status::Ok;
        // The smallest of what is left, what was asked and the chunk limit. With m_size 2500000,
        // m_pos 2097152 and a 4 MiB buffer this is 402848. The limit is also what makes the cast
        // to 32 bits lossless.
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>({m_size - m_pos, size, kPartialReadBytes}));
        std::lock_guard<std::mutex> g(m_session->lock);
        if (m_session->device == nullptr)
            return Status::DeviceNotOpen;
        if (m_local < 0) {
            unsigned char* data = nullptr;
            unsigned int length = 0;
            if (LIBMTP_GetPartialObject(m_session->device, m_handle, m_pos, want, &data, &length) == 0) {
                // The phone may answer with fewer bytes than asked, which the caller sees in *got.
                // The min guards the caller's buffer should the answer be longer.
                const size_t n = std::min<size_t>(length, want);
                std::memcpy(buffer, data, n);
                std::free(data);
                m_pos += n;
                *got = n;
                return Status::Ok;
            }
            // data starts as null, so this free does nothing if libmtp allocated no buffer before
            // failing.
            std::free(data);
            LIBMTP_Clear_Errorstack(m_session->device);
            // No partial reads: fetch the whole object once, then serve it.
            const Status s = Download();
            if (IsFailure(s))
                return s;
        }
        // pread uses m_pos and ignores the descriptor's own offset, which the download left at the
        // end of the file.
        const ssize_t n = pread(m_local, buffer, want, static_cast<off_t>(m_pos));
        if (n < 0)
            return Status::Other;
        m_pos += static_cast<uint64_t>(n);
        *got = static_cast<size_t>(n);
        return Status::Ok;
    }
    Status Seek(uint64_t position) override
    {
        // No range check and no phone request: a position past the end just makes the next Read
        // return 0 bytes.
        m_pos = position;
        return Status::Ok;
    }
    Status GetSize(uint64_t* size) override
    {
        *size = m_size;
        return Status::Ok;
    }
    Status GetObjectId(std::u16string* id) override
    {
        *id = HexId(u'o', m_handle);
        return Status::Ok;
    }

private:
    // Called from Read with the session lock held, and keeps it for the whole transfer. Other
    // calls on this phone wait meanwhile, while Device::Cancel can still end it through the
    // counter.
    Status Download()
    {
        const int fd = AnonymousTempFile();
        if (fd < 0)
            return Status::NoResources;
        // The counter is sampled right before the transfer, so a cancel that came earlier does not
        // stop this one.
        Progress progress{m_session.get(), m_session->cancels.load()};
        if (LIBMTP_Get_File_To_File_Descriptor(m_session->device, m_handle, fd, Progress::Callback, &progress) != 0) {
            close(fd);
            return m_session->Failure();
        }
        // Set only after a complete download. After a failure m_local stays -1, and the next Read
        // tries the partial read and then the download again.
        m_local = fd;
        return Status::Ok;
    }

    SessionPtr m_session;
    const uint32_t m_handle;
    const uint64_t m_size;
    uint64_t m_pos = 0;
    // Descriptor of the complete local copy, or -1 while the object is read in parts. The stream
    // owns it.
    int m_local = -1;
};

// Data kept in an unnamed temporary file and sent whole by the commit, so
// the object appears on the phone only then.
class MtpWriteStream : public Stream {
public:
    MtpWriteStream(SessionPtr session, int fd, std::string name, uint32_t storage, uint32_t parent, uint64_t size)
        : m_session(std::move(session)), m_fd(fd), m_name(std::move(name)), m_storage(storage), m_parent(parent),
          m_declared(size)
    {
    }
    // A stream dropped without Commit closes its temporary file, and nothing reaches the phone.
    ~MtpWriteStream() override
    {
        if (m_fd >= 0)
            close(m_fd);
    }

    Status Write(const void* data, size_t size, size_t* written) override
    {
        *written = 0;
        if (m_fd < 0)
            return Status::Unexpected;
        // m_written never exceeds m_declared, so the subtraction cannot wrap, whereas adding size
        // to m_written might. With 10 bytes declared and 8 written, 2 more are accepted and 3 are
        // refused as a whole.
        if (size > m_declared - m_written)
            return Status::InvalidArgument;
        const Status s = WriteFully(m_fd, data, size);
        if (IsFailure(s))
            return s;
        m_written += size;
        *written = size;
        return Status::Ok;
    }
    Status Commit() override
    {
        // The descriptor is gone after a successful Commit or after Revert. A filled m_id marks
        // the first case, so committing again is harmless; after a Revert it is Unexpected.
        if (m_fd < 0)
            return m_id.empty() ? Status::Unexpected : Status::Ok;
        // The size is announced to the phone before the data, so a file shorter than declared must
        // not be sent.
        if (m_written != m_declared)
            return Status::InvalidData;
        // Writing left the offset at the end and libmtp sends from the current offset. The rewind
        // also lets a Commit be repeated after a failed transfer, which keeps m_fd open.
        if (lseek(m_fd, 0, SEEK_SET) != 0)
            return Status::Other;
        std::lock_guard<std::mutex> g(m_session->lock);
        if (m_session->device == nullptr)
            return Status::DeviceNotOpen;
        LIBMTP_file_t* file = LIBMTP_new_file_t();
        // LIBMTP_destroy_file_t releases the name with free, so it has to be a malloc copy and not
        // a pointer into m_name.
        file->filename = strdup(m_name.c_str());
        file->filesize = m_declared;
        file->parent_id = m_parent;
        file->storage_id = m_storage;
        file->filetype = LIBMTP_FILETYPE_UNKNOWN;
        Progress progress{m_session.get(), m_session->cancels.load()};
        Status s = Status::Ok;
        if (LIBMTP_Send_File_From_File_Descriptor(m_session->device, m_fd, file, Progress::Callback, &progress) != 0) {
            s = m_session->Failure();
        } else {
            m_session->Remember(file);
            // The phone's own facts, its time above all, make the object's
            // persistent id, as they will in the next session; what was sent
            // stands only when the phone does not tell.
            if (LIBMTP_file_t* told = LIBMTP_Get_Filemetadata(m_session->device, file->item_id)) {
                m_session->Remember(told);
                LIBMTP_destroy_file_t(told);
            }
            LIBMTP_Clear_Errorstack(m_session->device);
            // libmtp stored the handle the phone assigned in item_id. It has to be read before
            // file is destroyed below.
            m_id = HexId(u'o', file->item_id);
            close(m_fd);
            m_fd = -1;
        }
        LIBMTP_destroy_file_t(file);
        return s;
    }
    // Discards the data not yet sent. After a successful Commit the descriptor is already closed,
    // so the object on the phone and its id stay.
    Status Revert() override
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
        return Status::Ok;
    }
    Status Read(void*, size_t, size_t* got) override
    {
        *got = 0;
        return Status::AccessDenied;
    }
    Status Seek(uint64_t) override { return Status::NotSupported; }
    // Accepted without effect: the size declared at creation remains the one Write and Commit
    // check against.
    Status SetSize(uint64_t) override { return Status::Ok; }
    Status GetSize(uint64_t* size) override
    {
        *size = m_written;
        return Status::Ok;
    }
    Status GetObjectId(std::u16string* id) override
    {
        // The object has no id until the phone has taken it, so this is NotFound before a
        // successful Commit.
        if (m_id.empty())
            return Status::NotFound;
        *id = m_id;
        return Status::Ok;
    }

private:
    SessionPtr m_session;
    int m_fd;
    const std::string m_name;
    const uint32_t m_storage;
    const uint32_t m_parent;
    // The size the client gave as kObjectSize when it created the object; Commit insists on
    // exactly this many bytes.
    const uint64_t m_declared;
    uint64_t m_written = 0;
    std::u16string m_id;
};

// Walks a fixed list of ids taken when the enumeration was made. It touches neither the phone nor
// the lock, and later changes on the phone do not show up in it.
class MtpEnumerator : public ObjectEnumerator {
public:
    explicit MtpEnumerator(std::vector<std::u16string> ids) : m_ids(std::move(ids)) {}
    Status Next(uint32_t count, std::vector<std::u16string>* ids) override
    {
        ids->clear();
        while (ids->size() < count && m_next < m_ids.size())
            ids->push_back(m_ids[m_next++]);
        // False means fewer ids than asked, so the end was reached. Five ids read in twos give 2
        // with Ok, 2 with Ok and 1 with False; a list that ends exactly on a full batch gives an
        // empty False next time.
        return ids->size() == count ? Status::Ok : Status::False;
    }

private:
    std::vector<std::u16string> m_ids;
    size_t m_next = 0;
};

// Reads and writes the properties of the phone, its storages and its objects. Reading goes through
// MtpSession::ValuesOf, which builds the whole set at once; each method then picks what it needs
// under the session lock.
class MtpProperties : public Properties {
public:
    explicit MtpProperties(SessionPtr session) : m_session(std::move(session)) {}

    Status GetSupportedProperties(const std::u16string& id, KeyCollection* keys) override
    {
        keys->clear();
        Values v;
        std::lock_guard<std::mutex> g(m_session->lock);
        const Status s = m_session->ValuesOf(id, &v);
        // The supported keys are simply those that have a value at the moment, so they can differ
        // between objects. When ValuesOf fails for an unknown id, the list stays empty.
        for (const auto& [key, value] : v.Items())
            keys->push_back(key);
        return s;
    }
    Status GetPropertyAttributes(const std::u16string& id, const Kx::PropKey& key, Values* attributes) override
    {
        attributes->Clear();
        Values v;
        std::lock_guard<std::mutex> g(m_session->lock);
        const Status s = m_session->ValuesOf(id, &v);
        if (IsFailure(s))
            return s;
        if (!v.Contains(key))
            return Status::NotFound;
        // Must agree with the keys SetValues handles: the friendly name of the phone and the two
        // name keys of objects. id[0] is in range because ValuesOf has already refused an empty
        // id.
        const bool writable = (id == kDeviceObjectId && key == kDeviceFriendlyName) ||
                              (id[0] == u'o' && (key == kObjectName || key == kObjectOriginalFileName));
        attributes->SetBool(kAttributeCanRead, true);
        attributes->SetBool(kAttributeCanWrite, writable);
        attributes->SetBool(kAttributeCanDelete, false);
        return Status::Ok;
    }
    Status GetValues(const std::u16string& id, const KeyCollection* keys, Values* out) override
    {
        Values all;
        std::lock_guard<std::mutex> g(m_session->lock);
        const Status s = m_session->ValuesOf(id, &all);
        out->Clear();
        // Null keys ask for everything. On failure the caller gets whatever ValuesOf left in the
        // set, together with the status.
        if (IsFailure(s) || keys == nullptr) {
            *out = std::move(all);
            return s;
        }
        // A requested key the object does not have is left out of *out, and the call still
        // succeeds.
        for (const Kx::PropKey& key : *keys) {
            if (const PropValue* v = all.Find(key))
                out->Set(key, *v);
        }
        return Status::Ok;
    }
    Status SetValues(const std::u16string& id, const Values& values, Values* results) override
    {
        if (results)
            results->Clear();
        std::lock_guard<std::mutex> g(m_session->lock);
        if (m_session->device == nullptr)
            return Status::DeviceNotOpen;
        uint32_t handle = 0;
        const Kind kind = KindOf(id, &handle);
        size_t failed = 0;
        Status last = Status::Ok;
        for (const auto& [key, value] : values.Items()) {
            // The starting value stands for every key no branch below handles, and for values that
            // are not strings.
            Status s = Status::NotSupported;
            const std::string text = Kx::ToUtf8String(value.Text());
            if (value.Kind() == ValueKind::String && kind == Kind::Device && key == kDeviceFriendlyName) {
                s = LIBMTP_Set_Friendlyname(m_session->device, text.c_str()) == 0 ? Status::Ok : m_session->Failure();
            } else if (value.Kind() == ValueKind::String && kind == Kind::Object &&
                       (key == kObjectName || key == kObjectOriginalFileName) && !IsSafeObjectName(value.Text())) {
                s = Status::InvalidArgument;
            } else if (value.Kind() == ValueKind::String && kind == Kind::Object &&
                       (key == kObjectName || key == kObjectOriginalFileName)) {
                // LIBMTP_Set_Object_Filename takes a writable char pointer, so it is given a copy
                // of its own.
                std::string name = text;
                s = LIBMTP_Set_Object_Filename(m_session->device, handle, name.data()) == 0 ? Status::Ok
                                                                                             : m_session->Failure();
                // The remembered name is out of date now. Erasing the entry makes the next Look
                // ask the phone, also when the renaming failed and the actual name is uncertain.
                m_session->files.erase(handle);
            }
            if (IsFailure(s)) {
                ++failed;
                last = s;
            }
            if (results)
                results->Set(key, PropValue::FromError(s));
        }
        // Ok when nothing failed, False when some values failed, and the last error when all did.
        // With 3 values, 1 failure gives False and 3 failures give the status of the last one. An
        // empty set is Ok.
        return failed == 0 ? Status::Ok : failed < values.Count() ? Status::False : last;
    }
    Status Delete(const std::u16string&, const KeyCollection&) override { return Status::NotSupported; }
    Status GetBulk(std::shared_ptr<PropertiesBulk>*) override { return Status::NotSupported; }

private:
    SessionPtr m_session;
};

// Gives access to the data of objects. The one resource is kResourceDefault, the file's content;
// folders have none. Facts come through File, and GetStream hands out a read stream that shares
// the session.
class MtpResources : public Resources {
public:
    explicit MtpResources(SessionPtr session) : m_session(std::move(session)) {}

    Status GetSupportedResources(const std::u16string& id, KeyCollection* keys) override
    {
        keys->clear();
        FileInfo f;
        const Status s = File(id, &f);
        // A folder is a success with an empty list, while an id that is not an object fails in
        // File.
        if (IsSuccess(s) && f.type != LIBMTP_FILETYPE_FOLDER)
            keys->push_back(kResourceDefault);
        return s;
    }
    Status GetResourceAttributes(const std::u16string& id, const Kx::PropKey& key, Values* attributes) override
    {
        attributes->Clear();
        FileInfo f;
        const Status s = File(id, &f);
        if (IsFailure(s))
            return s;
        if (key != kResourceDefault || f.type == LIBMTP_FILETYPE_FOLDER)
            return Status::NotSupported;
        attributes->SetUInt64(kResourceTotalSize, f.size);
        attributes->SetBool(kResourceCanRead, true);
        attributes->SetBool(kResourceCanWrite, false);
        return Status::Ok;
    }
    Status GetStream(const std::u16string& id, const Kx::PropKey& key, AccessMode mode, uint32_t* optimalBufferSize,
                     std::unique_ptr<Stream>* out) override
    {
        if (key != kResourceDefault)
            return Status::NotSupported;
        if (mode != AccessMode::Read)
            return Status::InvalidArgument; // whole objects only: write a new one
        FileInfo f;
        const Status s = File(id, &f);
        if (IsFailure(s))
            return s;
        uint32_t handle = 0;
        // File has already established that this is an object, so the kind is ignored here and
        // only the handle is taken.
        KindOf(id, &handle);
        if (optimalBufferSize)
            *optimalBufferSize = kPartialReadBytes;
        *out = std::make_unique<MtpReadStream>(m_session, handle, f.size);
        return Status::Ok;
    }

private:
    // Takes the session lock itself and drops it on return, so callers must not hold it. Ids of
    // the phone and of storages are NotSupported because they have no data.
    Status File(const std::u16string& id, FileInfo* f)
    {
        uint32_t handle = 0;
        if (KindOf(id, &handle) != Kind::Object)
            return Status::NotSupported;
        std::lock_guard<std::mutex> g(m_session->lock);
        if (m_session->device == nullptr)
            return Status::DeviceNotOpen;
        return m_session->Look(handle, f);
    }

    SessionPtr m_session;
};

// Lists, creates, deletes, copies and moves objects. Parents and destinations are given as ids and
// resolved through KindOf and the session's remembered facts; each operation holds the session
// lock while it talks to the phone.
class MtpContent : public Content {
public:
    explicit MtpContent(SessionPtr session) : m_session(std::move(session)) {}

    Status EnumObjects(const std::u16string& parentId, std::unique_ptr<ObjectEnumerator>* out) override
    {
        std::vector<std::u16string> ids;
        std::lock_guard<std::mutex> g(m_session->lock);
        if (m_session->device == nullptr)
            return Status::DeviceNotOpen;
        uint32_t n = 0;
        Status s = Status::Ok;
        switch (KindOf(parentId, &n)) {
        case Kind::Device:
            if (LIBMTP_Get_Storage(m_session->device, LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0)
                return m_session->Failure();
            for (LIBMTP_devicestorage_t* st = m_session->device->storage; st != nullptr; st = st->next)
                ids.push_back(HexId(u's', st->id));
            break;
        case Kind::Storage:
            // Handle 0 as the parent asks for the root of the storage.
            s = m_session->ChildIds(n, 0, &ids);
            break;
        case Kind::Object: {
            FileInfo f;
            // The listing needs the storage as well as the folder, and the id holds only the
            // handle, so the storage comes from the object's facts.
            s = m_session->Look(n, &f);
            if (IsSuccess(s))
                s = m_session->ChildIds(f.storage, n, &ids);
            break;
        }
        case Kind::None:
            return Status::NotFound;
        }
        if (IsSuccess(s))
            *out = std::make_unique<MtpEnumerator>(std::move(ids));
        return s;
    }
    Status GetProperties(std::shared_ptr<Properties>* out) override
    {
        *out = std::make_shared<MtpProperties>(m_session);
        return Status::Ok;
    }
    Status GetResources(std::shared_ptr<Resources>* out) override
    {
        *out = std::make_shared<MtpResources>(m_session);
        return Status::Ok;
    }
    Status CreateObjectWithPropertiesOnly(const Values& values, std::u16string* newId) override
    {
        Kx::Guid type;
        if (values.GetGuid(kObjectContentType, &type) != Status::Ok || type != kContentTypeFolder)
            return Status::NotSupported; // only folders exist without data here
        uint32_t storage = 0;
        uint32_t parent = 0;
        std::string name;
        std::lock_guard<std::mutex> g(m_session->lock);
        // Place also checks that the device is open, which is why the libmtp call below uses it
        // without another test.
        Status s = Place(values, &storage, &parent, &name);
        if (IsFailure(s))
            return s;
        const uint32_t id = LIBMTP_Create_Folder(m_session->device, name.data(), parent, storage);
        // Handle 0 is libmtp's sign of failure. The new folder is not put into the cache, so its
        // facts are asked from the phone when first needed.
        if (id == 0)
            return m_session->Failure();
        *newId = HexId(u'o', id);
        return Status::Ok;
    }
    Status CreateObjectWithPropertiesAndData(const Values& values, std::unique_ptr<Stream>* stream,
                                             uint32_t* optimalWriteSize) override
    {
        uint64_t size = 0;
        // The size is mandatory: the stream checks every write against it and Commit announces it
        // to the phone.
        if (values.GetUInt64(kObjectSize, &size) != Status::Ok)
            return Status::InvalidArgument;
        uint32_t storage = 0;
        uint32_t parent = 0;
        std::string name;
        {
            // The lock covers only the look-up of the destination. The client then fills the
            // temporary file without holding up other calls, and Commit takes the lock again for
            // the transfer.
            std::lock_guard<std::mutex> g(m_session->lock);
            const Status s = Place(values, &storage, &parent, &name);
            if (IsFailure(s))
                return s;
        }
        const int fd = AnonymousTempFile();
        if (fd < 0)
            return Status::NoResources;
        *stream = std::make_unique<MtpWriteStream>(m_session, fd, name, storage, parent, size);
        if (optimalWriteSize)
            *optimalWriteSize = 0;
        return Status::Ok;
    }
    Status Delete(bool recursive, const std::vector<std::u16string>& ids, std::vector<PropValue>* results) override
    {
        if (results)
            results->clear();
        std::lock_guard<std::mutex> g(m_session->lock);
        if (m_session->device == nullptr)
            return Status::DeviceNotOpen;
        std::vector<Status> items;
        for (const std::u16string& id : ids) {
            uint32_t handle = 0;
            FileInfo f;
            // The phone itself and its storages cannot be deleted and give AccessDenied. For
            // objects, Look also supplies the type and storage needed by the folder check below.
            Status s = KindOf(id, &handle) == Kind::Object ? m_session->Look(handle, &f) : Status::AccessDenied;
            // Deleting a folder takes its contents along, so without recursive the folder is
            // listed first and refused if anything is in it.
            if (IsSuccess(s) && !recursive && f.type == LIBMTP_FILETYPE_FOLDER) {
                std::vector<uint32_t> children;
                s = m_session->Children(f.storage, handle, &children);
                if (IsSuccess(s) && !children.empty())
                    s = Status::Other; // a folder that is not empty
            }
            if (IsSuccess(s)) {
                s = LIBMTP_Delete_Object(m_session->device, handle) == 0 ? Status::Ok : m_session->Failure();
                if (IsSuccess(s))
                    m_session->Gone(handle);
                else
                    m_session->files.erase(handle);
            }
            items.push_back(s);
            if (results)
                results->push_back(PropValue::FromError(s));
        }
        return CombinedStatus(items);
    }
    Status GetObjectIdsFromPersistentUniqueIds(const std::vector<std::u16string>& persistentIds,
                                               std::vector<PropValue>* objectIds) override
    {
        objectIds->clear();
        std::lock_guard<std::mutex> g(m_session->lock);
        if (m_session->device == nullptr)
            return Status::DeviceNotOpen;
        for (const std::u16string& puid : persistentIds) {
            uint32_t handle = 0;
            FileInfo f;
            // The id rule has to know the persistent id, and the facts of the handle it names have
            // to be obtainable.
            const bool ok = m_session->ids.HandleOf(puid, &handle) && IsSuccess(m_session->Look(handle, &f));
            // Results keep the order of the input, one for each id. An id that is not found leaves
            // an empty value in its place and does not fail the call.
            objectIds->push_back(ok ? PropValue::FromString(HexId(u'o', handle)) : PropValue());
        }
        return Status::Ok;
    }
    Status Copy(const std::vector<std::u16string>& ids, const std::u16string& destinationId,
                std::vector<PropValue>* results) override
    {
        return CopyOrMove(false, ids, destinationId, results);
    }
    Status Move(const std::vector<std::u16string>& ids, const std::u16string& destinationId,
                std::vector<PropValue>* results) override
    {
        return CopyOrMove(true, ids, destinationId, results);
    }

private:
    // Lock held: where a new object goes, and its name.
    Status Place(const Values& values, uint32_t* storage, uint32_t* parent, std::string* name)
    {
        if (m_session->device == nullptr)
            return Status::DeviceNotOpen;
        std::u16string parentId;
        std::u16string n;
        // The original file name wins; the plain object name is consulted only when the first is
        // absent. A missing parent or both names missing is InvalidArgument.
        if (values.GetString(kObjectParentId, &parentId) != Status::Ok ||
            (values.GetString(kObjectOriginalFileName, &n) != Status::Ok &&
             values.GetString(kObjectName, &n) != Status::Ok))
            return Status::InvalidArgument;
        // The name is checked before Destination, so a bad name is refused without a request to
        // the phone.
        if (!IsSafeObjectName(n))
            return Status::InvalidArgument;
        *name = Kx::ToUtf8String(n);
        return Destination(parentId, storage, parent);
    }

    // Lock held.
    Status Destination(const std::u16string& id, uint32_t* storage, uint32_t* parent)
    {
        uint32_t n = 0;
        switch (KindOf(id, &n)) {
        case Kind::Storage:
            *storage = n;
            *parent = 0;
            return Status::Ok;
        case Kind::Object: {
            FileInfo f;
            const Status s = m_session->Look(n, &f);
            if (IsFailure(s))
                return s;
            if (f.type != LIBMTP_FILETYPE_FOLDER)
                return Status::InvalidParentObject;
            *storage = f.storage;
            *parent = n;
            return Status::Ok;
        }
        default:
            return Status::InvalidParentObject;
        }
    }

    Status CopyOrMove(bool move, const std::vector<std::u16string>& ids, const std::u16string& destinationId,
                      std::vector<PropValue>* results)
    {
        if (results)
            results->clear();
        std::lock_guard<std::mutex> g(m_session->lock);
        if (m_session->device == nullptr)
            return Status::DeviceNotOpen;
        uint32_t storage = 0;
        uint32_t parent = 0;
        // The destination is resolved once, before any object is touched. If it is not valid the
        // whole call fails, nothing has moved and *results is empty.
        Status s = Destination(destinationId, &storage, &parent);
        if (IsFailure(s))
            return s;
        std::vector<Status> items;
        for (const std::u16string& id : ids) {
            uint32_t handle = 0;
            Status item = KindOf(id, &handle) == Kind::Object ? Status::Ok : Status::AccessDenied;
            if (IsSuccess(item)) {
                const int r = move ? LIBMTP_Move_Object(m_session->device, handle, storage, parent)
                                   : LIBMTP_Copy_Object(m_session->device, handle, storage, parent);
                item = r == 0 ? Status::Ok : m_session->Failure();
                // A moved object has a new parent and perhaps a new storage, so its remembered
                // facts must not be used again. The entry is erased after copies and failures too,
                // which costs no more than another look-up.
                m_session->files.erase(handle);
            }
            items.push_back(item);
            if (results)
                results->push_back(PropValue::FromError(item));
        }
        // One failed object does not stop the others; their separate outcomes are in *results and
        // are folded into one status here.
        return CombinedStatus(items);
    }

    SessionPtr m_session;
};

// Owns the connection to one phone. Open makes the session, and content objects and streams share
// it from then on. m_lock guards just the session pointer, while the session's own lock guards the
// libmtp handle, and no method takes the second while holding the first.
class MtpDevice : public Device {
public:
    explicit MtpDevice(std::vector<std::u16string> manufacturers) : m_manufacturers(std::move(manufacturers)) {}
    ~MtpDevice() override { IgnoreStatus(Close()); } // nothing to report to anybody

    Status Open(const std::u16string& devicePath, const ClientInfo&) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        // One session at a time: a second Open without a Close is refused. m_lock is held until
        // the phone has been opened, so two Opens cannot both get past this test.
        if (m_session)
            return Status::Other;
        UdevDeviceInfo info;
        Status s = ReadUdevDevice(Kx::ToUtf8String(devicePath), &info);
        if (IsFailure(s) || !info.mtp)
            return Status::NotFound;
        // Never open another maker's phone: its manufacturer comes from udev.
        if (!ManufacturerMatches(info, m_manufacturers))
            return Status::AccessDenied;
        InitLibmtp();
        // The raw descriptor is filled from udev's facts instead of libmtp's own detection, so
        // exactly the phone at this path is opened.
        LIBMTP_raw_device_t raw{};
        raw.bus_location = info.busNumber;
        raw.devnum = static_cast<uint8_t>(info.deviceNumber);
        raw.device_entry.vendor_id = info.vendorId;
        raw.device_entry.product_id = info.productId;
        LIBMTP_device_entry_t* known = nullptr;
        int count = 0;
        if (LIBMTP_Get_Supported_Devices_List(&known, &count) == 0) {
            for (int i = 0; i < count; ++i) {
                if (known[i].vendor_id == info.vendorId && known[i].product_id == info.productId) {
                    // The flags tell libmtp which workarounds a model needs. Since detection is
                    // bypassed they must be copied from its table by hand; a model not listed
                    // keeps the 0 from raw{}.
                    raw.device_entry.device_flags = known[i].device_flags;
                    break;
                }
            }
        }
        // Uncached opening does not read the whole file list up front, and
        // LIBMTP_Get_Files_And_Folders, on which Children relies, is meant for devices opened this
        // way.
        LIBMTP_mtpdevice_t* device = LIBMTP_Open_Raw_Device_Uncached(&raw);
        if (device == nullptr)
            return Status::Busy; // held by another program, or not answering yet
        auto session = std::make_shared<MtpSession>();
        session->device = device;
        m_session = std::move(session);
        return Status::Ok;
    }
    Status Close() override
    {
        SessionPtr session;
        {
            std::lock_guard<std::mutex> g(m_lock);
            // Moving the pointer out under m_lock makes the device closed for new callers at once,
            // and leaves the slower part below to run without m_lock. A second Close finds nothing
            // and is Ok.
            session = std::move(m_session);
        }
        if (session) {
            // Has to come before session->Close, which waits for the session lock. The raised
            // counter makes a running transfer stop and give that lock up instead of running to
            // its end.
            ++session->cancels;
            session->Close();
        }
        return Status::Ok;
    }
    Status Cancel() override
    {
        const SessionPtr session = Session();
        if (!session)
            return Status::DeviceNotOpen;
        // Does not take the session lock, as the transfer holds it. A cancel with no transfer
        // running has no later effect, because each transfer samples the counter when it starts.
        ++session->cancels;
        return Status::Ok;
    }
    Status GetContent(std::shared_ptr<Content>* out) override
    {
        const SessionPtr session = Session();
        if (!session)
            return Status::DeviceNotOpen;
        *out = std::make_shared<MtpContent>(session);
        return Status::Ok;
    }
    Status GetSupportedVendorOpcodes(std::vector<uint32_t>* opcodes) override
    {
        opcodes->clear();
        return Status::NotSupported;
    }
    Status ExecuteVendorCommand(uint16_t opcode, const std::vector<uint32_t>& params, VendorResponse* response) override
    {
        const SessionPtr session = Session();
        if (!session)
            return Status::DeviceNotOpen;
        // An MTP command carries at most five parameters, and p below has just as many places, so
        // a longer list must be refused before the copy.
        if (params.size() > 5)
            return Status::InvalidArgument;
        uint32_t p[5] = {0, 0, 0, 0, 0};
        std::copy(params.begin(), params.end(), p);
        std::lock_guard<std::mutex> g(session->lock);
        if (session->device == nullptr)
            return Status::DeviceNotOpen;
        // All five values are passed, but the count tells libmtp how many to send. Two parameters
        // send p[0] and p[1], and the zeros after them are ignored.
        const int r = LIBMTP_Custom_Operation(session->device, opcode, static_cast<int>(params.size()), p[0], p[1],
                                              p[2], p[3], p[4]);
        if (r != 0)
            return session->Failure();
        // LIBMTP_Custom_Operation reports only success or failure, so the code filled in for a
        // success is fixed and no response parameters can be given.
        response->code = 0x2001;
        response->params.clear();
        return Status::Ok;
    }
    Status BeginVendorRead(uint16_t, const std::vector<uint32_t>&, VendorTransfer*) override
    {
        return Status::NotSupported;
    }
    Status BeginVendorWrite(uint16_t, const std::vector<uint32_t>&, uint64_t, VendorTransfer*) override
    {
        return Status::NotSupported;
    }
    Status ReadVendorData(const std::u16string&, void*, size_t, size_t* got) override
    {
        *got = 0;
        return Status::NotSupported;
    }
    Status WriteVendorData(const std::u16string&, const void*, size_t, size_t* written) override
    {
        *written = 0;
        return Status::NotSupported;
    }
    Status EndVendorTransfer(const std::u16string&, VendorResponse*) override { return Status::NotSupported; }

private:
    // Hands out a counted copy, so the session stays alive for the caller even if another thread
    // closes the device meanwhile. The caller must still test session->device under the session
    // lock.
    SessionPtr Session()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_session;
    }

    const std::vector<std::u16string> m_manufacturers;
    std::mutex m_lock;
    SessionPtr m_session;
};

// Entry point for phones on this machine: it finds them through udev and makes an MtpDevice for
// each request. Device paths are the udev paths converted to UTF-16, and the list of manufacturers
// is passed on for Open to check. Services are not offered.
class MtpBackend : public Backend {
public:
    explicit MtpBackend(std::vector<std::u16string> manufacturers) : m_manufacturers(std::move(manufacturers)) {}

    Status List(std::vector<std::u16string>* devicePaths) override
    {
        std::vector<std::string> syspaths;
        const Status s = ListMtpDevices(&syspaths);
        // Paths are appended, so entries already in *devicePaths stay. The status of the listing
        // is returned as it is.
        for (const std::string& p : syspaths)
            devicePaths->push_back(Kx::FromUtf8String(p));
        return s;
    }
    bool Owns(const std::u16string& devicePath) override
    {
        std::vector<std::string> syspaths;
        IgnoreStatus(ListMtpDevices(&syspaths)); // nothing listed owns nothing
        // The phones are listed anew on each call, so a path stops being owned once its phone is
        // unplugged. The comparison is exact, on the UTF-8 form that List started from.
        return std::find(syspaths.begin(), syspaths.end(), Kx::ToUtf8String(devicePath)) != syspaths.end();
    }
    bool OwnsService(const std::u16string&) override { return false; }
    std::shared_ptr<Device> NewDevice() override { return std::make_shared<MtpDevice>(m_manufacturers); }
    std::shared_ptr<Service> NewService() override { return nullptr; }
    Status GetDeviceServices(const std::u16string&, const Kx::Guid&, std::vector<std::u16string>* serviceIds) override
    {
        serviceIds->clear();
        return Status::NotSupported;
    }
    std::unique_ptr<DeviceNotifier> NewNotifier() override { return CreateUdevNotifier(); }

private:
    const std::vector<std::u16string> m_manufacturers;
};

} // namespace

// Only stores the list of manufacturers. libmtp is not initialised and no phone is touched until a
// device is opened.
std::unique_ptr<Backend> CreateMtpBackend(std::vector<std::u16string> manufacturers)
{
    return std::make_unique<MtpBackend>(std::move(manufacturers));
}

} // namespace Kx::Platform::pd
