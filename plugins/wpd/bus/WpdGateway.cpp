// The gateway operations of the device object besides creation: the
// accessors, names, the id cache, delete, copy and move, property updates,
// DRM credentials and the device family.
#include "WpdDevice.h"

#include "KxArray.h"
#include "KxPdKeys.h"
#include "KxPropIdList.h"
#include "KxVariant.h"
#include "KxWpdFormatMaps.h"
#include "KxWpdPropertyMaps.h"
#include "WpdGatewayText.h"

#include <QString>

#include <chrono>
#include <cstring>
#include <thread>
#include <algorithm>
#include <unordered_set>

namespace Kx::Wpd {

namespace {

// How long a refused delete waits before its one retry.
constexpr auto kDeleteRetryDelay = std::chrono::milliseconds(100);
// Children asked for per step while looking for a name.
constexpr uint32_t kNameLookupBatch = 512;

// The framework's media-library type: its items' phone parent is read from
// the phone.
constexpr Guid kKxTypeMediaLibrary = Guid::FromString("{e7067cdd-4e26-de4b-954c-b368f2be437b}");

bool HasKey(IKxPropIdList* keys, const PropKey& key)
{
    const uint32_t n = keys->GetCount();
    for (uint32_t i = 0; i < n; ++i) {
        PropKey k;
        CheckResult(keys->GetAt(i, &k));
        if (k == key)
            return true;
    }
    return false;
}

// explicit_bzero is used because a compiler may drop an ordinary memset on memory that is not read
// again. The bytes are cleared before clear(), which alone would only set the size to 0 and leave
// them in the buffer.
void Wipe(std::vector<uint8_t>* bytes)
{
    if (!bytes->empty())
        explicit_bzero(bytes->data(), bytes->size());
    bytes->clear();
}

// A null pointer is accepted only with length 0 and then gives an empty vector; with any other
// length it throws, so callers have to be inside a Guard.
std::vector<uint8_t> BytesOf(IKxData* data)
{
    const uint32_t n = data->GetLength();
    const auto* p = static_cast<const uint8_t*>(data->GetData());
    if (n != 0 && !p)
        throw EKX_INVALID_PARAMETER;
    return std::vector<uint8_t>(p, p + n);
}

} // namespace

// Reports failure by throwing, so it has to be called inside a Guard. The content is fetched anew
// each time and not kept as a member, so later calls do not go on with one from before
// SetDrmCredentials reopened the device.
std::shared_ptr<pd::Content> WpdDevice::OpenContent()
{
    std::shared_ptr<pd::Device> device = OpenDevice();
    if (!device)
        throw EKX_NOT_INITIALIZED;
    std::shared_ptr<pd::Content> content;
    CheckWpd(device->GetContent(&content));
    return content;
}

// ---- accessors ----

Kx::Result WpdDevice::GetContent(std::shared_ptr<pd::Content>* out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    return Guard([&] { *out = OpenContent(); });
}

Kx::Result WpdDevice::GetProperties(std::shared_ptr<pd::Properties>* out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    return Guard([&] { CheckWpd(OpenContent()->GetProperties(out)); });
}

Kx::Result WpdDevice::GetResources(std::shared_ptr<pd::Resources>* out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    return Guard([&] { CheckWpd(OpenContent()->GetResources(out)); });
}

// Only the id and the output are checked here; keys goes on to the phone layer as it came.
Kx::Result WpdDevice::GetObjectValues(const char16_t* wpdId, pd::Values* out, const pd::KeyCollection* keys)
{
    if (!wpdId || !out)
        return EKX_INVALID_POINTER;
    return Guard([&] {
        std::shared_ptr<pd::Properties> properties;
        CheckWpd(OpenContent()->GetProperties(&properties));
        CheckWpd(properties->GetValues(wpdId, keys, out));
    });
}

Kx::Result WpdDevice::EnumObjects(const char16_t* parentId, std::unique_ptr<pd::ObjectEnumerator>* out)
{
    if (!parentId || !out)
        return EKX_INVALID_POINTER;
    return Guard([&] { CheckWpd(OpenContent()->EnumObjects(parentId, out)); });
}

Kx::Result WpdDevice::GetPropertiesBulk(std::shared_ptr<pd::PropertiesBulk>* out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    return Guard([&] {
        std::shared_ptr<pd::Properties> properties;
        CheckWpd(OpenContent()->GetProperties(&properties));
        CheckWpd(properties->GetBulk(out));
    });
}

// ---- names ----

std::u16string WpdDevice::FoldedName(const std::u16string& name)
{
    // The folding QString's comparison without regard to case applies.
    return QString::fromStdU16String(name).toCaseFolded().toStdU16String();
}

// The result reads the other way round from most calls: EKX_ALREADY_EXIST means the child was
// found, KX_OK means the name is free. Callers that merely want the child's id turn the first into
// success. The outputs are written only when a child was found.
Kx::Result WpdDevice::FindChildByName(const char16_t* parentId, const char16_t* name, IKxString* outWpdId,
                                      Kx::Guid* outId, IKxString* outPersistentId)
{
    if (!parentId || !name)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        std::shared_ptr<pd::Content> content = OpenContent();
        std::shared_ptr<pd::Properties> properties;
        CheckWpd(content->GetProperties(&properties));
        std::u16string id;
        ChildName found;
        ListAnswer answer = FindInKeptList(*properties, parentId, name, &id, &found);
        if (answer == ListAnswer::Stale) {
            // The phone's own list of the children. A change the gateway
            // makes while the list is read may be missing from it: the
            // generation taken before the listing keeps such a list from
            // being kept.
            uint64_t listedGeneration = 0;
            {
                std::lock_guard<std::mutex> g(m_namesLock);
                listedGeneration = m_namesGeneration;
            }
            // The time is taken before the listing starts, so a slow enumeration uses up part of
            // the list's lifetime instead of making old entries look new.
            const auto listedAt = std::chrono::steady_clock::now();
            std::unique_ptr<pd::ObjectEnumerator> children;
            CheckWpd(content->EnumObjects(parentId, &children));
            std::vector<std::u16string> ids, batch;
            for (;;) {
                const pd::Status step = children->Next(kNameLookupBatch, &batch);
                CheckWpd(step);
                ids.insert(ids.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
                // The batch is added before this test, because the closing answer can be a success
                // other than Ok and still carry ids. With full batches 1300 children arrive as
                // 512, 512 and 276.
                if (step != pd::Status::Ok || batch.empty())
                    break;
            }
            size_t at = 0;
            if (FindNamedChild(*properties, parentId, ids, name, &at, &found, listedAt, listedGeneration)) {
                id = ids[at];
                answer = ListAnswer::Found;
            } else {
                answer = ListAnswer::Free;
            }
        }
        if (answer == ListAnswer::Free)
            return KX_OK;
        // A child without a persistent id still counts as found, but outId and outPersistentId
        // then stay as they were. The id pair is cached only when one of these two was asked for.
        if ((outId || outPersistentId) && !found.persistent.empty()) {
            if (outPersistentId)
                CheckResult(outPersistentId->Assign(found.persistent.c_str()));
            if (outId)
                CheckResult(MakeNameId(found.persistent.c_str(), outId));
            Cache(found.persistent, id);
        }
        if (outWpdId)
            CheckResult(outWpdId->Assign(id.c_str()));
        return EKX_ALREADY_EXIST;
    });
}

