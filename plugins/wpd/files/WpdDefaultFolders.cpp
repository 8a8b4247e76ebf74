// The default folders of a media library on the phone, by phone family and
// library format, and the storage they are looked for in.
#include "WpdContainer.h"

#include "KxGenObject.h"
#include "KxString.h"
#include "KxVariant.h"
#include "KxWpdManagerItf.h"
#include "WpdFileKeys.h"
#include "WpdGatewayText.h"
#include "WpdObjectWalk.h"
#include "WpdPhone.h"

#include <QString>

namespace Kx::Wpd {

namespace {

// EnumObjectsBegin options of a fresh listing (from the phone, in-memory
// copies), and of a listing of what the store holds.
constexpr uint32_t kFreshListing = 5;
constexpr uint32_t kStoredListing = 0;
constexpr uint32_t kPropFlagsStored = 6;

// One folder directly below the storage, and the names tried below it. `inner` holds alternatives,
// not a path: ResolveDefaultFolder takes the first that succeeds, and an empty `inner` makes `top`
// itself the answer. `create` governs both levels.
struct DefaultFolders {
    std::u16string top;
    std::vector<std::u16string> inner;
    bool create = true;
};

// The table of default folders; EKX_NOT_SUPPORTED outside it.
DefaultFolders FoldersFor(const Guid& family, const DefaultFolderQuery& q)
{
    // A known family with a format outside its rows falls through to the throw at the end, just as
    // an unknown family does. Since the refusal is thrown and not returned, this has to be called
    // inside a Guard, as ResolveDefaultFolder does.
    const Guid& f = q.libraryFormat;
    if (family == kFamilyTirra) {
        if (f == kKxFormatMusicLibrary)
            return {u"Music", {}, true};
        if (f == kKxFormatPlaylistLibrary)
            return {u"Playlists", {}, true};
        if (f == kKxFormatImageLibrary)
            return {u"Pictures", {}, true};
        if (f == kKxFormatVideoLibrary)
            return {u"Movies", {}, true};
        // The camera rows are the ones with `create` off, so a missing camera folder is answered
        // as not found and nothing is made on the phone.
        if (f == kKxFormatCameraLibrary)
            return {u"DCIM", {}, false};
    } else if (family == kFamilyOrlix) {
        if (f == kKxFormatMusicLibrary)
            return {u"Sounds", {u"MyMusic"}, true};
        if (f == kKxFormatPlaylistLibrary)
            return {u"Playlists", {}, true};
        if (f == kKxFormatImageLibrary)
            return {u"Images", {u"MyImages"}, true};
        if (f == kKxFormatVideoLibrary)
            return {u"Videos", {u"MyVideos"}, true};
        // The inner names are spellings of one folder, tried from left to right. Since `create` is
        // off, the first spelling that is there wins and none is added.
        if (f == kKxFormatCameraLibrary)
            return {q.inVideoStorage ? u"Videos" : u"Images",
                    {u"camera", u"kamera", u"c\u00e1mera", u"kaamera", u"c\u00e1mara", u"ceamara", u"appareil photo"},
                    false};
    }
    throw EKX_NOT_SUPPORTED;
}

CKxPtr<IKxObjectEnumerator> EnumeratorOf(IKxObject* object)
{
    CKxPtr<IKxObjectEnumerator> e;
    CheckResult(e.QueryFrom(object));
    return e;
}

} // namespace

Kx::Result CheckFolderName(const std::u16string& name)
{
    // Only the exact names "." and ".." are refused here; "..a" goes on to the next check. The
    // length counts UTF-16 units, and a name of exactly kMaxFolderNameUnits passes.
    if (name == u"." || name == u".." || name.size() > kMaxFolderNameUnits)
        return EKX_INVALID_FOLDER_NAME;
    // Control characters and the rest: the check of every create.
    return ValidateObjectName(kClassContainer, name);
}

// Picks a storage in one pass over what the store holds, without listing the phone. The order of
// preference is mass memory, then removable, then whatever else is listed. With removable A, mass
// memory B and another C, the answer is B; without B it is A.
Kx::Result SelectDefaultStorage(IKxObject* fileSystem, IKxObject** out)
{
    if (!fileSystem || !out)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        ChildWalk walk(fileSystem, kStoredListing);
        // A null id means that no storage of that kind was seen. Each match overwrites the one
        // before, so of two storages of the same kind the last listed is kept.
        Guid mass, removable, other;
        CKxPtr<IKxObject> storage;
        while (walk.Next(&storage)) {
            Guid id, format;
            CheckResult(storage->GetOid(&id));
            CheckResult(storage->GetFormat(&format));
            (format == kKxFormatMassMemory ? mass : format == kKxFormatRemovableStorage ? removable : other) = id;
        }
        const Guid chosen = !mass.IsNull() ? mass : !removable.IsNull() ? removable : other;
        if (chosen.IsNull())
            return EKX_NOT_FOUND;
        return walk.Enumerator()->GetObject(chosen, out);
    });
}

