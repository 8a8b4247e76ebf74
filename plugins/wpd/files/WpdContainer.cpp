#include "WpdContainer.h"

#include "KxDatabaseQueries.h"
#include "KxListItf.h"
#include "KxString.h"
#include "KxVariant.h"
#include "KxWpdFormatMaps.h"
#include "KxWpdManagerItf.h"
#include "KxWpdResult.h"
#include "WpdFile.h"
#include "WpdFileKeys.h"
#include "WpdFolder.h"

#include <algorithm>
#include <ctime>

namespace Kx::Wpd {

namespace {

constexpr uint32_t kUpdateChanged = 0x2000000;
constexpr uint32_t kChildCanDelete = 0x06;
constexpr uint32_t kClassItemCode = 7;
constexpr uint32_t kClassContainerCode = 6;
constexpr uint32_t kForceMedia = 0x1;

Guid TypeOf(IKxObject* object)
{
    Guid type;
    if (Failed(object->GetType(&type)))
        return Guid();
    return type;
}

int64_t SecondsOf(IKxVariant* value)
{
    int64_t seconds = 0;
    if (!value || Failed(value->GetDateTimeValue(&seconds)))
        return 0;
    return seconds;
}

std::u16string TextOf(IKxVariant* value)
{
    CKxPtr<IKxString> text;
    if (!value || Failed(value->GetString(text.ResetForOutput())) || !text || !text->GetBuffer())
        return {};
    return std::u16string(text->GetBuffer(), text->GetLength());
}

// Whether the store's text `stored` is what it keeps of `name`: it keeps a
// text as UTF-8, an unpaired surrogate as U+FFFD, so a name holding one
// reads back different though the phone has not changed it.
bool StoredAs(const std::u16string& stored, std::u16string_view name)
{
    return stored == name || Kx::ToUtf8String(stored) == Kx::ToUtf8String(name);
}

// `text` is followed by a NUL in memory (PhoneTextView, a literal).
void SetText(IKxObject* object, const PropKey& key, std::u16string_view text)
{
    CKxPtr<CKxVariant> v(new CKxVariant(text.data()));
    Kx::IgnoreResult(object->SetProperty(key, v)); // a name the object refuses leaves it unnamed
}

bool IsTypeOf(const std::set<Guid>& accepted, const Guid& type) { return accepted.count(type) != 0; }

// A playlist is shown by its phone name, else by its file name without the
// extension (a name whose only '.' comes first or second stays whole).
std::u16string PlaylistName(const pd::Values& values, std::u16string_view fileName)
{
    std::u16string name;
    if (PhoneText(values, pd::kObjectName, &name) && !name.empty())
        return name;
    const size_t dot = fileName.rfind(u'.');
    return std::u16string(dot != std::u16string_view::npos && dot >= 2 ? fileName.substr(0, dot) : fileName);
}

// The file was just given every value the listing read of it (under the
// phone id those values name): the listing need not read it again.
void KeepListedFrom(WpdFile* file, const pd::Values& values)
{
    std::u16string wpdId;
    if (values.GetString(pd::kObjectId, &wpdId) == pd::Status::Ok && !wpdId.empty())
        file->KeepListedFrom(std::move(wpdId));
}

// The facts of a folder its listing reads: its name (object and folder
// name), modified time and whether the phone lets it delete. `name` is
// followed by a NUL in memory.
void ApplyFolderValues(IKxObject* folder, const pd::Values& values, std::u16string_view name)
{
    SetText(folder, kKxFolderNameKey, name);
    CheckResult(folder->SetName(name.data()));
    if (const auto modified = PhoneDateSeconds(values, pd::kObjectDateModified)) {
        CKxPtr<CKxVariant> v(new CKxVariant());
        CheckResult(v->SetDateTimeValue(*modified));
        CheckResult(folder->SetPropertyImpl(kKxModifiedTimeKey, v, kPropFlagsPublic));
    }
    uint32_t attributes = 0;
    CheckResult(folder->GetAttributes(&attributes));
    bool canDelete = false;
    if (values.GetBool(pd::kObjectCanDelete, &canDelete) == pd::Status::Ok && canDelete)
        attributes |= kChildCanDelete;
    else
        attributes &= ~kChildCanDelete;
    CheckResult(folder->SetAttributes(attributes));
}

// `name` and `persistentId` are followed by a NUL in memory.
Result NewChild(IKxObject* container, const pd::Values& values, std::u16string_view name, const Guid& type,
                const Guid& id, std::u16string_view persistentId, bool inLibrary, PlaylistMaker newPlaylist,
                CKxPtr<IKxObject>& out)
{
    // In a plain folder a playlist file stays a file; a library lists it as
    // the playlist it stands for.
    const bool playlist = inLibrary && type == kKxTypePlaylist;
    if (playlist) {
        if (!newPlaylist)
            throw EKX_NOT_SUPPORTED;
        out = newPlaylist();
        SetText(out, kKxFileNameKey, name);
    } else if (type == kKxTypeFolder) {
        CKxPtr<WpdFolder> folder(new WpdFolder());
        out.Assign(static_cast<IKxObject*>(folder.Get()));
    } else {
        // Its file name is set once, with its other values, below.
        CKxPtr<WpdFile> file(new WpdFile());
        out.Assign(static_cast<IKxObject*>(file.Get()));
        CheckResult(out->SetType(type));
    }
    CheckResult(out->SetOid(id));
    CheckResult(out->SetName(playlist ? PlaylistName(values, name).c_str() : name.data()));
    if (auto* file = dynamic_cast<WpdFile*>(out.Get())) {
        bool changed = true;
        CheckResult(file->ApplyValues(values, changed));
        KeepListedFrom(file, values);
    } else if (!playlist) {
        // Its time is stored with it, so that the next listing finds it
        // unchanged without reading it.
        ApplyFolderValues(out, values, name);
    } else {
        uint32_t attributes = 0;
        CheckResult(out->GetAttributes(&attributes));
        bool canDelete = false;
        if (values.GetBool(pd::kObjectCanDelete, &canDelete) == pd::Status::Ok && canDelete)
            attributes |= kChildCanDelete;
        CheckResult(out->SetAttributes(attributes));
    }
    CKxPtr<CKxVariant> persistent(new CKxVariant(persistentId.data()));
    CheckResult(out->SetPropertyImpl(kKxPersistentIdKey, persistent, kPropFlagsPublic));
    CKxPtr<IKxObjectInternal> internal;
    CheckResult(container->QueryInterface(IID_IKxObjectInternal, reinterpret_cast<void**>(internal.ResetForOutput())));
    CheckResult(internal->InitializeChild(out));
    if (inLibrary)
        StampAddedToLibrary(out);
    return KX_OK;
}

} // namespace

void StampAddedToLibrary(IKxObject* child)
{
    CKxPtr<CKxVariant> now(new CKxVariant());
    CheckResult(now->SetDateTimeValue(static_cast<int64_t>(std::time(nullptr))));
    CheckResult(child->SetPropertyImpl(kKxAddedToLibraryKey, now, kPropFlagsPublic));
}

const pd::KeyCollection& ChildKeys()
{
    // With every key a file's values are read from, a new file is made whole
    // from the listing's one read of it: it is not read a second time.
    static const pd::KeyCollection keys = [] {
        pd::KeyCollection all{pd::kObjectOriginalFileName, pd::kObjectContentType, pd::kObjectSize,
                              pd::kObjectDateModified,     pd::kObjectCanDelete,   pd::kObjectIsHidden,
                              pd::kObjectPersistentUniqueId};
        for (const PropKey& key : FileValueKeys())
            if (std::find(all.begin(), all.end(), key) == all.end())
                all.push_back(key);
        return all;
    }();
    return keys;
}

template <class T, class Convert>
bool StoredChildTimes::LoadAll(Kx::PropKey key, GuidMap<T>* into, Convert convert)
{
    // One query for the whole folder; a partial answer is no answer, and the
    // caller then asks for each child on its own.
    Guid parent;
    CKxPtr<IKxGuidList> ids;
    CKxPtr<IKxVariantList> values;
    const bool whole = Succeeded(m_container->GetOid(&parent)) &&
                       Succeeded(GetDatabaseChildValues(m_container, parent, key, ids.ResetForOutput(),
                                                        values.ResetForOutput())) &&
                       ids && values && ids->GetCount() == values->GetCount();
    if (!whole)
        return false;
    into->reserve(ids->GetCount());
    for (uint32_t i = 0; i < ids->GetCount(); ++i) {
        Guid child;
        CKxPtr<IKxVariant> value;
        if (Succeeded(ids->GetAt(i, &child)) && Succeeded(values->GetAt(i, value.ResetForOutput())))
            *into->try_emplace(child).first = convert(value);
    }
    return true;
}

int64_t StoredChildTimes::Of(const Guid& id)
{
    if (!m_loaded) {
        m_loaded = true;
        m_whole = LoadAll(kKxModifiedTimeKey, &m_times, [](const CKxPtr<IKxVariant>& v) { return SecondsOf(v); });
    }
    if (m_whole) {
        const int64_t* found = m_times.find(id);
        return found ? *found : 0;
    }
    CKxPtr<IKxVariant> value;
    if (Failed(GetDatabaseProperty(m_container, id, kKxModifiedTimeKey, value.ResetForOutput())))
        return 0;
    return SecondsOf(value);
}

bool StoredChildTimes::NameIs(const Guid& id, std::u16string_view name)
{
    if (!m_namesLoaded) {
        m_namesLoaded = true;
        m_namesWhole = LoadAll(kKeyName, &m_names, [](const CKxPtr<IKxVariant>& v) { return TextOf(v); });
    }
    if (m_namesWhole) {
        const std::u16string* found = m_names.find(id);
        return found && StoredAs(*found, name);
    }
    CKxPtr<IKxVariant> value;
    return Succeeded(GetDatabaseProperty(m_container, id, kKeyName, value.ResetForOutput())) &&
           StoredAs(TextOf(value), name);
}

namespace {

// What a child's values say of it before the store is asked: its name and
// persistent id (read in place, each as far as its first NUL, as a text
// object holding it reads), its type and its id. False when it is not
// listed: no persistent id (no lasting identity), no content type, or a
// type the caller does not take (*type is set then, as far as it is known).
bool ReadChildFacts(const pd::Values& values, const std::set<Guid>& accepted, std::u16string_view* name,
                    std::u16string_view* persistentId, Guid* type, Guid* id)
{
    *name = PhoneTextView(values, pd::kObjectOriginalFileName).value_or(u"Unknown name");
    const std::optional<std::u16string_view> persistent = PhoneTextView(values, pd::kObjectPersistentUniqueId);
    if (!persistent || persistent->empty())
        return false;
    *persistentId = *persistent;
    Guid contentType;
    if (values.GetGuid(pd::kObjectContentType, &contentType) != pd::Status::Ok)
        return false;
    *type = KxClassForWpdObject(contentType, *name);
    if (*type != kKxTypeFolder && !IsTypeOf(accepted, *type))
        *type = KxMediaClassForExtension(*name);
    if (!accepted.empty() && !IsTypeOf(accepted, *type))
        return false;
    CheckResult(MakeNameId(persistentId->data(), id));
    return true;
}

// Whether a known child is as the store holds it: its modified time (when
// the phone gives one) and its name (a phone renames a file or a folder and
// keeps its time), but for a playlist, which is named by its own title.
// Never when every child is to be read again.
bool KnownChildUnchanged(uint32_t options, const pd::Values& values, std::u16string_view name, const Guid& type,
                         const Guid& id, StoredChildTimes& stored)
{
    if (options & kEnumRefreshAll)
        return false;
    const auto modified = PhoneDateSeconds(values, pd::kObjectDateModified);
    if (modified && *modified != stored.Of(id))
        return false;
    return type == kKxTypePlaylist || stored.NameIs(id, name);
}

} // namespace

std::optional<ChildLook> LookAtChild(uint32_t options, const pd::Values& values, const std::set<Guid>& accepted,
                                     StoredChildTimes& stored)
{
    std::u16string_view name, persistentId;
    ChildLook look;
    if (!ReadChildFacts(values, accepted, &name, &persistentId, &look.type, &look.id))
        return std::nullopt;
    look.unchangedIfKnown = KnownChildUnchanged(options, values, name, look.type, look.id, stored);
    return look;
}

bool AddChildFromValues(IKxObject* container, IKxStorageSession* session, uint32_t options, const pd::Values& values,
                        const std::set<Guid>& accepted, PlaylistMaker newPlaylist, StoredChildTimes& stored,
                        Guid* type, std::u16string_view* persistentId, bool foundNew)
{
    std::u16string_view name;
    Guid id;
    if (!ReadChildFacts(values, accepted, &name, persistentId, type, &id))
        return false;

    if (foundNew || !session->IsKnownObject(id)) {
        CKxPtr<IKxObject> child;
        CheckResult(NewChild(container, values, name, *type, id, *persistentId, TypeOf(container) == kKxTypeMediaLibrary,
                             newPlaylist, child));
        // The store keeps the persistent id under the child's id, so that
        // the child rebuilt from the store finds its phone object again.
        CheckResult(session->AddPathWithId(id, persistentId->data()));
        CheckResult(session->AddObject(child, 0));
        return true;
    }

    const bool folder = *type == kKxTypeFolder;
    if (KnownChildUnchanged(options, values, name, *type, id, stored))
        return true;
    const auto modified = PhoneDateSeconds(values, pd::kObjectDateModified);
    CKxPtr<IKxObject> child;
    const Result got = session->GetObject(id, child.ResetForOutput(), nullptr);
    if (got == EKX_CANCELLED)
        throw got;
    if (Failed(got) || !child)
        return true;
    if (folder) {
        ApplyFolderValues(child, values, name);
        CheckResult(session->UpdateObject(child, kUpdateChanged));
        return true;
    }
    if (modified) {
        CKxPtr<CKxVariant> v(new CKxVariant());
        CheckResult(v->SetDateTimeValue(*modified));
        CheckResult(child->SetPropertyImpl(kKxModifiedTimeKey, v, kPropFlagsPublic));
    }
    if (*type != kKxTypePlaylist && *type != kKxTypeFolder) {
        if (auto* file = dynamic_cast<WpdFile*>(child.Get())) {
            // Changed (or all refreshed): every value is taken, tags too,
            // though the modified time set above and the size may read as
            // unchanged; it is not read a second time.
            bool force = true;
            CheckResult(file->ApplyValues(values, force));
            KeepListedFrom(file, values);
            // A file the phone renamed is listed under its new name.
            CheckResult(child->SetName(name.data()));
        }
        CheckResult(session->UpdateObject(child, kUpdateChanged));
    }
    return true;
}

namespace {

// One level below `parentId`; the child folders it met are walked after it
// when `recurse` (a bulk listing is never nested in another).
Result WalkLevel(IKxObject* container, IWpdManager* gateway, const std::u16string& parentId, uint32_t options,
                 IKxStorageSession* session, const std::set<Guid>& accepted, PlaylistMaker newPlaylist,
                 StoredChildTimes& stored, uint64_t* counter, bool recurse)
{
    std::vector<std::u16string> folders;
    // A listed child: the gateway learns its ids, a folder is walked later.
    // `wpdId` is the id the child was listed under; `persistentId` is
    // followed by a NUL in memory.
    auto listedAs = [&](std::u16string_view persistentId, const std::u16string& wpdId, const Guid& type) {
        CheckResult(gateway->CacheObjectId(persistentId.data(), wpdId.c_str()));
        if (counter)
            ++*counter;
        if (recurse && type == kKxTypeFolder)
            folders.push_back(wpdId);
    };
    // `foundNew`: the session was asked already and does not know the child.
    auto handle = [&](const pd::Values& values, const std::u16string& wpdId, bool foundNew) {
        Guid type;
        std::u16string_view persistentId;
        const bool listed = AddChildFromValues(container, session, options, values, accepted, newPlaylist, stored,
                                               &type, &persistentId, foundNew);
        if (listed)
            listedAs(persistentId, wpdId, type);
        else if (recurse && type == kKxTypeFolder)
            folders.push_back(wpdId);
    };
    auto descend = [&]() -> Result {
        for (const std::u16string& folder : folders)
            CheckResult(
                WalkLevel(container, gateway, folder, options, session, accepted, newPlaylist, stored, counter, true));
        return KX_OK;
    };

    std::shared_ptr<pd::PropertiesBulk> bulk;
    if (Succeeded(gateway->GetPropertiesBulk(&bulk)) && bulk) {
        {
            // While the phone makes and sends its batches, each child that
            // came is looked at: what its values and the store say of it.
            // A known child found unchanged then only has to be met in the
            // session once the answer is whole.
            std::vector<ChildLook> looks;
            WpdBulkEnumerator enumerator(bulk, ConfiguredBulkWaitMs());
            enumerator.SetEarlyLook([&](const pd::Values& values) {
                const std::optional<ChildLook> look = LookAtChild(options, values, accepted, stored);
                if (!look)
                    return WpdBulkEnumerator::kNotLooked;
                looks.push_back(*look);
                return looks.size() - 1;
            });
            CheckResult(enumerator.Begin(pd::kFormatAll, parentId, 1, &ChildKeys()));
            pd::Values values;
            for (;;) {
                size_t looked = WpdBulkEnumerator::kNotLooked;
                const Result next = enumerator.Next(&values, &looked);
                if (next == EKX_ALL_LISTED)
                    break;
                if (next == EKX_NOT_INITIALIZED)
                    return EKX_CONNECTION_LOST;
                CheckResult(next);
                // A bulk request reports the parent itself too.
                const pd::PropValue* id = values.Find(pd::kObjectId);
                if (!id || id->Kind() != pd::ValueKind::String || id->Text() == parentId)
                    continue;
                if (looked == WpdBulkEnumerator::kNotLooked) {
                    handle(values, id->Text(), false);
                    continue;
                }
                const ChildLook& look = looks[looked];
                const bool known = session->IsKnownObject(look.id);
                if (!known || !look.unchangedIfKnown) {
                    handle(values, id->Text(), !known);
                    continue;
                }
                // Known and unchanged: listed as it is stored.
                listedAs(*PhoneTextView(values, pd::kObjectPersistentUniqueId), id->Text(), look.type);
            }
        }
        return descend();
    }

    std::unique_ptr<pd::ObjectEnumerator> children;
    CheckResult(gateway->EnumObjects(parentId.c_str(), &children));
    if (!children)
        return EKX_NOT_INITIALIZED;
    std::vector<std::u16string> ids;
    for (;;) {
        const pd::Status step = children->Next(1, &ids);
        CheckResult(MapWpdError(step));
        if (ids.empty())
            break;
        pd::Values values;
        CheckResult(gateway->GetObjectValues(ids.front().c_str(), &values, &ChildKeys()));
        // The id the child was listed under, whatever the values say.
        values.SetString(pd::kObjectId, ids.front());
        handle(values, ids.front(), false);
    }
    children.reset();
    return descend();
}

} // namespace

Kx::Result EnumFolderTree(IKxObject* container, IWpdManager* gateway, const std::u16string& parentId,
                          uint32_t options, IKxStorageSession* session, const std::set<Guid>& accepted,
                          PlaylistMaker newPlaylist, uint64_t* counter, bool recurse)
{
    const Result r = Guard([&]() -> Result {
        StoredChildTimes stored(container);
        return WalkLevel(container, gateway, parentId, options, session, accepted, newPlaylist, stored, counter,
                         recurse);
    });
    return r == EKX_NOT_INITIALIZED ? EKX_CONNECTION_LOST : r;
}

Kx::Result ReadOwnPhoneValues(IKxObject* object, CKxPtr<IWpdManager>* gateway, std::u16string* id,
                              pd::Values* values)
{
    return Guard([&]() -> Result {
        CheckResult(object->GetInterface(IID_IWpdManager, reinterpret_cast<void**>(gateway->ResetForOutput())));
        if (!*gateway)
            return EKX_INVALID_POINTER;
        CKxPtr<CKxString> text(new CKxString());
        CheckResult((*gateway)->GetObjectId(object, text));
        *id = text->GetBuffer();
        return (*gateway)->GetObjectValues(id->c_str(), values, nullptr);
    });
}

Kx::Result LoadPhoneChildren(IKxObject* container, uint32_t options, IKxStorageSession* session)
{
    if (!container || !session)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway;
        CheckResult(container->GetInterface(IID_IWpdManager, reinterpret_cast<void**>(gateway.ResetForOutput())));
        if (!gateway)
            return EKX_INVALID_POINTER;
        CKxPtr<CKxString> id(new CKxString());
        CheckResult(gateway->GetObjectId(container, id));
        // The media libraries list through their own walk: a container that
        // lists its own phone object keeps its playlist files as files.
        return EnumFolderTree(container, gateway, id->GetBuffer(), options, session, {}, nullptr);
    });
}

Kx::Result LoadChildDetails(IKxObject* child, const Guid& id, IKxStorageSession* session)
{
    if (!child)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        uint32_t cls = 0;
        CheckResult(child->GetClass(&cls));
        const Guid type = TypeOf(child);
        const bool media = type == kKxTypeAudio || type == kKxTypeImage || type == kKxTypeVideo;
        if (cls == kClassItemCode && media) {
            // A file this listing made has every value already: only its
            // pictures are copied. A phone that went is the listing's answer.
            auto* file = dynamic_cast<WpdFile*>(child);
            const std::u16string listedFrom = file ? file->TakeListedFrom() : std::u16string();
            if (!listedFrom.empty() && session && session->IsTouchedObject(id)) {
                const Result copied = file->CopyDeviceResources(listedFrom);
                return copied == EKX_CONNECTION_LOST || copied == EKX_CANCELLED ? copied : KX_OK;
            }
        }
        if ((cls == kClassItemCode && media) || (cls == kClassContainerCode && type == kKxTypePlaylist))
            return child->Refresh(kForceMedia);
        return KX_OK;
    });
}

} // namespace Kx::Wpd