namespace {

// Both readers of names use this one set, so a ChildName is filled from the same two values
// whichever path read it. The static is built once, and the language makes that first use
// thread-safe.
const pd::KeyCollection& NameKeys()
{
    static const pd::KeyCollection keys{pd::kObjectOriginalFileName, pd::kObjectPersistentUniqueId};
    return keys;
}

// An object that lists its changed keys has only those stored (a listing
// hands out objects that still list the keys of their last stored change):
// a renamed object lists its name among them, or the store keeps the old one.
Result ListNameChanged(IKxObject* object)
{
    CKxPtr<IKxPropIdList> listed;
    if (Failed(object->GetPropertyIds(kIdsStoredList2, listed.ResetForOutput(), nullptr)) || !listed)
        return KX_OK; // no list: every value is stored
    if (listed->IndexOf(kKeyName) != -1)
        return KX_OK;
    // The keys are copied to a new list with the name added at the end, and that list then
    // replaces the stored one through SetProperty. The list the object handed out is not changed.
    CKxPtr<CKxPropIdList> marked(new CKxPropIdList());
    const uint32_t n = listed->GetCount();
    for (uint32_t i = 0; i < n; ++i) {
        PropKey k;
        CheckResult(listed->GetAt(i, &k));
        CheckResult(marked->Add(k));
    }
    CheckResult(marked->Add(kKeyName));
    CKxPtr<CKxVariant> list(new CKxVariant());
    CheckResult(list->SetPropIdList(marked));
    return object->SetProperty(kKeyStoredIds2, list);
}

} // namespace