// Looks for a child of folder type by name, ignoring case, and stops at the first match. A child
// whose type or name cannot be read is passed over, and so is a file of that name. Only the create
// path checks the name itself: with `create` off, an unusable name is simply not found.
Kx::Result FindChildFolder(IKxObject* container, const std::u16string& name, IKxObject** out, bool create,
                           bool fresh)
{
    if (!container || !out)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        const QString wanted = QString::fromStdU16String(name);
        CKxPtr<IKxObject> found;
        ChildWalk walk(container, fresh ? kFreshListing : kStoredListing);
        CKxPtr<IKxObject> child;
        while (!found && walk.Next(&child)) {
            Guid type;
            std::u16string childName;
            if (Succeeded(child->GetType(&type)) && type == kKxTypeFolder && Succeeded(NameOf(child, &childName)) &&
                QString::fromStdU16String(childName).compare(wanted, Qt::CaseInsensitive) == 0)
                found = child;
        }
        if (found) {
            // The snapshot of a fresh listing stands for the folder: hand out
            // the container's own object of that id.
            Guid id;
            CheckResult(found->GetOid(&id));
            return walk.Enumerator()->GetObject(id, out);
        }
        return create ? CreateChildFolder(container, name, out) : EKX_NOT_FOUND;
    });
}

Kx::Result CreateChildFolder(IKxObject* container, const std::u16string& name, IKxObject** out)
{
    if (!container || !out)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        CheckResult(CheckFolderName(name));
        CKxPtr<IKxObjectManager> manager;
        CheckResult(manager.QueryFrom(container));
        CKxPtr<IKxObject> folder(new CKxGenObject());
        CheckResult(folder->SetClass(kClassContainer));
        CheckResult(folder->SetType(kKxTypeFolder));
        CheckResult(folder->SetName(name.c_str()));
        // The name is stored a second time under the folder name key, which is where PhoneNameOf
        // looks before it falls back to the object's own name.
        CheckResult(WriteText(folder, kKxFolderNameKey, name));
        const Result added = manager->AddObject(nullptr, folder, 0);
        if (added == EKX_ALREADY_EXIST) {
            // Taken only when the phone confirms a child of that name.
            CKxPtr<IWpdManager> gateway = GatewayOf(container);
            const std::u16string parent = PhoneIdOf(gateway, container);
            Guid id;
            // Here EKX_ALREADY_EXIST is the good answer: it means the phone found the name. Any
            // other answer, or a null id, passes the refusal of the add on to the caller.
            if (gateway->FindChildByName(parent.c_str(), name.c_str(), nullptr, &id, nullptr) != EKX_ALREADY_EXIST ||
                id.IsNull())
                return EKX_ALREADY_EXIST;
            CheckResult(folder->SetOid(id));
        } else {
            CheckResult(added);
        }
        // `folder` only served to carry the request. The caller gets the container's own object,
        // looked up by the id that the add or the name lookup left on `folder`.
        Guid id;
        CheckResult(folder->GetOid(&id));
        CKxPtr<IKxObjectEnumerator> children = EnumeratorOf(container);
        CKxPtr<IKxObject> made;
        Result got = children->GetObject(id, made.ResetForOutput());
        // Only a folder that was there before may be missing from the listing and earn a second
        // look. For one just added, a failed lookup is the answer at once.
        if (Failed(got) && added == EKX_ALREADY_EXIST) {
            // Not listed yet: a fresh listing brings it in.
            CKxEnumContext* ctx = nullptr;
            CheckResult(children->EnumObjectsBegin(kFreshListing, nullptr, nullptr, &ctx));
            IgnoreResult(children->EnumObjectsEnd(ctx)); // only the refresh was wanted
            got = children->GetObject(id, made.ResetForOutput());
        }
        CheckResult(got);
        if (!made)
            return EKX_NOT_FOUND;
        // What holds the name may be a file: no folder for the caller to
        // put anything below, and not "already there" either, which an add
        // would count as done.
        Guid type;
        CheckResult(made->GetType(&type));
        if (type != kKxTypeFolder)
            return EKX_FOLDER_NOT_FOUND;
        *out = made.Detach();
        return KX_OK;
    });
}

