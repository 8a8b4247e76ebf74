/*
 * Presents one media storage as a small fixed set of libraries whose ids are computed from its own
 * id. The storage learns which kind it is by comparing its id with its parent's, so both ids must
 * be readable before Initialize or LoadChildren runs. Initialize registers the property
 * descriptions and object kinds for that media type, and LoadChildren adds the libraries from a
 * table. AllocateObject and InitializeObject serve the other path, on which children kept in the
 * database become objects again. Changes to children are refused, apart from updates of a library.
 */
#include "WpdMediaStorage.h"

#include "KxVariant.h"
#include "WpdFile.h"
#include "WpdFolder.h"
#include "WpdMediaIds.h"
#include "WpdMediaLibrary.h"
#include "WpdPhone.h"
#include "WpdPlaylist.h"
#include "WpdPlaylists.h"
#include "WpdStorage.h"

#include <limits>

namespace Kx::Wpd {

namespace {

constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kTypeGuid = 28;
constexpr uint32_t kTypeGuidList = 66;
constexpr uint32_t kTypePropIdList = 67;
constexpr uint32_t kTypeUInt8 = 17;
constexpr uint32_t kTypeDateTime = 10;
constexpr uint32_t kSettingStored = 0x7;
constexpr uint32_t kSettingReadOnly = 0x1;

// Describes the settings a library can carry. Five rows share kSettingStored; the last update time
// alone is marked kSettingReadOnly. A new library setting needs a row here to reach the storages,
// which all register this one list.
class LibraryPropInfoList : public CKxPropInfoList {
public:
    LibraryPropInfoList()
    {
        Add(kKxSearchLocationsKey, 1, kTypeGuidList, kSettingStored, u"Search folders", kNoLimit, kNoLimit, 0);
        Add(kKxDefaultSaveLocationKey, 1, kTypeGuid, kSettingStored, u"Default save location", kNoLimit, kNoLimit, 0);
        Add(kKxAutoFoldersKey, 1, kTypePropIdList, kSettingStored, u"Auto generate folders", kNoLimit, kNoLimit, 0);
        Add(kKxConversionFormatKey, 1, kTypeGuid, kSettingStored, u"Conversion format", kNoLimit, kNoLimit, 0);
        Add(kKxConversionLevelKey, 1, kTypeUInt8, kSettingStored, u"Conversion profile", kNoLimit, kNoLimit, 0);
        Add(kKxLastUpdatedKey, 1, kTypeDateTime, kSettingReadOnly, u"Last time updated", kNoLimit, kNoLimit, 0);
    }
};

// One library that a storage lists. The ids are held by reference, so a row may only name
// constants that live as long as the program. The name also selects the class: LoadChildren makes
// a WpdMediaLibrary for a row with a name and a WpdPlaylists for a row without one.
struct LibraryRow {
    const Guid& mask;
    const Guid& format;
    const char16_t* name; // null: the library names itself
};
constexpr LibraryRow kMusicChildren[] = {
    {kMusicLibraryMask, kKxFormatMusicLibrary, u"MusicLibrary"},
    {kPlaylistLibraryMask, kKxFormatPlaylistLibrary, nullptr},
};
constexpr LibraryRow kImageChildren[] = {
    {kImageLibraryMask, kKxFormatImageLibrary, u"ImageLibrary"},
    {kCameraLibraryMask, kKxFormatCameraLibrary, u"CameraLibrary"},
};
// The camera library has the same mask here as in the image table. Its id still differs between
// the two storages, because the mask is combined with the id of the storage that lists it.
constexpr LibraryRow kVideoChildren[] = {
    {kVideoLibraryMask, kKxFormatVideoLibrary, u"VideoLibrary"},
    {kCameraLibraryMask, kKxFormatCameraLibrary, u"CameraLibrary"},
};

// Accepts the four formats that WpdMediaLibrary serves. The playlist library is left out because
// AllocateObject rebuilds it as a WpdPlaylists.
bool IsMediaLibraryFormat(const Guid& format)
{
    return format == kKxFormatMusicLibrary || format == kKxFormatImageLibrary || format == kKxFormatVideoLibrary ||
           format == kKxFormatCameraLibrary;
}

} // namespace

// The list is built on the first call and shared afterwards. The static pointer keeps its
// reference until the program ends, so the raw pointer returned stays valid between calls.
IKxPropInfoList* GetMediaLibraryPropInfoList()
{
    static const CKxPtr<CKxPropInfoList> list(new LibraryPropInfoList());
    return list.Get();
}

// Tests the storage's id against the parent's id combined with each mask, the same sum by which
// WpdMultimedia::LoadChildren made it. A change of mask or formula must therefore be made on both
// sides. The return value has no room for an error, so callers run this inside Guard, which turns
// a failed id read into their result.
WpdMediaStorage::Kind WpdMediaStorage::WhichStorage()
{
    Guid own, parent;
    CheckResult(GetOid(&own));
    CheckResult(GetPid(&parent));
    if (own == XorIds(parent, kMusicStorageMask))
        return Kind::Music;
    if (own == XorIds(parent, kImageStorageMask))
        return Kind::Images;
    if (own == XorIds(parent, kVideoStorageMask))
        return Kind::Videos;
    return Kind::None;
}

// The format and the base class come first, then what depends on the kind. A storage whose id
// matches no mask still succeeds, but gets only the folder descriptions: no type, no library
// settings and no item kind.
Kx::Result WpdMediaStorage::Initialize()
{
    return Guard([&]() -> Result {
        CheckResult(SetFormat(kKxFormatLocalDb));
        CheckResult(CKxStorageObjectImpl::Initialize());
        CheckResult(SetPropInfoList(kKxTypeFolder, Guid(), GetFolderPropInfoList()));
        Guid type, mediaType;
        switch (WhichStorage()) {
        case Kind::Music:
            type = kKxTypeStorageMusic;
            mediaType = kKxTypeAudio;
            break;
        case Kind::Images:
            type = kKxTypeStorageImage;
            mediaType = kKxTypeImage;
            break;
        case Kind::Videos:
            type = kKxTypeStorageVideo;
            mediaType = kKxTypeVideo;
            break;
        case Kind::None:
            return KX_OK;
        }
        CheckResult(SetPropInfoList(kKxTypeMediaLibrary, Guid(), GetMediaLibraryPropInfoList()));
        CheckResult(SetType(type));
        // Registers the kind of item this storage holds; the music storage registers playlists as
        // a second kind. Unlike the descriptions below, a failure here fails Initialize.
        CheckResult(CreateGenObject(kClassItem, mediaType, Guid()));
        if (mediaType == kKxTypeAudio) {
            CheckResult(CreateGenObject(kClassItem, kKxTypePlaylist, Guid()));
            // The playlist rows only describe: a storage without them still works.
            IgnoreResult(SetPropInfoList(kKxTypePlaylist, Guid(), WpdPlaylist::GetSharedPropInfoList()));
        }
        IgnoreResult(SetPropInfoList(mediaType, Guid(), GetMediaFilePropInfoList(mediaType))); // descriptions only
        return KX_OK;
    });
}

// Picks the table for the storage's kind and adds the libraries the session lacks. With no
// matching kind it succeeds with nothing listed.
Kx::Result WpdMediaStorage::LoadChildren(uint32_t, IKxStorageSession* session)
{
    if (!session)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        const LibraryRow* begin = nullptr;
        const LibraryRow* end = nullptr;
        switch (WhichStorage()) {
        case Kind::Music:
            begin = std::begin(kMusicChildren);
            end = std::end(kMusicChildren);
            break;
        case Kind::Images:
            begin = std::begin(kImageChildren);
            end = std::end(kImageChildren);
            break;
        case Kind::Videos:
            begin = std::begin(kVideoChildren);
            end = std::end(kVideoChildren);
            break;
        case Kind::None:
            return KX_OK;
        }
        Guid own;
        CheckResult(GetOid(&own));
        for (const LibraryRow* row = begin; row != end; ++row) {
            const Guid id = XorIds(own, row->mask);
            // Ids are the same on every listing, so a library from an earlier one is recognised
            // here. If an image storage has "ImageLibrary" but not "CameraLibrary", only the
            // second is made.
            if (session->IsKnownObject(id))
                continue;
            CKxPtr<IKxObject> child;
            if (row->name) {
                child.Assign(static_cast<IKxObject*>(new WpdMediaLibrary()));
                CheckResult(child->SetFormat(row->format));
                CheckResult(child->SetName(row->name));
            } else {
                child.Assign(static_cast<IKxObject*>(new WpdPlaylists()));
            }
            CheckResult(child->SetOid(id));
            // The id, and for a media library the format and name too, are in place before the
            // child is initialized, and the session gets the child only after that succeeds. A
            // failure in either step ends the loop, so later rows are not tried.
            CheckResult(InitializeChild(child));
            CheckResult(session->AddObject(child, 0));
        }
        return KX_OK;
    });
}

