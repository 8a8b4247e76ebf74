/*
 * Lists the items of a media library from the phone, either folder by folder from known locations
 * or by searching each storage. LoadLibraryChildren settles the accepted type, joins the stored
 * locations with the default folder and walks each one with EnumFolderTree. With no location
 * known, none left on the phone, or the whole-phone option, it hands over to EnumFromDeviceRoot,
 * whose stored result feeds StoredLocations on the next call. Helpers report failure by throwing a
 * result code, so they have to run inside a Guard.
 */
#include "WpdLibraryWalk.h"

#include "KxGuidList.h"
#include "KxVariant.h"
#include "WpdContainer.h"
#include "WpdFile.h"
#include "WpdFileSystemItf.h"
#include "WpdMediaFolderNames.h"
#include "WpdMediaIds.h"
#include "WpdObjectWalk.h"
#include "WpdPlaylist.h"

#include <QString>

#include <algorithm>
#include <ctime>
#include <vector>

namespace Kx::Wpd {

namespace {

// Shared by both property writes here, the location list and the update time.
constexpr uint32_t kPropFlagsStored = 6;

// The ids of the children of a phone object, listed one by one.
Result ChildIdsOf(IWpdManager* gateway, const char16_t* parent, std::vector<std::u16string>* out)
{
    std::unique_ptr<pd::ObjectEnumerator> children;
    CheckResult(gateway->EnumObjects(parent, &children));
    if (!children)
        return EKX_NOT_INITIALIZED;
    std::vector<std::u16string> ids;
    for (;;) {
        // Children come one per call, and an empty answer marks the end. Ids are appended to *out,
        // which is not cleared first and keeps what was read before a failure.
        CheckResult(MapWpdError(children->Next(1, &ids)));
        if (ids.empty())
            return KX_OK;
        out->push_back(ids.front());
    }
}

// The type a library of the format lists.
Guid AcceptedType(IKxObject* library, const Guid& format)
{
    if (format == kKxFormatMusicLibrary)
        return kKxTypeAudio;
    if (format == kKxFormatImageLibrary)
        return kKxTypeImage;
    if (format == kKxFormatVideoLibrary)
        return kKxTypeVideo;
    if (format == kKxFormatPlaylistLibrary)
        return kKxTypePlaylist;
    // Camera libraries share one format, so the parent decides: below a video storage the library
    // lists videos. Any other parent, or one that cannot be read, gives images.
    if (format == kKxFormatCameraLibrary) {
        CKxPtr<IKxObject> parent;
        Guid parentType;
        if (Succeeded(library->GetParentObject(parent.ResetForOutput())) && parent &&
            Succeeded(parent->GetType(&parentType)) && parentType == kKxTypeStorageVideo)
            return kKxTypeVideo;
        return kKxTypeImage;
    }
    // The return type has no room for a code, so an unknown format leaves as an exception, which
    // the caller's Guard turns into its result.
    throw EKX_NOT_SUPPORTED;
}

// Every failure to read the list gives an empty one, which the caller treats like a library that
// was never searched. A single unreadable entry is dropped and the rest kept.
std::vector<Guid> StoredLocations(IKxObject* library)
{
    std::vector<Guid> out;
    CKxPtr<IKxVariant> value;
    CKxPtr<IKxGuidList> list;
    if (Failed(library->GetProperty(kKxSearchLocationsKey, value.ResetForOutput())) || !value ||
        Failed(value->GetGuidList(list.ResetForOutput())) || !list)
        return out;
    for (uint32_t i = 0; i < list->GetCount(); ++i) {
        Guid id;
        if (Succeeded(list->GetAt(i, &id)))
            out.push_back(id);
    }
    return out;
}

void StampUpdated(IKxObject* library)
{
    CKxPtr<CKxVariant> now(new CKxVariant());
    CheckResult(now->SetDateTimeValue(static_cast<int64_t>(std::time(nullptr))));
    CheckResult(library->SetPropertyImpl(kKxLastUpdatedKey, now, kPropFlagsStored));
}

// The phone id of a search location: empty when the phone no longer has
// the folder. "MyFiles" lists its storages' top level once when the folder
// is not known there (a search finds folders no client listed).
std::u16string LocationPhoneId(IWpdManager* gateway, IWpdFileSystemService* files, const Guid& id, bool* listed)
{
    CKxPtr<IKxObject> folder;
    Result found = files->GetObject(id, folder.ResetForOutput());
    // *listed is shared by all locations of one call, so the costly listing runs at most once.
    // Three unknown ids cost one listing and four lookups: two for the first id, one for each of
    // the others.
    if ((Failed(found) || !folder) && !*listed) {
        *listed = true;
        CheckResult(files->EnumerateStorages(false));
        found = files->GetObject(id, folder.ResetForOutput());
    }
    if (Failed(found) || !folder)
        return {};
    CKxPtr<CKxString> wpdId(new CKxString());
    const Result r = gateway->GetObjectId(folder, wpdId);
    if (r == EKX_NOT_AVAILABLE || r == EKX_NOT_FOUND)
        return {};
    // Other failures must not come back as an empty id: the caller would take the folder for
    // deleted and could start a whole search because of it.
    CheckResult(r);
    // A string cannot be built from a null pointer, so a null buffer becomes the empty id.
    return wpdId->GetBuffer() ? wpdId->GetBuffer() : u"";
}

} // namespace

Kx::Result EnumFromDeviceRoot(IKxObject* library, IWpdManager* gateway, uint32_t options,
                              IKxStorageSession* session, const std::set<Guid>& accepted)
{
    if (!library || !gateway || !session)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        std::vector<std::u16string> tops;
        CheckResult(ChildIdsOf(gateway, pd::kDeviceObjectId, &tops));
        Guid format;
        CheckResult(library->GetFormat(&format));
        const WpdSkipList skip(format);
        // The read asks for just these properties; one used further down in the loop has to be
        // added here too.
        const pd::KeyCollection keys{pd::kObjectPersistentUniqueId, pd::kObjectContentType,
                                     pd::kObjectOriginalFileName};
        CKxPtr<CKxGuidList> found(new CKxGuidList());
        // Keeps the first failure only. If folder 2 cannot be read and the walk of folder 4 fails,
        // the next storage is still searched and the code of folder 2 is returned.
        Result failure = KX_OK;
        // A failure to walk a storage's root or to list its children ends the whole search at
        // once, unlike a failure in one of its folders.
        for (const std::u16string& top : tops) {
            // The items lying in the storage's root; the storage itself is
            // no search location.
            CheckResult(EnumFolderTree(library, gateway, top, options, session, accepted, NewPhonePlaylist));
            std::vector<std::u16string> children;
            CheckResult(ChildIdsOf(gateway, top.c_str(), &children));
            for (const std::u16string& child : children) {
                pd::Values values;
                const Result read = gateway->GetObjectValues(child.c_str(), &values, &keys);
                if (Failed(read)) {
                    // The folder is passed over, so the search is not whole:
                    // a phone gone here must not leave a shorter location list.
                    if (Succeeded(failure))
                        failure = read;
                    continue;
                }
                Guid contentType;
                // Not counted as a failure: objects that are no folders were already covered by
                // the walk of the root.
                if (values.GetGuid(pd::kObjectContentType, &contentType) != pd::Status::Ok ||
                    contentType != pd::kContentTypeFolder)
                    continue;
                std::u16string name;
                // The substitute name serves only the skip-list test; the folder is still walked
                // by its phone id.
                if (!PhoneText(values, pd::kObjectOriginalFileName, &name))
                    name = u"Unknown";
                if (skip.Contains(QString::fromStdU16String(name)))
                    continue;
                uint64_t counter = 0;
                const Result walked = EnumFolderTree(library, gateway, child, options, session, accepted,
                                                     NewPhonePlaylist, &counter, true);
                if (Failed(walked)) {
                    // The rest of this storage is not looked at; the search
                    // goes on and its locations are not written.
                    if (Succeeded(failure))
                        failure = walked;
                    break;
                }
                std::u16string persistent;
                // A folder without accepted items, or without a persistent id to derive an id
                // from, is no location. Items already found in it stay listed.
                if (counter == 0 || !PhoneText(values, pd::kObjectPersistentUniqueId, &persistent) ||
                    persistent.empty())
                    continue;
                // LocationPhoneId later looks the folder up by this id, so it has to match the id
                // the file system service knows the folder by.
                Guid id;
                CheckResult(MakeNameId(persistent.c_str(), &id));
                if (!found->Contains(id))
                    CheckResult(found->Add(id));
            }
        }
        if (Failed(failure))
            return failure;
        // The list may be empty when no top-level folder held items. It is written all the same,
        // and a library without a default folder then searches the phone again next time.
        CKxPtr<CKxVariant> value(new CKxVariant());
        CheckResult(value->SetGuidList(found));
        CheckResult(library->SetPropertyImpl(kKxSearchLocationsKey, value, kPropFlagsStored));
        return KX_OK;
    });
}

