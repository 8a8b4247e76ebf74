// What the phone's "MyFiles" answers about the phone's file system: paths,
// drive letters, the default storage, media folders and the walk over the
// storages; and its commands.
#include "WpdFileSystem.h"

#include "KxGenObject.h"
#include "KxGuidList.h"
#include "KxPdKeys.h"
#include "KxString.h"
#include "KxVariant.h"
#include "KxWpdManagerItf.h"
#include "WpdContainer.h"
#include "WpdFileKeys.h"
#include "WpdGatewayText.h"
#include "WpdMediaFolderNames.h"
#include "WpdObjectWalk.h"
#include "WpdPhone.h"
#include "WpdStorage.h"

#include "KxArray.h"

#include <QString>
#include <QStringList>

namespace Kx::Wpd {

namespace {

// Each command is matched as a whole key, set id and number together. The two DRM keys share one
// set and differ in the number, 0x10 against 0x20, while the path look-up also uses 0x10 but under
// another set.
constexpr PropKey kCommandPathLookup{Guid::FromString("{06F04085-B352-A24F-879D-D70339BF9C75}"), 0x10};
constexpr Guid kDrmCommandSet = Guid::FromString("{E880E76A-D4EA-F745-A3CD-484AD6FCC4DA}");
constexpr PropKey kCommandSetDrmCredentials{kDrmCommandSet, 0x10};
constexpr PropKey kCommandDrmCredentialsSet{kDrmCommandSet, 0x20};
// Parameter ids count within one command's own list, so the same numbers recur: the look-up reads
// 1 and answers in 2, the credentials command reads both 1 and 2.
constexpr uint32_t kParamPath = 1;
constexpr uint32_t kParamObject = 2;
constexpr uint32_t kParamCertificate = 1;
constexpr uint32_t kParamPrivateKey = 2;

// EnumObjectsBegin options: what the store holds; read from the phone.
constexpr uint32_t kStoredListing = 0;
constexpr uint32_t kFromPhone = 1;
constexpr uint32_t kAttrReadable = 0x1;
constexpr uint32_t kAttrWritable = 0x2;
// The longest path a client may ask for.
constexpr qsizetype kMaxPathUnits = 32767;

// A failed read is thrown, so an object whose type cannot be told ends the whole walk instead of
// being passed over. Callers must therefore run inside a Guard.
Guid TypeOf(IKxObject* object)
{
    Guid type;
    CheckResult(object->GetType(&type));
    return type;
}

bool SameText(const std::u16string& a, const QString& b)
{
    return QString::fromStdU16String(a).compare(b, Qt::CaseInsensitive) == 0;
}

// A text that cannot be read counts as no match, so the walks that use this go on to the next
// child instead of failing.
bool HasText(IKxObject* object, const PropKey& key, const QString& wanted)
{
    std::u16string text;
    return Succeeded(ReadText(object, key, &text)) && SameText(text, wanted);
}

// Gives an empty name when the read fails, and clears what a failed read may have left, so that
// one storage without a readable name does not end a search over all of them.
std::u16string NameText(IKxObject* object)
{
    std::u16string name;
    if (Failed(NameOf(object, &name)))
        name.clear();
    return name;
}

// The child of `object` along `components` (names compared without regard
// to case): folders on the way, then a folder or a non-folder at the end.
Result WalkPath(IKxObject* object, QStringList components, bool folderWanted, IKxObject** out)
{
    if (components.isEmpty())
        return KX_OK;
    // The listing is asked from the phone at every level, so a path of three components below a
    // storage costs up to three listings. The walks of the upper levels stay open until the
    // recursion returns.
    ChildWalk walk(object, kFromPhone);
    CKxPtr<IKxObject> child;
    while (walk.Next(&child)) {
        const Guid type = TypeOf(child);
        if (components.size() > 1) {
            // Components before the last must be folders. The first folder that matches is taken
            // for good: if the rest of the path is not below it, the answer is not found and its
            // later siblings are not tried.
            if (type == kKxTypeFolder && HasText(child, kKxFolderNameKey, components.front())) {
                components.removeFirst();
                return WalkPath(child, components, folderWanted, out);
            }
            continue;
        }
        // The trailing separator decides what the last component may be. "Images/" takes a child
        // that is not a file, by its folder name; "Images" takes a child that is not a folder, by
        // its file name, so a folder is not found without the separator.
        const bool match = folderWanted ? type != kKxTypeFile && HasText(child, kKxFolderNameKey, components.front())
                                        : type != kKxTypeFolder && HasText(child, kKxFileNameKey, components.front());
        if (match)
            return child->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
    }
    return EKX_NOT_FOUND;
}

// The folder at `path` ('\' separators, empty parts passed over) below
// `start`; made where missing when `create`. `createNew` makes the first
// folder without looking. One level after the other, so that a long path
// costs no deeper stack and no more copies of its text.
Result FindOrCreateFolderPath(IKxObject* start, const QString& path, bool create, bool createNew, IKxObject** out)
{
    // Moves down one level per part. A path with no parts leaves it at the start, which is then
    // the answer.
    CKxPtr<IKxObject> at(start);
    bool makeNew = createNew;
    for (const QString& head : path.split(u'\\', Qt::SkipEmptyParts)) {
        CKxPtr<IKxObject> next;
        if (!makeNew) {
            ChildWalk walk(at, kStoredListing);
            CKxPtr<IKxObject> child;
            while (!next && walk.Next(&child)) {
                if (TypeOf(child) != kKxTypeFolder)
                    continue;
                std::u16string name;
                // Unlike the look-up in WalkPath, a folder name that cannot be read ends the call
                // here, before a folder is made on the strength of an incomplete comparison.
                CheckResult(ReadText(child, kKxFolderNameKey, &name));
                if (QString::fromStdU16String(name) == head)
                    next = child;
            }
        }
        if (!next) {
            if (!create)
                return EKX_NOT_FOUND;
            // The name is checked just for a folder about to be made; parts that match an existing
            // folder do not pass through here.
            CheckResult(CheckFolderName(head.toStdU16String()));
            if (makeNew) {
                // A new folder onto a taken name is refused by the phone.
                CKxPtr<IKxObjectManager> manager;
                CheckResult(manager.QueryFrom(at.Get()));
                // A generic object serves as the template for the new folder. Class, type and both
                // forms of the name are set before AddObject, and the id is read from it
                // afterwards.
                CKxPtr<IKxObject> folder(new CKxGenObject());
                CheckResult(folder->SetClass(kClassContainer));
                CheckResult(folder->SetType(kKxTypeFolder));
                CheckResult(folder->SetName(head.toStdU16String().c_str()));
                CheckResult(WriteText(folder, kKxFolderNameKey, head.toStdU16String()));
                CheckResult(manager->AddObject(nullptr, folder, 0));
                Guid id;
                CheckResult(folder->GetOid(&id));
                CKxPtr<IKxObjectEnumerator> children;
                CheckResult(children.QueryFrom(at.Get()));
                // The walk goes on with the object the parent gives for the new id, not with the
                // template, since the next level needs an object that can enumerate and take
                // children.
                CheckResult(children->GetObject(id, next.ResetForOutput()));
            } else {
                CheckResult(CreateChildFolder(at, head.toStdU16String(), next.ResetForOutput()));
            }
        }
        // A call can succeed and still hand back no object; without this test the next round would
        // work on null.
        if (!next)
            return EKX_NOT_FOUND;
        // Forced creation holds for the first part alone. With "Trips\Rome" and createNew, "Trips"
        // is made without looking, then "Rome" is looked for in it and made if missing.
        makeNew = false;
        at = next;
    }
    return at->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
}

} // namespace

// IWpdFileSystemService extends IKxFileSystemService, so one pointer serves both. The cast picks
// that part of the object before the type is lost in the void pointer.
void* WpdFileSystem::ExtraInterface(const Kx::Guid& iid, bool*)
{
    return iid == IID_IKxFileSystemService ? static_cast<IWpdFileSystemService*>(this) : nullptr;
}

Kx::Result WpdFileSystem::LoadChildren(uint32_t options, IKxStorageSession* session)
{
    return DiscoverStorages(static_cast<IKxObject*>(this), options, session);
}

// The gateway is fetched before the command is looked at, so an object without one fails here for
// every command, unsupported ones included. Errors thrown by the steps below become the result
// through Guard.
Kx::Result WpdFileSystem::HandleCommand(Kx::PropKey command, IKxParamList* params)
{
    return Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway = GatewayOf(this);
        if (command == kCommandPathLookup) {
            if (!params)
                return EKX_INVALID_POINTER;
            CKxPtr<IKxVariant> value;
            CheckResult(params->GetParam(kParamPath, value.ResetForOutput()));
            if (!value)
                return EKX_INVALID_PARAMETER;
            CKxPtr<IKxString> path;
            CheckResult(value->GetString(path.ResetForOutput()));
            CKxPtr<IKxObject> found;
            CheckResult(GetObjectByPath(path, found.ResetForOutput()));
            CKxPtr<CKxVariant> answer(new CKxVariant());
            CheckResult(answer->SetObject(found));
            // The answer goes into the caller's own parameter list, beside the path it came with.
            // When the look-up fails, the list is left as it was.
            return params->SetParam(kParamObject, answer);
        }
        if (command == kCommandSetDrmCredentials) {
            if (!params)
                return EKX_INVALID_POINTER;
            CKxPtr<IKxVariant> first, second;
            CKxPtr<IKxData> certificate, key;
            CheckResult(params->GetParam(kParamCertificate, first.ResetForOutput()));
            CheckResult(params->GetParam(kParamPrivateKey, second.ResetForOutput()));
            // Both parts must be present before either is read, so the gateway is not called with
            // half a pair.
            if (!first || !second)
                return EKX_INVALID_PARAMETER;
            CheckResult(first->GetData(certificate.ResetForOutput()));
            CheckResult(second->GetData(key.ResetForOutput()));
            return gateway->SetDrmCredentials(certificate, key);
        }
        if (command == kCommandDrmCredentialsSet)
            return gateway->CheckDrmCredentials();
        return EKX_NOT_SUPPORTED;
    });
}