// Accepts an update of a media library and does no work for it. An update of a folder or file,
// like any add or delete, gives EKX_NOT_SUPPORTED.
Kx::Result WpdMediaStorage::ApplyOperation(void*, CKxOperItem* item, IKxStorageSession*)
{
    if (!item)
        return EKX_INVALID_PARAMETER;
    if (item->Kind() != kOperUpdate)
        return EKX_NOT_SUPPORTED;
    IKxObject* object = item->Object();
    if (!object)
        return EKX_INVALID_PARAMETER;
    return Guard([&]() -> Result {
        Guid type;
        CheckResult(object->GetType(&type));
        // The framework stores the library's changed settings.
        return type == kKxTypeMediaLibrary ? KX_OK : EKX_NOT_SUPPORTED;
    });
}

Kx::Result WpdMediaStorage::DeleteChildTree(void*, CKxOperItem*, IKxStorageSession*)
{
    return EKX_NOT_SUPPORTED;
}

Kx::Result WpdMediaStorage::CopyChild(void*, IKxObject*, IKxObject*, uint32_t*, IKxObject**, IKxStorageSession*)
{
    return EKX_NOT_SUPPORTED;
}

Kx::Result WpdMediaStorage::MoveChild(void*, IKxObject*, IKxObject*, uint32_t*, IKxObject**, IKxStorageSession*)
{
    return EKX_NOT_SUPPORTED;
}