// Answers from the folder's kept list if it can. Free comes straight from a list that is still
// young enough, without asking the phone; Found needs the phone's confirmation; Stale tells the
// caller to list the folder again. The lock covers only the look-up, so ids and generation are
// copied out before the phone is read.
WpdDevice::ListAnswer WpdDevice::FindInKeptList(pd::Properties& properties, const std::u16string& parent,
                                                const std::u16string& wanted, std::u16string* id, ChildName* found)
{
    std::vector<std::u16string> candidates;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> g(m_namesLock);
        const auto list = m_lists.find(parent);
        if (list == m_lists.end())
            return ListAnswer::Stale;
        // A list exactly as old as the lifetime has already expired. It is erased here, so the
        // next look-up does not meet it again.
        if (std::chrono::steady_clock::now() - list->second.listedAt >= kFolderListLifetime) {
            m_lists.erase(list);
            return ListAnswer::Stale;
        }
        const auto named = list->second.byName.find(FoldedName(wanted));
        if (named == list->second.byName.end())
            return ListAnswer::Free;
        // The entry may hold no ids, since KeepNameLocked can take the last one out and leave the
        // entry standing. The loop below then has nothing to confirm and the answer is Stale, not
        // Free.
        candidates = named->second;
        generation = m_namesGeneration;
    }
    // A kept name counts only once the phone confirms it.
    const QString text = QString::fromStdU16String(wanted);
    // The first candidate decides: it is either confirmed and returned, or it ends the loop and
    // the list counts as stale. Further children of the same name are left to the new listing.
    for (const std::u16string& candidate : candidates) {
        pd::Values values;
        ChildName c;
        const pd::Status read = properties.GetValues(candidate, &NameKeys(), &values);
        // A closed device or a cancelled call says nothing about the child, so it is thrown to the
        // caller. Other read failures are taken to mean that the object is gone.
        if (read == pd::Status::DeviceNotOpen || read == pd::Status::Cancelled)
            CheckWpd(read);
        c.hasName = pd::IsSuccess(read) && values.GetString(pd::kObjectOriginalFileName, &c.name) == pd::Status::Ok;
        if (!c.hasName || QStringView(c.name).compare(text, Qt::CaseInsensitive) != 0)
            break; // gone or renamed on the phone: the list is read again
        if (values.GetString(pd::kObjectPersistentUniqueId, &c.persistent) != pd::Status::Ok)
            c.persistent.clear();
        *id = candidate;
        *found = std::move(c);
        return ListAnswer::Found;
    }
    std::lock_guard<std::mutex> g(m_namesLock);
    // The list is dropped only if nothing changed while the phone was asked; after a change it may
    // no longer be the list that was examined. The caller lists the folder again in either case.
    if (generation == m_namesGeneration)
        m_lists.erase(parent);
    return ListAnswer::Stale;
}