// Asks the phone for its storages and gives them letters by kind. GetStorageByLetter calls this
// while the map is empty; once it holds an entry it is not built again, and a phone that yielded
// no letter is asked again at the next call.
Kx::Result WpdFileSystem::BuildDriveMap()
{
    CKxPtr<IWpdManager> gateway = GatewayOf(this);
    const pd::KeyCollection keys{pd::kObjectPersistentUniqueId, pd::kStorageType, pd::kStorageDescription};
    std::unique_ptr<pd::ObjectEnumerator> objects;
    CheckResult(gateway->EnumObjects(pd::kDeviceObjectId, &objects));
    if (!objects)
        return EKX_NOT_INITIALIZED;
    Guid phone, removable, mass;
    std::vector<std::u16string> ids;
    for (;;) {
        // Objects are fetched one at a time, and an empty batch marks the end of the listing.
        CheckResult(MapWpdError(objects->Next(1, &ids)));
        if (ids.empty())
            break;
        pd::Values values;
        CheckResult(gateway->GetObjectValues(ids.front().c_str(), &values, &keys));
        uint32_t type = 0;
        std::u16string persistent, description;
        // An object that lacks one of the three values is passed over, not treated as an error:
        // without a type and description it gets no letter, and without a persistent id it cannot
        // be named in the map.
        if (values.GetUInt32(pd::kStorageType, &type) != pd::Status::Ok ||
            values.GetString(pd::kObjectPersistentUniqueId, &persistent) != pd::Status::Ok || persistent.empty() ||
            values.GetString(pd::kStorageDescription, &description) != pd::Status::Ok)
            continue;
        Guid id;
        CheckResult(MakeNameId(persistent.c_str(), &id));
        // The removable type is tested first, so a card's description does not matter. The
        // descriptions are compared as prefixes of 11 and 12 characters, with regard to case:
        // "Mass memory 2" still counts as mass memory. If several storages fit one kind, the last
        // one listed wins.
        if (type == static_cast<uint32_t>(pd::StorageType::RemovableRam))
            removable = id;
        else if (description.compare(0, 11, u"Mass memory") == 0)
            mass = id;
        else if (description.compare(0, 12, u"Phone memory") == 0)
            phone = id;
    }
    {
        // The lock is taken after the phone has answered, so no caller waits on it during phone
        // traffic. Clearing and filling under one lock keeps others from seeing a half-built map.
        std::lock_guard<std::mutex> g(m_driveLock);
        m_drives.clear();
        if (!phone.IsNull())
            m_drives[u'C'] = phone;
        // A card moves to make room for a mass memory: a phone with just a card has it at E, one
        // with both has the mass memory at E and the card at F.
        if (!removable.IsNull())
            m_drives[mass.IsNull() ? u'E' : u'F'] = removable;
        if (!mass.IsNull())
            m_drives[u'E'] = mass;
    }
    // The storages are made objects, so that the map's ids can be fetched.
    IgnoreResult(EnumerateStorages(true)); // a storage that cannot be listed is not found below
    return KX_OK;
}

