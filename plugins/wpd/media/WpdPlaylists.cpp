/*
 * Makes, renames, merges and deletes the phone's playlists below their library object. AddChild is
 * the centre: it checks the name against the stored playlists through PlaylistsNamed, then either
 * merges into the one found or creates a new object on the phone, and in both cases leaves the
 * tracks to CopyPlaylistContent. That method puts the tracks into the music library before it sets
 * them as references, since a reference needs the id the library gave the track. The operation
 * item carries the outcome back: the playlist that takes the source's place and, after a merge,
 * the merged flag.
 */
#include "WpdPlaylists.h"

#include "KxAddObjectsHandler.h"
#include "KxDatabaseQueries.h"
#include "KxGuidList.h"
#include "KxObjectList.h"
#include "KxRuleList.h"
#include "KxString.h"
#include "KxVariant.h"
#include "KxWpdFormatMaps.h"
#include "KxWpdManagerItf.h"
#include "WpdFile.h"
#include "WpdFileKeys.h"
#include "WpdGatewayText.h"
#include "WpdLibraryWalk.h"
#include "WpdMediaIds.h"
#include "WpdObjectWalk.h"
#include "WpdPhone.h"
#include "WpdPlaylist.h"

#include <string>

namespace Kx::Wpd {

namespace {

// Bits of the operation item's flags. When both are set (0x3) AddChild merges, because it tests
// that bit first.
constexpr uint32_t kMergeIntoExisting = 0x1;
constexpr uint32_t kNumberTakenName = 0x2;
constexpr int kMostNumberedNames = 99;
// EnumObjectsBegin option: what the store holds.
constexpr uint32_t kStoredListing = 0;

// The source playlist's tracks (a source that lists nothing has none).
CKxPtr<CKxObjectList> TracksOf(IKxObject* source)
{
    CKxPtr<CKxObjectList> tracks(new CKxObjectList());
    CKxPtr<IKxObjectEnumerator> enumerator;
    const Result asked = enumerator.QueryFrom(source);
    if (asked == EKX_NOT_SUPPORTED_INTERFACE)
        return tracks;
    CheckResult(asked);
    CKxEnumContext* ctx = nullptr;
    CheckResult(enumerator->EnumObjectsBegin(0, nullptr, nullptr, &ctx));
    // Failures inside the loop are kept in r and not thrown, because a throw would skip
    // EnumObjectsEnd and leave the walk open.
    Result r = KX_OK;
    for (;;) {
        CKxPtr<IKxObject> track;
        r = enumerator->EnumObjectsNext(ctx, track.ResetForOutput());
        // Both codes are taken as the normal end of the list, so r goes back to KX_OK and the
        // check after the loop lets the tracks through.
        if (r == EKX_ALL_LISTED || r == EKX_INVALID_HANDLE) {
            r = KX_OK;
            break;
        }
        if (Failed(r))
            break;
        if (track && Failed(r = tracks->Add(track)))
            break;
    }
    IgnoreResult(enumerator->EnumObjectsEnd(ctx)); // the walk is over either way
    CheckResult(r);
    return tracks;
}

} // namespace

Kx::Result WpdPlaylists::Initialize()
{
    return Guard([&]() -> Result {
        CheckResult(SetType(kKxTypeMediaLibrary));
        CheckResult(SetFormat(kKxFormatPlaylistLibrary));
        CheckResult(SetName(u"Playlist library"));
        CheckResult(CKxContainerObjectImpl::Initialize());
        IgnoreResult(AddToStorage(static_cast<IKxObject*>(this))); // the store's cache only; it finds it anyway
        return CreateGenObject(kClassContainer, kKxTypePlaylist, Guid());
    });
}

Kx::Result WpdPlaylists::LoadChildren(uint32_t options, IKxStorageSession* session)
{
    return LoadLibraryChildren(static_cast<IKxObject*>(this), options, session);
}

Kx::Result WpdPlaylists::HandleCommand(Kx::PropKey command, IKxParamList* params)
{
    // An empty command key is answered here with success and does not reach the base class.
    if (command == PropKey())
        return KX_OK;
    return WpdContainerT::HandleCommand(command, params);
}

Kx::Result WpdPlaylists::DeleteChildTree(void*, CKxOperItem* item, IKxStorageSession*)
{
    // A playlist holds no phone objects: its deletion is a flat one.
    return DeletePhoneChild(static_cast<IKxObject*>(this), item, false);
}

std::vector<Guid> WpdPlaylists::PlaylistsNamed(const std::u16string& name)
{
    // The database compares the name (a bound value, ignoring ASCII case);
    // only this library's playlists count.
    CKxPtr<CKxRuleList> rules(new CKxRuleList());
    CKxPtr<CKxVariant> value(new CKxVariant(name.c_str()));
    CheckResult(rules->AddRule(kRuleTextEqual, kKeyName, value));
    CKxPtr<IKxGuidList> selected;
    CheckResult(SelectDatabaseObjects(static_cast<IKxObject*>(this), rules, selected.ResetForOutput()));
    // With no match in the database the walk over the children is spared, which matters when
    // AddChild tries many numbered names in a row.
    std::vector<Guid> out;
    if (!selected || selected->GetCount() == 0)
        return out;
    ChildWalk walk(static_cast<IKxObject*>(this), kStoredListing);
    CKxPtr<IKxObject> child;
    while (walk.Next(&child)) {
        Guid id;
        CheckResult(child->GetOid(&id));
        // The selection may hold other objects of the same name, such as a track; only ids that
        // are also children of this library pass. The result is in walk order, and AddChild merges
        // into its first entry.
        if (selected->Contains(id))
            out.push_back(id);
    }
    return out;
}

Kx::Result WpdPlaylists::AddChild(void*, CKxOperItem* item, IKxStorageSession* session)
{
    if (!item || !item->Object())
        return EKX_INVALID_PARAMETER;
    IKxObject* source = item->Object();
    const Result r = Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway = GatewayOf(this);
        CKxPtr<IKxObject> folder;
        CheckResult(GetLinkedFolder(folder.ResetForOutput()));
        // The new object's parent on the phone is the folder linked to this library, not the
        // library object itself.
        const std::u16string parentId = PhoneIdOf(gateway, folder);

        std::u16string name;
        CKxPtr<IKxVariant> nameValue;
        CKxPtr<IKxString> nameText;
        // A source without a readable text name is refused before anything is written to the
        // phone.
        if (Failed(source->GetPropertyImpl(kKeyName, nameValue.ResetForOutput(), kPropFlagsPublic)) || !nameValue ||
            Failed(nameValue->GetString(nameText.ResetForOutput())) || !nameText || !nameText->GetBuffer())
            return EKX_INVALID_PARAMETER;
        name = nameText->GetBuffer();
        CheckResult(ValidateObjectName(kClassItem, name));

        const std::vector<Guid> taken = PlaylistsNamed(name);
        if (!taken.empty()) {
            const uint32_t flags = item->Flags();
            if (flags & kMergeIntoExisting) {
                CKxPtr<IKxObject> existing;
                CheckResult(GetObject(taken.front(), existing.ResetForOutput()));
                // The result is held back and returned last, so the item gets its flag and its
                // replacement even if the copy failed.
                const Result copied = CopyPlaylistContent(source, existing, flags, session, true);
                item->SetFlags(flags | kAddMerged);
                CheckResult(item->HoldReplacement(existing));
                IgnoreResult(existing->Refresh(0)); // the merge stands; a stale size is read again later
                return copied;
            }
            if (!(flags & kNumberTakenName))
                return EKX_ALREADY_EXIST;
            std::u16string free;
            // Takes the first free number. If "Mix" and "Mix(1)" exist, n = 1 is taken and n = 2
            // gives "Mix(2)". When all numbers up to 99 are taken, free stays empty and the add is
            // refused.
            for (int n = 1; n <= kMostNumberedNames && free.empty(); ++n) {
                const std::string number = std::to_string(n);
                const std::u16string candidate = name + u"(" + std::u16string(number.begin(), number.end()) + u")";
                if (PlaylistsNamed(candidate).empty())
                    free = candidate;
            }
            if (free.empty())
                return EKX_ALREADY_EXIST;
            name = free;
            CKxPtr<CKxVariant> renamed(new CKxVariant(name.c_str()));
            // The source object itself takes the numbered name, before the playlist is created.
            CheckResult(source->SetPropertyImpl(kKeyName, renamed, kPropFlagsPublic));
        }

        Guid family;
        CheckResult(gateway->GetDeviceFamily(&family));
        const bool tirra = family == kFamilyTirra;
        pd::Values values;
        values.SetString(pd::kObjectParentId, parentId);
        values.SetString(pd::kObjectName, name);
        values.SetString(pd::kObjectOriginalFileName, name + (tirra ? u".pla" : u".vir"));
        values.SetBool(pd::kObjectCanDelete, true);
        values.SetGuid(pd::kObjectFormat, pd::kFormatPla);
        values.SetGuid(pd::kObjectContentType, pd::kContentTypePlaylist);
        // Created with no references; CopyPlaylistContent sets them at the end, once the tracks
        // have their ids in the library.
        values.Set(pd::kObjectReferences, pd::PropValue::FromCollection({}));
        std::shared_ptr<pd::Content> content;
        CheckResult(gateway->GetContent(&content));
        std::u16string newId;
        // Mapped but not thrown, because a refused format is still to be answered with a second
        // try under the other file name. Any other failure, or a refusal on a Tirra phone, which
        // was already offered ".pla", is final.
        const Result made = MapWpdError(content->CreateObjectWithPropertiesOnly(values, &newId));
        if (Failed(made)) {
            if (made != EKX_NOT_SUPPORTED_FORMAT || tirra)
                return made;
            // A phone that does not take ".vir" gets the other name.
            values.SetString(pd::kObjectOriginalFileName, name + u".pla");
            CheckWpd(content->CreateObjectWithPropertiesOnly(values, &newId));
        }
        if (newId.empty())
            return EKX_FAILED;
        pd::Values created;
        const pd::KeyCollection keys{pd::kObjectPersistentUniqueId};
        // The phone returns only its object id, so the persistent id is read back; the playlist's
        // Guid is made from it, and without one the add fails.
        CheckResult(gateway->GetObjectValues(newId.c_str(), &created, &keys));
        std::u16string persistent;
        if (!PhoneText(created, pd::kObjectPersistentUniqueId, &persistent) || persistent.empty())
            return EKX_FAILED;
        CheckResult(gateway->CacheObjectId(persistent.c_str(), newId.c_str()));
        Guid id;
        CheckResult(MakeNameId(persistent.c_str(), &id));
        CKxPtr<IKxObject> playlist = NewPhonePlaylist();
        // Id, name and persistent id are set before InitializeChild, so the playlist is already
        // identified when it is initialised.
        CheckResult(playlist->SetOid(id));
        CheckResult(playlist->SetName(name.c_str()));
        CKxPtr<CKxVariant> persistentValue(new CKxVariant(persistent.c_str()));
        CheckResult(playlist->SetPropertyImpl(kKxPersistentIdKey, persistentValue, kPropFlagsPublic));
        FilePersistentId(session, playlist);
        CheckResult(InitializeChild(playlist));
        IgnoreResult(playlist->Refresh(0)); // what the phone tells of it; the playlist stands without
        // Handed to the item before the tracks are copied: if the copy fails, the item still holds
        // the playlist that now exists on the phone.
        CheckResult(item->HoldReplacement(playlist));
        return CopyPlaylistContent(source, playlist, item->Flags(), session, false);
    });
    // A gateway that is not initialised is reported to the caller as a lost connection.
    return r == EKX_NOT_INITIALIZED ? EKX_CONNECTION_LOST : r;
}

