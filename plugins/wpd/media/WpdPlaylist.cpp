/*
 * Keeps a playlist object and its counterpart on the phone in step. The reference list is
 * translated in both directions: loading turns the phone ids stored in the playlist into Guids
 * made from each track's persistent id, and saving looks the Guids up and stores the phone ids of
 * the objects found. Adding a track goes through the music library first, so the list receives the
 * Guid of a track that lives there. Failed steps throw inside Guard, which hands the failure back
 * as the method's result.
 */
#include "WpdPlaylist.h"

#include "KxAddObjectHandler.h"
#include "KxGuidList.h"
#include "KxString.h"
#include "KxVariant.h"
#include "KxWpdFormatMaps.h"
#include "KxWpdManagerItf.h"
#include "WpdContainer.h"
#include "WpdFile.h"
#include "WpdFileKeys.h"
#include "WpdMediaIds.h"
#include "WpdObjectWalk.h"

#include <limits>

namespace Kx::Wpd {

namespace {

constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kTypeString = 30;
constexpr uint32_t kTypeUInt64 = 20;
constexpr uint32_t kAttrKeptOnPhone = 0x1;
constexpr uint32_t kAttrDeletableAll = 0x7;
constexpr uint32_t kAttrHidden = 0x08;
constexpr uint32_t kAttrSystem = 0x10;

class PlaylistPropInfoList : public CKxPropInfoList {
public:
    PlaylistPropInfoList()
    {
        Add(kKeyName, 1, kTypeString, 259, u"Playlist Title", 1, 255, 0);
        Add(kKxFileNameKey, 1, kTypeString, 1, u"File name", 1, 255, 0);
        Add(kKxFileSizeKey, 1, kTypeUInt64, 1, u"File size", kNoLimit, kNoLimit, 0);
    }
};

void Put(IKxObject* object, const PropKey& key, CKxVariant* value)
{
    IgnoreResult(object->SetProperty(key, value)); // a refused value leaves the old one
}

// A date the phone does not give, or one that cannot be converted, leaves the property as it was.
void PutDate(IKxObject* object, const PropKey& key, const std::optional<int64_t>& seconds)
{
    if (!seconds)
        return;
    CKxPtr<CKxVariant> v(new CKxVariant());
    if (Succeeded(v->SetDateTimeValue(*seconds)))
        Put(object, key, v);
}

} // namespace

void WritePhoneValues(IWpdManager* gateway, const std::u16string& wpdId, const pd::Values& values)
{
    std::shared_ptr<pd::Properties> properties;
    CheckResult(gateway->GetProperties(&properties));
    pd::Values results;
    // Two checks are needed: this one covers the call as a whole, the next one the outcome for
    // each single key, which the phone reports in results.
    CheckWpd(properties->SetValues(wpdId, values, &results));
    ThrowOnValuesErrors(&results);
}

CKxPtr<IKxObject> MusicLibraryOf(IKxObject* object)
{
    CKxPtr<IWpdMultimediaService> media;
    CheckResult(object->GetInterface(IID_IWpdMultimediaService, reinterpret_cast<void**>(media.ResetForOutput())));
    // A query that succeeds without giving a pointer must end here too, since media is used right
    // below.
    if (!media)
        throw EKX_INVALID_POINTER;
    CKxPtr<IKxObject> library;
    CheckResult(media->GetMediaObject(kKxFormatMusicLibrary, library.ResetForOutput()));
    return library;
}

CKxPtr<IKxObject> NewPhonePlaylist()
{
    return CKxPtr<IKxObject>(static_cast<IKxObject*>(new WpdPlaylist()));
}

IKxPropInfoList* WpdPlaylist::GetSharedPropInfoList()
{
    // Made at the first call and kept from then on; each caller gets the same list, and the
    // pointer is lent by the static.
    static const CKxPtr<CKxPropInfoList> list(new PlaylistPropInfoList());
    return list.Get();
}

Kx::Result WpdPlaylist::Initialize()
{
    return Guard([&]() -> Result {
        CheckResult(SetType(kKxTypePlaylist));
        CheckResult(CreateGenObject(kClassItem, kKxTypeAudio, Guid()));
        return CKxVirtualContainer::Initialize();
    });
}

Kx::Result WpdPlaylist::Uninitialize()
{
    return Guard([&] { return CKxVirtualContainer::Uninitialize(); });
}

Kx::Result WpdPlaylist::Refresh(uint32_t)
{
    return Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway;
        std::u16string id;
        pd::Values values;
        // Without the phone's values nothing is changed. From here on each value is optional: one
        // the phone leaves out keeps what the object already has.
        CheckResult(ReadOwnPhoneValues(this, &gateway, &id, &values));
        std::u16string fileName;
        if (PhoneText(values, pd::kObjectOriginalFileName, &fileName)) {
            CKxPtr<CKxVariant> v(new CKxVariant(fileName.c_str()));
            Put(this, kKxFileNameKey, v);
            CKxPtr<CKxString> text(new CKxString(fileName.c_str()));
            // The format follows from the extension of the file name, so it is only set when the
            // phone gives a name.
            CheckResult(SetFormat(KxObjectTypeForExtension(text)));
        }
        uint64_t size = 0;
        if (values.GetUInt64(pd::kObjectSize, &size) == pd::Status::Ok) {
            CKxPtr<CKxVariant> v(new CKxVariant(size));
            Put(this, kKxFileSizeKey, v);
        }
        PutDate(this, kKxCreatedTimeKey, PhoneDateSeconds(values, pd::kObjectDateCreated));
        PutDate(this, kKxModifiedTimeKey, PhoneDateSeconds(values, pd::kObjectDateModified));
        uint32_t attributes = 0;
        // Starts from the present attributes so that bits set elsewhere survive. With 0 at the
        // start, a playlist that is deletable and hidden ends as 0x7 | 0x08 = 0x0F.
        CheckResult(GetAttributes(&attributes));
        bool flag = false;
        if (values.GetBool(pd::kObjectCanDelete, &flag) == pd::Status::Ok)
            attributes |= flag ? kAttrDeletableAll : kAttrKeptOnPhone;
        if (values.GetBool(pd::kObjectIsHidden, &flag) == pd::Status::Ok && flag)
            attributes |= kAttrHidden;
        if (values.GetBool(pd::kObjectIsSystem, &flag) == pd::Status::Ok && flag)
            attributes |= kAttrSystem;
        return SetAttributes(attributes);
    });
}