// Searches a complete listing of the folder and, along the way, brings the kept names up to date.
// It works in three steps: sort the ids under the lock, read names from the phone without it, and
// store them under it again. The return value and the match hold even when the last step is
// skipped; at and found are written only on a match.
bool WpdDevice::FindNamedChild(pd::Properties& properties, const std::u16string& parent,
                               const std::vector<std::u16string>& ids, const std::u16string& wanted, size_t* at,
                               ChildName* found, std::chrono::steady_clock::time_point listedAt,
                               uint64_t listedGeneration)
{
    const QString text = QString::fromStdU16String(wanted);
    auto matches = [&](const ChildName& c) {
        return c.hasName && QStringView(c.name).compare(text, Qt::CaseInsensitive) == 0;
    };
    auto read = [&](const std::u16string& id) {
        pd::Values values;
        CheckWpd(properties.GetValues(id, &NameKeys(), &values));
        ChildName c;
        c.hasName = values.GetString(pd::kObjectOriginalFileName, &c.name) == pd::Status::Ok;
        if (values.GetString(pd::kObjectPersistentUniqueId, &c.persistent) != pd::Status::Ok)
            c.persistent.clear();
        return c;
    };

    // The names not kept yet are read, all of them, so that the list answers
    // the next look-ups; a kept name that matches is read again.
    std::vector<std::pair<size_t, ChildName>> fresh; // names read from the phone now
    std::vector<size_t> keptMatches;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> g(m_namesLock);
        generation = listedGeneration;
        const auto folder = m_names.find(parent);
        for (size_t i = 0; i < ids.size(); ++i) {
            // This points into m_names and is valid only while the lock is held. For that reason
            // just the indexes leave the block, and the names are read again afterwards.
            const ChildName* kept = nullptr;
            if (folder != m_names.end()) {
                const auto it = folder->second.find(ids[i]);
                if (it != folder->second.end())
                    kept = &it->second;
            }
            if (!kept)
                fresh.emplace_back(i, ChildName());
            else if (matches(*kept))
                keptMatches.push_back(i);
        }
    }
    for (auto& [i, c] : fresh)
        c = read(ids[i]);
    for (size_t i : keptMatches)
        fresh.emplace_back(i, read(ids[i]));
    bool matched = false;
    // The re-read matches were appended after the new names, so fresh is not in listing order. The
    // index comparison picks the earliest child: a match at 7 followed by one at 2 gives 2.
    for (const auto& [i, c] : fresh) {
        if (matches(c) && (!matched || i < *at)) {
            matched = true;
            *at = i;
            *found = c;
        }
    }

    std::lock_guard<std::mutex> g(m_namesLock);
    // If the listing began at generation 4 and a delete has raised it to 5, the match is still
    // returned but nothing is stored, so an old name cannot come back into the cache.
    if (generation != m_namesGeneration)
        return matched; // something was forgotten meanwhile: what was read may be old already
    for (auto& [i, c] : fresh) {
        const auto parentAt = m_nameParent.find(ids[i]);
        if (parentAt != m_nameParent.end() && parentAt->second != parent)
            DropNameLocked(parentAt->second, ids[i]); // moved on the phone since it was read
        KeepNameLocked(parent, ids[i], std::move(c));
    }
    // Children that are gone from the phone are let go.
    auto& folder = m_names[parent];
    // Comparing sizes first spares building the set in the usual case. Twelve kept names against
    // ten listed ids mean that at least two have to go.
    if (folder.size() > ids.size()) {
        const std::unordered_set<std::u16string> listed(ids.begin(), ids.end());
        // The ids are collected first because DropNameLocked erases from the very map this loop
        // walks.
        std::vector<std::u16string> gone;
        for (const auto& [id, c] : folder)
            if (!listed.count(id))
                gone.push_back(id);
        for (const auto& id : gone)
            DropNameLocked(parent, id);
    }
    // The folder's list now stands for the phone's.
    FolderList list;
    list.listedAt = listedAt;
    // The folder is looked up again because DropNameLocked may have erased it together with its
    // last child, which would leave the reference above dangling.
    const auto kept = m_names.find(parent);
    if (kept != m_names.end()) {
        // Walking the listing keeps children whose names differ only by case in the phone's order,
        // so the first candidate later on is the earliest one. Children without a name get no
        // entry.
        for (const std::u16string& id : ids) {
            const auto it = kept->second.find(id);
            if (it != kept->second.end() && it->second.hasName)
                list.byName[FoldedName(it->second.name)].push_back(id);
        }
    }
    m_lists[parent] = std::move(list);
    return matched;
}

// The caller holds m_namesLock. The three maps change together: the folder's names, the child's
// parent and, if one is kept, the folder's list. The id leaves its old name before it joins the
// new one, so keeping an unchanged name does not enter it twice.
void WpdDevice::KeepNameLocked(const std::u16string& parent, const std::u16string& wpdId, ChildName name)
{
    auto& folder = m_names[parent];
    const auto old = folder.find(wpdId);
    const auto list = m_lists.find(parent);
    if (old != folder.end() && list != m_lists.end() && old->second.hasName) {
        auto& ids = list->second.byName[FoldedName(old->second.name)];
        ids.erase(std::remove(ids.begin(), ids.end(), wpdId), ids.end());
    }
    if (list != m_lists.end() && name.hasName)
        list->second.byName[FoldedName(name.name)].push_back(wpdId);
    m_nameParent[wpdId] = parent;
    // The move comes last, since the list entry above still reads the name.
    folder[wpdId] = std::move(name);
}

// The caller holds m_namesLock. Undoes what KeepNameLocked stored for one child, and does no harm
// when the folder or the child is unknown.
void WpdDevice::DropNameLocked(const std::u16string& parent, const std::u16string& wpdId)
{
    m_nameParent.erase(wpdId);
    const auto folder = m_names.find(parent);
    if (folder == m_names.end())
        return;
    const auto child = folder->second.find(wpdId);
    if (child == folder->second.end())
        return;
    const auto list = m_lists.find(parent);
    if (list != m_lists.end() && child->second.hasName) {
        const auto named = list->second.byName.find(FoldedName(child->second.name));
        if (named != list->second.byName.end()) {
            auto& ids = named->second;
            ids.erase(std::remove(ids.begin(), ids.end(), wpdId), ids.end());
            // Removing the emptied entry lets FindInKeptList answer Free for this name; an entry
            // without ids would force a new listing.
            if (ids.empty())
                list->second.byName.erase(named);
        }
    }
    folder->second.erase(child);
    // A folder that has become empty keeps its map as long as its list is kept.
    if (folder->second.empty() && list == m_lists.end())
        m_names.erase(folder);
}