Kx::Result WpdFileSystem::GetStorageByLetter(char16_t letter, IKxObject** out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        bool empty = false;
        {
            // The lock is let go before BuildDriveMap, which takes the same non-recursive mutex;
            // holding it across the call would deadlock. Two threads may both find the map empty
            // and build it, and the later one replaces the whole map.
            std::lock_guard<std::mutex> g(m_driveLock);
            empty = m_drives.empty();
        }
        if (empty)
            CheckResult(BuildDriveMap());
        Guid id;
        {
            std::lock_guard<std::mutex> g(m_driveLock);
            const auto found = m_drives.find(letter);
            if (found == m_drives.end())
                return EKX_NOT_FOUND;
            // The id is copied out so that GetObject runs without the lock.
            id = found->second;
        }
        return GetObject(id, out);
    });
}

Kx::Result WpdFileSystem::GetObjectByPath(IKxString* path, IKxObject** out)
{
    if (!path || !out || !path->GetBuffer())
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        // The text is taken by its stated length, and the limit is checked before it is split into
        // parts.
        const QString given = QString::fromUtf16(path->GetBuffer(), static_cast<qsizetype>(path->GetLength()));
        if (given.size() > kMaxPathUnits)
            return EKX_INVALID_PARAMETER;
        QString text = given;
        text.replace(u'\\', u'/');
        const bool folderWanted = text.endsWith(u'/');
        if (folderWanted)
            text.chop(1);
        // Empty parts are kept, so "a//b" has an empty component in the middle and does not mean
        // "a/b". The list has at least one entry even for an empty text, so taking the first one
        // below is valid.
        QStringList components = text.split(u'/', Qt::KeepEmptyParts);
        CKxPtr<IKxObject> start;
        // The test reads the text as given, before the separators were unified: "C:\x.jpg" is a
        // drive path, while "C:/x.jpg" goes to the other branch and looks for a storage named
        // "C:".
        if (given.size() > 2 && given[1] == u':' && given[2] == u'\\') {
            CheckResult(GetStorageByLetter(given[0].unicode(), start.ResetForOutput()));
            components.removeFirst();
            // The phone names the root of its phone memory "Data": a whole
            // first component of that name, with more after it, is skipped.
            if (given[0] == u'C' && components.size() > 1 &&
                components.front().compare(u"Data"_qs, Qt::CaseInsensitive) == 0)
                components.removeFirst();
        } else {
            const QString first = components.takeFirst();
            const bool data = first.compare(u"Data"_qs, Qt::CaseInsensitive) == 0;
            ChildWalk walk(this, kStoredListing);
            CKxPtr<IKxObject> storage;
            while (walk.Next(&storage)) {
                Guid format;
                CheckResult(storage->GetFormat(&format));
                // The first storage that fits is taken, in listing order. For "Data" that is one
                // of that name or one of the fixed format, whatever its name.
                if (SameText(NameText(storage), first) || (data && format == kKxFormatFixedStorage)) {
                    start = storage;
                    break;
                }
            }
            if (!start)
                return EKX_NOT_FOUND;
        }
        // Nothing is left when the path names the storage itself, as "C:\" or "Memory card" does.
        // This has to be answered here, because WalkPath sets no object for an empty list.
        if (components.isEmpty())
            return start->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
        return WalkPath(start, components, folderWanted, out);
    });
}