Kx::Result WpdPlaylist::ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session)
{
    if (!item)
        return EKX_INVALID_PARAMETER;
    if (item->Kind() == kOperAdd) {
        IKxObject* source = item->Object();
        if (!source)
            return EKX_INVALID_PARAMETER;
        // Guarded apart from the base call, so that a track the library did not take ends the
        // operation before the playlist is touched.
        const Result added = Guard([&]() -> Result {
            Guid type;
            CheckResult(source->GetType(&type));
            if (type != kKxTypeAudio)
                return EKX_NOT_SUPPORTED;
            // The track joins the music library first; the playlist refers
            // to the phone's track.
            CKxPtr<IKxObject> library = MusicLibraryOf(this);
            CKxPtr<CKxAddObjectHandler> handler(new CKxAddObjectHandler(session));
            Guid trackId;
            CheckResult(handler->AddObject(library, source, item->Flags() & kAddMerged, &trackId));
            // The base call below reads the same item, so it has to name the library's track by
            // then and no longer the source.
            item->SetObjectId(trackId);
            return KX_OK;
        });
        if (Failed(added))
            return added;
    }
    return CKxVirtualContainer::ApplyOperation(handle, item, session);
}

Kx::Result WpdPlaylist::LoadExternalReferences(IKxGuidList* list)
{
    if (!list)
        return EKX_INVALID_PARAMETER;
    return Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway = GatewayOf(this);
        const std::u16string id = PhoneIdOf(gateway, this);
        std::shared_ptr<pd::Properties> properties;
        CheckResult(gateway->GetProperties(&properties));
        const pd::KeyCollection keys{pd::kObjectReferences};
        pd::Values values;
        CheckWpd(properties->GetValues(id, &keys, &values));
        std::vector<pd::PropValue> references;
        // A playlist without a reference collection counts as empty and is no failure.
        if (values.GetCollection(pd::kObjectReferences, &references) != pd::Status::Ok)
            return KX_OK;
        const pd::KeyCollection persistentKey{pd::kObjectPersistentUniqueId};
        for (const pd::PropValue& reference : references) {
            if (reference.Kind() != pd::ValueKind::String)
                continue;
            pd::Values target;
            // The phone refers to tracks by object id, so each one costs a further read for its
            // persistent id. A failed read ends the load, while a track that merely has no
            // persistent id is skipped.
            CheckWpd(properties->GetValues(reference.Text(), &persistentKey, &target));
            std::u16string persistent;
            if (!PhoneText(target, pd::kObjectPersistentUniqueId, &persistent) || persistent.empty())
                continue;
            Guid trackId;
            // WpdPlaylists::AddChild derives a playlist's id with the same function; changing the
            // derivation in one place only would give phone objects ids that no longer match.
            CheckResult(MakeNameId(persistent.c_str(), &trackId));
            CheckResult(list->Add(trackId));
        }
        return KX_OK;
    });
}

Kx::Result WpdPlaylist::SaveExternalReferences(IKxGuidList* list)
{
    if (!list)
        return EKX_INVALID_PARAMETER;
    return Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway = GatewayOf(this);
        // The collection is rebuilt in full and written in one call, in list order. Of three
        // tracks whose second is gone, the first and third are written; if none is left, an empty
        // collection is.
        std::vector<pd::PropValue> references;
        for (uint32_t i = 0; i < list->GetCount(); ++i) {
            Guid trackId;
            CheckResult(list->GetAt(i, &trackId));
            CKxPtr<IKxObject> track;
            if (Failed(FindReferencedObject(trackId, track.ResetForOutput())) || !track)
                continue; // a track that is gone is no reference
            CKxPtr<CKxString> wpdId(new CKxString());
            if (Failed(gateway->GetObjectId(track, wpdId)) || !wpdId->GetBuffer())
                continue;
            references.push_back(pd::PropValue::FromString(wpdId->GetBuffer()));
        }
        pd::Values values;
        values.Set(pd::kObjectReferences, pd::PropValue::FromCollection(std::move(references)));
        WritePhoneValues(gateway, PhoneIdOf(gateway, this), values);
        return KX_OK;
    });
}

Kx::Result WpdPlaylist::GetPropInfoList(IKxPropInfoList** out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    return Guard([&] {
        // The caller gets a list of its own here, separate from the one GetSharedPropInfoList
        // lends out.
        CKxPtr<CKxPropInfoList> list(new PlaylistPropInfoList());
        return list->QueryInterface(IID_IKxPropInfoList, reinterpret_cast<void**>(out));
    });
}

} // namespace Kx::Wpd