// Maps a stored record's class, type and format to a new, still uninitialized object; the id is
// not used. *out is cleared first, so a caller that gets an unsupported combination is left with
// null.
Kx::Result WpdMediaStorage::AllocateObject(Kx::Guid, uint32_t cls, Kx::Guid type, Kx::Guid format, IKxObject** out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    *out = nullptr;
    return Guard([&]() -> Result {
        CKxPtr<IKxObject> object;
        if (cls == kClassContainer) {
            if (type == kKxTypeMediaLibrary && IsMediaLibraryFormat(format)) {
                object.Assign(static_cast<IKxObject*>(new WpdMediaLibrary()));
                // One class serves four library formats, so the rebuilt object must be told which
                // it is. The other classes made here are given no format.
                CheckResult(object->SetFormat(format));
            } else if (type == kKxTypeMediaLibrary && format == kKxFormatPlaylistLibrary) {
                object.Assign(static_cast<IKxObject*>(new WpdPlaylists()));
            } else if (type == kKxTypeFolder) {
                object.Assign(static_cast<IKxObject*>(new WpdFolder()));
            } else if (type == kKxTypePlaylist) {
                object.Assign(static_cast<IKxObject*>(new WpdPlaylist()));
            }
        } else if (cls == kClassItem) {
            // Items become WpdFile whatever their type, so audio, images and videos need no cases
            // of their own.
            object.Assign(static_cast<IKxObject*>(new WpdFile()));
        }
        if (!object)
            return EKX_NOT_SUPPORTED;
        // QueryInterface gives the caller a reference of its own; the local pointer drops the
        // first one on return.
        return object->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
    });
}

Kx::Result WpdMediaStorage::ApplyStoredForm(IKxObject* record)
{
    return ApplyChildStoredForm(record, [this](const Guid& id, QString* out) { return GetObjectMapValue(id, out); });
}

// Second half of a rebuild, after AllocateObject. The lookup passed along reads values from this
// storage's object map, the same source ApplyStoredForm uses.
Kx::Result WpdMediaStorage::InitializeObject(IKxObject* object)
{
    return AttachRebuiltObject(this, object,
                               [this](const Guid& id, QString* out) { return GetObjectMapValue(id, out); });
}

} // namespace Kx::Wpd