// Goes from storage to top folder to inner folder. A music library on kFamilyOrlix, for example,
// gets "Sounds" and then "MyMusic" below it, each made when missing.
Kx::Result ResolveDefaultFolder(const DefaultFolderQuery& query, IKxObject** out)
{
    if (!query.gateway || !query.fileSystem || !out)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        Guid family;
        CheckResult(query.gateway->GetDeviceFamily(&family));
        CKxPtr<IKxObject> storage;
        CheckResult(SelectDefaultStorage(query.fileSystem, storage.ResetForOutput()));
        const DefaultFolders folders = FoldersFor(family, query);
        CKxPtr<IKxObject> top;
        CheckResult(FindChildFolder(storage, folders.top, top.ResetForOutput(), folders.create, true));
        if (folders.inner.empty()) {
            *out = top.Detach();
            return KX_OK;
        }
        // A failure of any kind moves on to the next name, and the failure of the last name is
        // what the caller sees. Only the first name lists the phone again; the others look in the
        // store, so seven camera spellings do not cost seven phone listings.
        Result last = EKX_NOT_FOUND;
        bool fresh = true;
        for (const std::u16string& name : folders.inner) {
            last = FindChildFolder(top, name, out, folders.create, fresh);
            fresh = false;
            if (Succeeded(last))
                return last;
        }
        return last;
    });
}

Kx::Result GetLinkedFolder(IKxObject* library, IKxObject** out)
{
    if (!library || !out)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        CKxPtr<IKxObject> fileSystem;
        CheckResult(library->GetInterface(IID_IWpdFileSystemService, reinterpret_cast<void**>(fileSystem.ResetForOutput())));
        if (!fileSystem)
            return EKX_INVALID_POINTER;
        CKxPtr<IKxObjectEnumerator> services = EnumeratorOf(fileSystem);
        CKxPtr<IKxVariant> stored;
        Guid linked;
        // The remembered folder is used only if its id is still listed and the folder can be
        // refreshed. No stored value, a null id or a folder that no longer answers all lead to the
        // search below, which then replaces the stored id.
        if (Succeeded(library->GetProperty(kKxDefaultSaveLocationKey, stored.ResetForOutput())) && stored &&
            Succeeded(stored->GetGuid(&linked)) && !linked.IsNull()) {
            CKxPtr<IKxObject> folder;
            if (Succeeded(services->GetObject(linked, folder.ResetForOutput())) && folder &&
                Succeeded(folder->Refresh(0))) {
                *out = folder.Detach();
                return KX_OK;
            }
        }
        CKxPtr<IWpdManager> gateway = GatewayOf(library);
        DefaultFolderQuery query;
        query.gateway = gateway;
        query.fileSystem = fileSystem;
        CheckResult(library->GetFormat(&query.libraryFormat));
        CKxPtr<IKxObject> parent;
        Guid parentType;
        // The parent's type matters only to the camera row of kFamilyOrlix, so a parent that
        // cannot be read is no failure: the query keeps its default.
        if (Succeeded(library->GetParentObject(parent.ResetForOutput())) && parent &&
            Succeeded(parent->GetType(&parentType)))
            query.inVideoStorage = parentType == kKxTypeStorageVideo;
        CKxPtr<IKxObject> folder;
        CheckResult(ResolveDefaultFolder(query, folder.ResetForOutput()));
        Guid id;
        CheckResult(folder->GetOid(&id));
        CKxPtr<CKxVariant> value(new CKxVariant(id));
        // Saved so that the next call can take the short way above. The folder is handed out only
        // after this succeeds, so a failed save fails the call.
        CheckResult(library->SetPropertyImpl(kKxDefaultSaveLocationKey, value, kPropFlagsStored));
        *out = folder.Detach();
        return KX_OK;
    });
}

} // namespace Kx::Wpd