Kx::Result WpdPlaylists::UpdateChild(void*, CKxOperItem* item, IKxStorageSession*)
{
    if (!item || !item->Object())
        return EKX_INVALID_PARAMETER;
    return Guard([&]() -> Result {
        IKxObject* object = item->Object();
        std::u16string name;
        CheckResult(ReadText(object, kKeyName, &name));
        CheckResult(ValidateObjectName(kClassItem, name));
        CKxPtr<IWpdManager> gateway = GatewayOf(this);
        pd::Values values;
        // Only the object name is sent; the original file name is not among the values written.
        values.SetString(pd::kObjectName, name);
        WritePhoneValues(gateway, PhoneIdOf(gateway, object), values);
        return KX_OK;
    });
}

Kx::Result WpdPlaylists::CopyPlaylistContent(IKxObject* source, IKxObject* target, uint32_t flags,
                                             IKxStorageSession* session, bool merge)
{
    if (!source || !target)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        CKxPtr<CKxObjectList> tracks = TracksOf(source);
        CKxPtr<CKxGuidList> ids(new CKxGuidList());
        // A merge starts from the target's present references. A plain copy starts from an empty
        // list, so a source without tracks leaves the target with none.
        if (merge) {
            CKxPtr<IKxGuidList> existing;
            CheckResult(target->GetReferences(existing.ResetForOutput(), kReferencesFull));
            if (existing)
                CheckResult(ids->CopyFrom(existing));
        }
        if (tracks->GetCount() != 0) {
            CKxPtr<IKxObject> library = MusicLibraryOf(static_cast<IKxObject*>(this));
            CKxPtr<CKxAddObjectsHandler> handler(new CKxAddObjectsHandler(session));
            CKxPtr<CKxGuidList> added(new CKxGuidList());
            CheckResult(handler->AddObjects(library, tracks, flags & kAddMerged, added, nullptr));
            for (uint32_t i = 0; i < added->GetCount(); ++i) {
                Guid id;
                CheckResult(added->GetAt(i, &id));
                // When merging, a track already in the list is not added again: references A, B
                // and added tracks B, C give A, B, C. A plain copy keeps repeats, so a track
                // listed twice in the source stays listed twice.
                if (!merge || !ids->Contains(id))
                    CheckResult(ids->Add(id));
            }
        }
        return target->SetReferences(ids, kReferencesFull);
    });
}

} // namespace Kx::Wpd