// With gone set, the child has left the phone, so taking it out keeps the folder's list correct.
// Otherwise it may live on under another name, and the whole list is dropped. The generation rises
// even for an unknown id, because a listing under way may contain it.
void WpdDevice::ForgetName(const std::u16string& wpdId, bool gone)
{
    std::lock_guard<std::mutex> g(m_namesLock);
    ++m_namesGeneration;
    const auto parent = m_nameParent.find(wpdId);
    if (parent == m_nameParent.end())
        return;
    // This is a copy because DropNameLocked erases the m_nameParent entry that owns the string.
    const std::u16string folder = parent->second;
    if (!gone)
        m_lists.erase(folder);
    DropNameLocked(folder, wpdId);
}

// Adds a child the gateway has just made to a list already kept, which saves reading the folder
// again. The list keeps its old time stamp, so it expires no later than before. The generation
// goes up first, since a listing now running may have missed the child.
void WpdDevice::NoteNewChild(const std::u16string& parent, const std::u16string& wpdId, const ChildName& name)
{
    std::lock_guard<std::mutex> g(m_namesLock);
    ++m_namesGeneration;
    const auto list = m_lists.find(parent);
    if (list == m_lists.end())
        return; // nothing kept to keep in step
    const auto parentAt = m_nameParent.find(wpdId);
    if (parentAt != m_nameParent.end() && parentAt->second != parent)
        DropNameLocked(parentAt->second, wpdId);
    KeepNameLocked(parent, wpdId, name);
}

// Only the list goes; the names in m_names stay. After one file is copied into a folder whose 200
// names are kept, the next look-up lists 201 ids but reads just the new name and those that match.
void WpdDevice::ForgetList(const std::u16string& parent)
{
    std::lock_guard<std::mutex> g(m_namesLock);
    ++m_namesGeneration;
    m_lists.erase(parent);
}

// ---- the id cache ----

std::u16string WpdDevice::CachedId(const std::u16string& persistentId)
{
    std::lock_guard<std::mutex> g(m_cacheLock);
    const auto found = m_ids.find(persistentId);
    // An empty string means that the id is not cached; GetObjectId relies on this to decide
    // whether to ask the phone.
    return found == m_ids.end() ? std::u16string() : found->second;
}

// Keeps two maps in step: m_ids leads from a persistent id to one phone id, and m_byWpdId leads
// back from a phone id to the set of persistent ids that name it. A change to either has to be
// made in both.
void WpdDevice::Cache(std::u16string_view persistentId, std::u16string_view wpdId)
{
    std::lock_guard<std::mutex> g(m_cacheLock);
    auto at = m_ids.find(persistentId);
    // A listing meets mostly pairs it cached before: nothing to change.
    if (at != m_ids.end() && at->second == wpdId)
        return;
    if (at == m_ids.end()) {
        at = m_ids.emplace(std::u16string(persistentId), std::u16string(wpdId)).first;
    } else {
        // The old reverse entry has to be cleared while at->second still holds the old phone id.
        // If P1 goes from o12 to o40, P1 first leaves the set of o12, an empty set is removed, and
        // only then is P1 entered under o40.
        auto old = m_byWpdId.find(at->second);
        if (old != m_byWpdId.end()) {
            old->second.erase(at->first);
            if (old->second.empty())
                m_byWpdId.erase(old);
        }
        at->second = wpdId;
    }
    m_byWpdId[at->second].insert(at->first);
}

// Drops the child's name and one persistent id. If several persistent ids share the phone id, the
// others stay cached until further calls remove them.
void WpdDevice::ForgetWpdId(const std::u16string& wpdId, bool gone)
{
    ForgetName(wpdId, gone);
    std::lock_guard<std::mutex> g(m_cacheLock);
    const auto found = m_byWpdId.find(wpdId);
    if (found == m_byWpdId.end())
        return;
    // The first entry in key order, as a walk of the cache would find it.
    auto first = found->second.begin();
    // The key lives in the set, so m_ids is cleared through it before the set lets go of it.
    m_ids.erase(*first);
    found->second.erase(first);
    if (found->second.empty())
        m_byWpdId.erase(found);
}