Kx::Result WpdFileSystem::GetDefaultStorage(IKxObject** out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        CKxPtr<IKxObject> mass, otherFixed, removable;
        ChildWalk walk(this, kStoredListing);
        CKxPtr<IKxObject> storage;
        while (walk.Next(&storage)) {
            Guid format;
            CheckResult(storage->GetFormat(&format));
            // Among fixed storages the name decides, not the format, which may be either of the
            // two. Within each of the three groups a later storage replaces an earlier one.
            if (format == kKxFormatFixedStorage || format == kKxFormatMassMemory) {
                if (SameText(NameText(storage), u"Mass memory"_qs))
                    mass = storage;
                else
                    otherFixed = storage;
            } else if (format == kKxFormatRemovableStorage) {
                removable = storage;
            }
        }
        IKxObject* chosen = mass ? mass.Get() : removable ? removable.Get() : otherFixed.Get();
        if (!chosen)
            return EKX_NOT_FOUND;
        uint32_t attributes = 0;
        CheckResult(chosen->GetAttributes(&attributes));
        // Refused is a storage marked readable but not writable: 0x1 fails, 0x3 passes, and so
        // does 0x0, where the phone states neither.
        if ((attributes & kAttrReadable) && !(attributes & kAttrWritable))
            return EKX_STORAGE_READ_ONLY;
        return chosen->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
    });
}