Kx::Result LoadLibraryChildren(IKxObject* library, uint32_t options, IKxStorageSession* session)
{
    if (!library || !session)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway = GatewayOf(library);
        Guid format;
        CheckResult(library->GetFormat(&format));
        const std::set<Guid> accepted{AcceptedType(library, format)};
        CKxPtr<IWpdFileSystemService> files;
        CheckResult(library->GetInterface(IID_IWpdFileSystemService, reinterpret_cast<void**>(files.ResetForOutput())));
        if (!files)
            return EKX_INVALID_POINTER;

        std::vector<Guid> locations = StoredLocations(library);
        CKxPtr<IKxObject> linked;
        const Result link = GetLinkedFolder(library, linked.ResetForOutput());
        if (Succeeded(link)) {
            Guid id;
            CheckResult(linked->GetOid(&id));
            // Keeps the default folder from being walked twice. Stored A and B with default B stay
            // A, B; with default C they become A, B, C.
            if (std::find(locations.begin(), locations.end(), id) == locations.end())
                locations.push_back(id);
        } else if (link != EKX_NOT_FOUND && link != EKX_NOT_SUPPORTED) {
            // A phone family without default folders still lists its media.
            return link;
        }

        const bool wholePhone = (options & kEnumWholePhone) != 0;
        if (format == kKxFormatCameraLibrary) {
            if (wholePhone)
                return EKX_NOT_SUPPORTED;
            // Has to come before the choice below, where an empty list means a search of the whole
            // phone.
            if (locations.empty())
                return KX_OK;
        }
        Result result = KX_OK;
        // The whole-phone option sets the known locations aside, even when there are some.
        if (wholePhone || locations.empty()) {
            result = EnumFromDeviceRoot(library, gateway, options, session, accepted);
        } else {
            // Tells folders that are gone from folders that are merely empty: one location still
            // on the phone, even without items, is enough to prevent the whole search.
            bool anyFound = false;
            bool listed = false;
            for (const Guid& id : locations) {
                const std::u16string wpdId = LocationPhoneId(gateway, files, id, &listed);
                if (wpdId.empty())
                    continue; // the folder is gone from the phone
                anyFound = true;
                // A failed walk ends the listing at once, so later locations are not visited and
                // the update time stays as it was.
                CheckResult(EnumFolderTree(library, gateway, wpdId, options, session, accepted, NewPhonePlaylist,
                                           nullptr, true));
            }
            if (!anyFound)
                result = EnumFromDeviceRoot(library, gateway, options, session, accepted);
        }
        // Runs last so that the time stands for a complete listing. If the time cannot be stored,
        // the call fails although the items were listed.
        if (Succeeded(result))
            StampUpdated(library);
        return result;
    });
}

} // namespace Kx::Wpd