// The two locks are taken one after the other, never together. Raising the generation stops a
// look-up that is running meanwhile from storing names it read before the clearing.
void WpdDevice::ClearCache()
{
    {
        std::lock_guard<std::mutex> g(m_namesLock);
        ++m_namesGeneration;
        m_names.clear();
        m_nameParent.clear();
        m_lists.clear();
    }
    std::lock_guard<std::mutex> g(m_cacheLock);
    m_ids.clear();
    m_byWpdId.clear();
}

Kx::Result WpdDevice::GetObjectId(IKxObject* object, CKxString* out)
{
    if (!object || !out)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        std::u16string persistent;
        const Result read = ReadText(object, kKxPersistentIdKey, &persistent);
        if (Failed(read))
            return read;
        // A cached id is used without asking the phone again, so operations that may change or end
        // an id have to forget it. On a miss the phone translates the persistent id, and the
        // answer is cached for the next call.
        std::u16string id = CachedId(persistent);
        if (id.empty()) {
            std::shared_ptr<pd::Content> content = OpenContent();
            std::vector<pd::PropValue> ids;
            if (pd::IsFailure(content->GetObjectIdsFromPersistentUniqueIds({persistent}, &ids)) || ids.empty() ||
                ids.front().Kind() != pd::ValueKind::String || ids.front().Text().empty())
                return EKX_NOT_AVAILABLE;
            id = ids.front().Text();
            Cache(persistent, id);
        }
        return out->Assign(id.c_str());
    });
}

Kx::Result WpdDevice::CacheObjectId(const char16_t* persistentId, const char16_t* wpdId)
{
    if (!persistentId || !wpdId)
        return EKX_INVALID_PARAMETER;
    // An id pair is accepted only when the device can be opened; otherwise the cache is left
    // alone.
    if (!OpenDevice())
        return EKX_NOT_INITIALIZED;
    return Guard([&] { Cache(persistentId, wpdId); });
}

Kx::Result WpdDevice::ForgetObjectId(const char16_t* wpdId)
{
    if (!wpdId)
        return EKX_INVALID_POINTER;
    return Guard([&] { ForgetWpdId(wpdId); });
}

Kx::Result WpdDevice::ForgetPersistentId(const char16_t* persistentId)
{
    if (!persistentId)
        return EKX_INVALID_POINTER;
    return Guard([&] {
        std::lock_guard<std::mutex> g(m_cacheLock);
        const auto found = m_ids.find(persistentId);
        if (found == m_ids.end())
            return;
        // ForgetName takes m_namesLock while m_cacheLock is held here. Code that holds m_namesLock
        // must therefore not ask for m_cacheLock, or two threads could wait for each other.
        ForgetName(found->second);
        // The reverse entry goes first because found supplies both of its keys; erasing found from
        // m_ids ends its use.
        const auto reverse = m_byWpdId.find(found->second);
        if (reverse != m_byWpdId.end()) {
            reverse->second.erase(found->first);
            if (reverse->second.empty())
                m_byWpdId.erase(reverse);
        }
        m_ids.erase(found);
    });
}

// ---- delete, copy, move, update ----

Kx::Result WpdDevice::DeleteObject(IKxObject* object, bool recursive)
{
    if (!object)
        return EKX_INVALID_POINTER;
    return ClosedWhenGone(Guard([&]() -> Result {
        CKxString id;
        const Result found = GetObjectId(object, &id);
        if (Failed(found))
            return found;
        std::shared_ptr<pd::Content> content = OpenContent();
        const std::u16string wpdId = id.GetBuffer();
        std::vector<pd::PropValue> results;
        Result r = MapWpdError(content->Delete(recursive, {wpdId}, &results));
        // Any failure, whatever its kind, is tried once more after 100 ms. The results of the
        // first attempt are cleared so that only those of the second are judged.
        if (Failed(r)) {
            std::this_thread::sleep_for(kDeleteRetryDelay);
            results.clear();
            r = MapWpdError(content->Delete(recursive, {wpdId}, &results));
        }
        // A delete that succeeds as a call may still report an error for the object. The inner
        // Guard turns it into r, so the forgetting below is not skipped.
        if (Succeeded(r))
            r = Guard([&] { ThrowOnCollectionErrors(&results); });
        // The cached ids go even when the delete failed, as it is then unclear what the phone
        // still holds. Only a success marks the child as gone, which lets the folder's list
        // survive.
        ForgetWpdId(wpdId, Succeeded(r));
        return r;
    }));
}