// Works in three steps: pick the storage, find the media root on it for the phone families that
// have one, then find or make the path below that root.
Kx::Result WpdFileSystem::FindMediaFolders(Kx::Guid libraryFormat, bool createNew, IKxString* relativePath,
                                           IKxObject** out)
{
    if (!relativePath || !out || !relativePath->GetBuffer())
        return EKX_INVALID_PARAMETER;
    return Guard([&]() -> Result {
        QString rest = QString::fromUtf16(relativePath->GetBuffer(), static_cast<qsizetype>(relativePath->GetLength()));
        if (rest.size() > kMaxPathUnits)
            return EKX_INVALID_PARAMETER;
        CKxPtr<IKxObject> storage;
        if (rest.size() > 3 && rest[1] == u':' && rest[2] == u'\\') {
            CheckResult(GetStorageByLetter(rest[0].unicode(), storage.ResetForOutput()));
            // The letter must be noted before it is cut off. "C:\Data\Images\Rome" loses 3
            // characters, then the 5 of "Data\", and leaves "Images\Rome".
            const bool phoneMemory = rest[0] == u'C' || rest[0] == u'c';
            rest.remove(0, 3);
            // "Data\" is the phone's own name of the phone memory's root.
            if (phoneMemory && rest.size() > 5 && rest.left(5).compare(u"Data\\"_qs, Qt::CaseInsensitive) == 0)
                rest.remove(0, 5);
        } else {
            CheckResult(GetDefaultStorage(storage.ResetForOutput()));
        }
        Guid family;
        CheckResult(GatewayOf(this)->GetDeviceFamily(&family));
        CKxPtr<IKxObject> found;
        if ((family == kFamilyTirra || family == kFamilyOrlix) && !libraryFormat.IsNull()) {
            // The image names are the default, so a library format not listed below also lands in
            // the image folders.
            QString hidden = u".images"_qs, visible = u"Images"_qs;
            if (libraryFormat == kKxFormatVideoLibrary) {
                hidden = u".videos"_qs;
                visible = u"Videos"_qs;
            } else if (libraryFormat == kKxFormatMusicLibrary) {
                hidden = u".sounds"_qs;
                visible = u"Music"_qs;
            } else if (libraryFormat == kKxFormatPlaylistLibrary) {
                hidden = u".sounds"_qs;
                visible = u"PlayLists"_qs;
            }
            CKxPtr<IKxObject> root;
            {
                // The hidden name has precedence, so the children are walked once for it and,
                // after a reset, again for the visible one. The enclosing block ends the
                // enumeration before folders are made below.
                ChildWalk walk(storage, kFromPhone);
                for (const QString& name : {hidden, visible}) {
                    CKxPtr<IKxObject> child;
                    while (!root && walk.Next(&child))
                        if (TypeOf(child) == kKxTypeFolder && HasText(child, kKxFolderNameKey, name))
                            root = child;
                    if (root)
                        break;
                    walk.Reset();
                }
            }
            // Without a media root the path starts at the storage itself; the root is not made.
            CheckResult(FindOrCreateFolderPath(root ? root.Get() : storage.Get(), rest, true, createNew,
                                               found.ResetForOutput()));
            Guid id;
            CheckResult(found->GetOid(&id));
            CKxPtr<IKxObjectEnumerator> below;
            CKxPtr<IKxObject> stored;
            // The storage's own object for the same id is preferred. If it cannot be had, the
            // folder found above remains the answer, so these failures are not passed on.
            if (Succeeded(below.QueryFrom(storage.Get())) && Succeeded(below->GetObject(id, stored.ResetForOutput())) &&
                stored)
                found = stored;
        } else {
            CheckResult(FindOrCreateFolderPath(storage, rest, true, createNew, found.ResetForOutput()));
        }
        return found->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
    });
}

