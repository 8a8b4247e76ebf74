/*
 * Forms the multimedia view: it lists the media storages, passes credential commands on to the
 * file system service, and finds the library for a kind of media. Storage ids are computed from
 * the view's own id, so GetMediaObject can work out the id it wants and then look for it in a
 * listing. FindMediaItem builds on GetMediaObject: it adds an item to the matching library and, if
 * the library already has it, gives the item the id of the existing one.
 */
#include "WpdMultimedia.h"

#include "KxString.h"
#include "KxVariant.h"
#include "WpdFileSystemItf.h"
#include "WpdGatewayText.h"
#include "WpdMediaStorage.h"
#include "WpdObjectWalk.h"
#include "WpdPhone.h"

#include <ctime>

namespace Kx::Wpd {

namespace {

constexpr uint32_t kPropFlagsDatabaseOnly = 2;
constexpr uint32_t kCommandSetCredentials = 0x10;
constexpr uint32_t kCommandCheckCredentials = 0x20;
// EnumObjectsBegin options: what the store holds; from the source (a
// storage makes its libraries when it lists them).
constexpr uint32_t kStoredListing = 0;
constexpr uint32_t kFromSource = 1;

// One storage of the view. WpdMediaStorage::WhichStorage recognises its kind by the same mask, so
// a new row also needs a case there; without it the storage would list no libraries.
struct StorageRow {
    const Guid& mask;
    const char16_t* name;
};
constexpr StorageRow kStorages[] = {
    {kMusicStorageMask, u"MyMusic"},
    {kImageStorageMask, u"MyImages"},
    {kVideoStorageMask, u"MyVideos"},
};

} // namespace

// Makes the storages the session lacks. If one cannot be made, the others are still tried and the
// last such failure becomes the result.
Kx::Result WpdMultimedia::LoadChildren(uint32_t, IKxStorageSession* session)
{
    if (!session)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        Guid ownId;
        CheckResult(GetOid(&ownId));
        Result result = KX_OK;
        for (const StorageRow& row : kStorages) {
            const Guid id = XorIds(ownId, row.mask);
            // A storage the session knows but has marked deleted is made again, under the same id.
            if (session->IsKnownObject(id) && !session->IsDeletedObject(id))
                continue;
            CKxPtr<IKxObject> child(static_cast<IKxObject*>(new WpdMediaStorage()));
            Result made = child->SetOid(id);
            if (Succeeded(made))
                made = child->SetName(row.name);
            // The view's service is attached before InitializeChild, so it is already there while
            // the storage initializes.
            if (Succeeded(made))
                made = child->SetInterface(IID_IWpdMultimediaService, static_cast<IWpdMultimediaService*>(this));
            if (Succeeded(made))
                made = InitializeChild(child);
            if (Failed(made)) {
                // One storage that cannot be made leaves the others listed.
                result = made;
                continue;
            }
            // Stricter than the steps above: if the session refuses a storage, the whole listing
            // ends at once.
            CheckResult(session->AddObject(child, 0));
        }
        // The update time moves only when no storage failed, so after a partial listing it still
        // shows the last complete one.
        if (Succeeded(result) || result == EKX_ALL_LISTED) {
            CKxPtr<CKxVariant> now(new CKxVariant());
            CheckResult(now->SetDateTimeValue(static_cast<int64_t>(std::time(nullptr))));
            CheckResult(SetPropertyImpl(kKxLastUpdatedKey, now, kPropFlagsDatabaseOnly));
        }
        return result;
    });
}

// Lets through two command numbers of the multimedia set; 0x30, for example, gives
// EKX_NOT_SUPPORTED. Command and parameters are passed on unchanged, and the file system's result
// is returned as it is.
Kx::Result WpdMultimedia::HandleCommand(Kx::PropKey command, IKxParamList* params)
{
    return Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway = GatewayOf(this);
        if (command.category != kMultimediaCommandSet ||
            (command.number != kCommandSetCredentials && command.number != kCommandCheckCredentials))
            return EKX_NOT_SUPPORTED;
        // The phone's credentials are one: "MyFiles" hands them over.
        CKxPtr<IKxObject> fileSystem;
        CheckResult(GetInterface(IID_IWpdFileSystemService, reinterpret_cast<void**>(fileSystem.ResetForOutput())));
        if (!fileSystem)
            return EKX_INVALID_POINTER;
        return fileSystem->ExecuteCommand(command, params);
    });
}