// Containers are refused; for other objects both ids are resolved before the phone is asked to
// act. The new id is found by looking the name up in the target folder. If the look-up finds
// nothing the call still succeeds, with outId untouched.
Kx::Result WpdDevice::CopyOrMoveObject(IKxObject* object, IKxObject* targetFolder, bool move, Kx::Guid* outId)
{
    if (!object || !targetFolder)
        return EKX_INVALID_POINTER;
    return ClosedWhenGone(Guard([&]() -> Result {
        uint32_t cls = 0;
        CheckResult(object->GetClass(&cls));
        if (cls == kClassContainer)
            return EKX_NOT_SUPPORTED;
        CKxString id, folder;
        CheckResult(GetObjectId(object, &id));
        CheckResult(GetObjectId(targetFolder, &folder));
        std::shared_ptr<pd::Content> content = OpenContent();
        const std::u16string wpdId = id.GetBuffer();
        std::vector<pd::PropValue> results;
        if (move)
            CheckWpd(content->Move({wpdId}, folder.GetBuffer(), &results));
        else
            CheckWpd(content->Copy({wpdId}, folder.GetBuffer(), &results));
        ThrowOnCollectionErrors(&results);
        if (move)
            ForgetWpdId(wpdId, true);
        // This has to come before the look-up below: a list kept from earlier would not contain
        // the new child and could answer that the name is free.
        ForgetList(folder.GetBuffer()); // it holds a child the gateway has no name of
        std::u16string name;
        if (Failed(ReadText(object, kKxFileNameKey, &name)))
            CheckResult(NameOf(object, &name));
        const Result r = FindChildByName(folder.GetBuffer(), name.c_str(), nullptr, outId, nullptr);
        return r == EKX_ALREADY_EXIST ? KX_OK : r;
    }));
}

// Gathers the changed values, writes them in one call, forgets the old ids and finally looks the
// object up by name to learn its new id. Without a parent the last step is left out, and outId
// stays as it was.
Kx::Result WpdDevice::UpdateObjectProperties(IKxObject* object, Kx::Guid* outId, IKxObject* parent)
{
    if (!object)
        return EKX_INVALID_POINTER;
    return ClosedWhenGone(Guard([&]() -> Result {
        CKxPtr<IKxPropIdList> changed = ChangedKeys(object, kIdsStoredList2);
        CKxPtr<IKxPropIdList> more = ChangedKeys(object, kIdsStoredList1);
        std::shared_ptr<pd::Content> content = OpenContent();
        CKxString id;
        CheckResult(GetObjectId(object, &id));
        const std::u16string wpdId = id.GetBuffer();
        uint32_t cls = 0;
        CheckResult(object->GetClass(&cls));
        // The object name is never written by an update.
        {
            CKxPtr<CKxPropIdList> kept(new CKxPropIdList());
            const uint32_t n = changed->GetCount();
            for (uint32_t i = 0; i < n; ++i) {
                PropKey k;
                CheckResult(changed->GetAt(i, &k));
                if (!(k == kKeyName))
                    CheckResult(kept->Add(k));
            }
            changed = kept.Get();
        }
        pd::Values values;
        std::u16string name;
        // A container sends only its file name, and only when the folder name is among the changed
        // keys. An item's file name is read and checked every time, even if other values changed.
        // Any other class leaves values empty and so ends in the test below.
        if (cls == kClassContainer) {
            if (HasKey(changed, kKxFolderNameKey)) {
                CheckResult(ReadText(object, kKxFolderNameKey, &name));
                CheckResult(ValidateObjectName(cls, name));
                values.SetString(pd::kObjectOriginalFileName, name);
            }
        } else if (cls == kClassItem) {
            CheckResult(ReadText(object, kKxFileNameKey, &name));
            CheckResult(ValidateObjectName(cls, name));
            PropertiesToWpdValues(object, &values, changed);
            PropertiesToWpdValues(object, &values, more);
        }
        // Nothing to write is a success: the phone's properties stay untouched and outId is not
        // set.
        if (values.Empty())
            return KX_OK;
        std::u16string parentId;
        if (parent) {
            Guid type;
            CheckResult(parent->GetType(&type));
            // Such a parent does not name the folder on the phone, so the object's own parent id
            // is asked for. This happens before the write, while the old phone id is still known
            // to be right.
            if (type == kKxTypeMediaLibrary) {
                pd::Values own;
                const pd::KeyCollection keys{pd::kObjectParentId};
                CheckResult(GetObjectValues(wpdId.c_str(), &own, &keys));
                CheckWpd(own.GetString(pd::kObjectParentId, &parentId));
            } else {
                CKxString pid;
                CheckResult(GetObjectId(parent, &pid));
                parentId = pid.GetBuffer();
            }
        }
        std::shared_ptr<pd::Properties> properties;
        CheckWpd(content->GetProperties(&properties));
        pd::Values results;
        ForgetName(wpdId); // kept apart from ForgetWpdId below, which a failure here skips
        CheckWpd(properties->SetValues(wpdId, values, &results));
        ThrowOnValuesErrors(&results);
        // A rename may give the object a new phone id.
        ForgetWpdId(wpdId);
        // The object is listed under its new name from now on.
        if (values.Find(pd::kObjectOriginalFileName)) {
            // Only a write that carried the file name reaches this, and only after the phone
            // accepted it, so the object does not take a name the phone refused.
            CheckResult(object->SetName(name.c_str()));
            CheckResult(ListNameChanged(object));
        }
        if (!parent)
            return KX_OK;
        CKxString newId;
        // name is always filled by now: items read it above, and a container without a new folder
        // name left at the empty test. A child that is not found still gives KX_OK.
        const Result r = FindChildByName(parentId.c_str(), name.c_str(), &newId, outId, nullptr);
        return r == EKX_ALREADY_EXIST ? KX_OK : r;
    }));
}