Kx::Result WpdFileSystem::EnumerateStorages(bool storagesOnly)
{
    return Guard([&]() -> Result {
        // The walk is made for its effect, the listing; the children themselves are dropped, hence
        // the empty loop below.
        ChildWalk walk(this, kStoredListing);
        CKxPtr<IKxObject> storage;
        while (walk.Next(&storage)) {
            if (storagesOnly)
                continue;
            ChildWalk top(storage, kFromPhone);
            CKxPtr<IKxObject> child;
            while (top.Next(&child)) {
            }
        }
        return KX_OK;
    });
}

Kx::Result WpdFileSystem::FindFoldersByName(IKxGuidList* found, Kx::Guid family, Kx::Guid libraryFormat)
{
    if (!found)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        // For a format without media folder names the list is empty, so nothing is added and the
        // call still succeeds.
        const WpdMediaFolderList names(family, libraryFormat);
        ChildWalk storages(this, kStoredListing);
        CKxPtr<IKxObject> storage;
        while (storages.Next(&storage)) {
            ChildWalk top(storage, kStoredListing);
            CKxPtr<IKxObject> child;
            while (top.Next(&child)) {
                uint32_t cls = 0;
                CheckResult(child->GetClass(&cls));
                std::u16string name;
                // A child that is no container or has no readable name is skipped, whereas a class
                // or id that cannot be read ends the search. Ids added until then stay in the
                // caller's list.
                if (cls != kClassContainer || Failed(ReadText(child, kKxFolderNameKey, &name)) ||
                    !names.Contains(QString::fromStdU16String(name)))
                    continue;
                Guid id;
                CheckResult(child->GetOid(&id));
                // Keeps the list free of duplicates, also against ids the caller put there before
                // the call.
                if (!found->Contains(id))
                    CheckResult(found->Add(id));
            }
        }
        return KX_OK;
    });
}

} // namespace Kx::Wpd