// Finds a library in two steps: the kind selects a storage, then the storage's children are
// searched for that format. For the playlist library this means the music storage first, then the
// child whose format is kKxFormatPlaylistLibrary. A camera library cannot be asked for here,
// although two storages hold one.
Kx::Result WpdMultimedia::GetMediaObject(Kx::Guid kind, IKxObject** out)
{
    if (kind.IsNull() || !out)
        return EKX_INVALID_PARAMETER;
    *out = nullptr;
    return Guard([&]() -> Result {
        const Guid* mask = nullptr;
        if (kind == kKxFormatMusicLibrary || kind == kKxFormatPlaylistLibrary)
            mask = &kMusicStorageMask;
        else if (kind == kKxFormatImageLibrary)
            mask = &kImageStorageMask;
        else if (kind == kKxFormatVideoLibrary)
            mask = &kVideoStorageMask;
        else if (kind == kKxFormatMemoriesLibrary)
            mask = &kMemoriesStorageMask;
        else
            return EKX_NOT_SUPPORTED;
        Guid ownId;
        CheckResult(GetOid(&ownId));
        const Guid storageId = XorIds(ownId, *mask);
        // The storages are made when the view is listed.
        CKxPtr<IKxObject> storage;
        {
            // Lists from the source, so the storages are made if this is the first time the view
            // is opened. The inner block ends this walk before the next one starts.
            ChildWalk storages(static_cast<IKxObject*>(static_cast<WpdServiceChild*>(this)), kFromSource);
            CKxPtr<IKxObject> candidate;
            while (!storage && storages.Next(&candidate)) {
                Guid id;
                if (Succeeded(candidate->GetOid(&id)) && id == storageId)
                    CheckResult(storages.Enumerator()->GetObject(id, storage.ResetForOutput()));
            }
        }
        if (!storage)
            return EKX_NOT_FOUND;
        // Listing the storage from its source makes its libraries, so this works even if no client
        // has opened the storage yet. A child whose format cannot be read is passed over.
        ChildWalk walk(storage, kFromSource);
        CKxPtr<IKxObject> child;
        while (walk.Next(&child)) {
            Guid format;
            if (Succeeded(child->GetFormat(&format)) && format == kind)
                return child->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
        }
        return EKX_NOT_FOUND;
    });
}

// Chooses the library by the item's type and tries to add the item there. Any result other than
// EKX_ALREADY_EXIST goes straight back to the caller, a successful add included.
Kx::Result WpdMultimedia::FindMediaItem(IKxObject* item)
{
    if (!item)
        return EKX_INVALID_PARAMETER;
    return Guard([&]() -> Result {
        Guid type;
        CheckResult(item->GetType(&type));
        Guid kind;
        if (type == kKxTypeAudio)
            kind = kKxFormatMusicLibrary;
        else if (type == kKxTypeImage)
            kind = kKxFormatImageLibrary;
        else if (type == kKxTypeVideo)
            kind = kKxFormatVideoLibrary;
        else
            return EKX_NOT_SUPPORTED;
        CKxPtr<IKxObject> library;
        CheckResult(GetMediaObject(kind, library.ResetForOutput()));
        CKxPtr<IKxObjectManager> manager;
        CheckResult(manager.QueryFrom(library.Get()));
        // Flags of 0 allow neither replacing nor numbering, so an item already held is reported as
        // EKX_ALREADY_EXIST, which the code below relies on.
        const Result added = manager->AddObject(nullptr, item, 0);
        if (added != EKX_ALREADY_EXIST)
            return added;
        // The library holds it: the phone's item of that file name stands
        // for it (names compared with one fixed case mapping).
        std::u16string name;
        if (Failed(ReadText(item, kKxFileNameKey, &name)))
            return KX_OK;
        const std::u16string wanted = ToLowerText(name);
        // Compares lower-cased file names, so "Song.MP3" matches "song.mp3". The first match wins,
        // and only children the store already holds are considered.
        ChildWalk walk(library, kStoredListing);
        CKxPtr<IKxObject> child;
        while (walk.Next(&child)) {
            std::u16string childName;
            if (Succeeded(ReadText(child, kKxFileNameKey, &childName)) && ToLowerText(childName) == wanted) {
                Guid id;
                CheckResult(child->GetOid(&id));
                return item->SetOid(id);
            }
        }
        // Without a match the item keeps the id it came with, so KX_OK alone does not tell the
        // caller that the id was changed.
        return KX_OK;
    });
}

} // namespace Kx::Wpd