// ---- credentials and family ----

void WpdDevice::WipeCredentials()
{
    // Uses the same lock as SetDrmCredentials, so a wipe cannot run in the middle of its replacing
    // the stored pair.
    std::lock_guard<std::mutex> g(m_lock);
    Wipe(&m_drmCertificate);
    Wipe(&m_drmPrivateKey);
}

// Closes the device and opens it again with the new credentials, since they are handed over with
// the client information at opening. The busy test and the copying come before the close, so a
// refusal there leaves the running connection as it was.
Kx::Result WpdDevice::SetDrmCredentials(IKxData* certificate, IKxData* privateKey)
{
    if (!certificate || !privateKey)
        return EKX_INVALID_PARAMETER;
    return Guard([&]() -> Result {
        std::shared_ptr<pd::Device> device = OpenDevice();
        if (!device)
            return EKX_NOT_INITIALIZED;
        // Reopening under a transfer or a vendor operation (a backup or
        // restore run) would cut it off half way.
        if (m_transfers.load() > 0 || m_operationRunning.load())
            return EKX_BUSY;
        const PhoneAccess access = Access();
        if (!access.Ready())
            return EKX_NOT_INITIALIZED;
        pd::ClientInfo client = *access.client;
        // This copy of the credentials is wiped however the reopening ends.
        struct WipeOnExit {
            pd::ClientInfo& client;
            ~WipeOnExit()
            {
                Wipe(&client.drmCertificate);
                Wipe(&client.drmPrivateKey);
            }
        } wipeOnExit{client};
        // BytesOf throws on a length without data. Doing both copies before Cancel and Close means
        // that bad input does not cost the open connection.
        client.drmCertificate = BytesOf(certificate);
        client.drmPrivateKey = BytesOf(privateKey);
        CheckWpd(device->Cancel());
        CheckWpd(device->Close());
        // Phone ids may change from one connection to the next, so nothing cached under the old
        // one is carried over.
        ClearCache();
        {
            std::lock_guard<std::mutex> g(m_lock);
            // The old bytes are zeroed before the assignment, which might otherwise free a buffer
            // that still holds them.
            Wipe(&m_drmCertificate);
            Wipe(&m_drmPrivateKey);
            m_drmCertificate = client.drmCertificate;
            m_drmPrivateKey = client.drmPrivateKey;
        }
        m_credentialsSet = true;
        CheckWpd(device->Open(m_path, client));
        return KX_OK;
    });
}

// The flag tells that SetDrmCredentials has stored a pair, not that the phone accepted it. A
// device that cannot be opened is reported first, whatever the flag says.
Kx::Result WpdDevice::CheckDrmCredentials()
{
    if (!OpenDevice())
        return EKX_NOT_INITIALIZED;
    return m_credentialsSet.load() ? KX_OK : EKX_DRM_NO_CREDENTIALS_SET;
}

Kx::Result WpdDevice::GetDeviceFamily(Kx::Guid* out)
{
    if (!out)
        return EKX_INVALID_PARAMETER;
    if (!OpenDevice())
        return EKX_NOT_INITIALIZED;
    // The family is the format id of the device object itself; the open device is a condition for
    // the answer, not its source.
    return GetFormat(out);
}

} // namespace Kx::Wpd
