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

void Wipe(std::vector<uint8_t>* bytes)
{
    if (!bytes->empty())
        explicit_bzero(bytes->data(), bytes->size());
    bytes->clear();
}

std::vector<uint8_t> BytesOf(IKxData* data)
{
    const uint32_t n = data->GetLength();
    const auto* p = static_cast<const uint8_t*>(data->GetData());
    if (n != 0 && !p)
        throw EKX_INVALID_PARAMETER;
    return std::vector<uint8_t>(p, p + n);
}

} // namespace

Kx::Result WpdDevice::ValidateObjectName(uint32_t cls, const std::u16string& name)
{
    const Result blank = cls == kClassContainer ? EKX_INVALID_FOLDER_NAME : EKX_INVALID_FILE_NAME;
    if (!name.empty() && name.front() == u' ')
        return blank;
    if (QStringView(name).trimmed().isEmpty())
        return blank;
    if (name.find_first_of(u"\\/?:*<>\"|") != std::u16string::npos)
        return EKX_INVALID_PARAMETER;
    return KX_OK;
}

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

Kx::Result WpdDevice::FindChildByName(const char16_t* parentId, const char16_t* name, IKxString* outWpdId,
                                      Kx::Guid* outId, IKxString* outPersistentId)
{
    if (!parentId || !name)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        std::shared_ptr<pd::Content> content = OpenContent();
        std::shared_ptr<pd::Properties> properties;
        CheckWpd(content->GetProperties(&properties));
        // The phone's own list of the children, every time.
        std::unique_ptr<pd::ObjectEnumerator> children;
        CheckWpd(content->EnumObjects(parentId, &children));
        std::vector<std::u16string> ids, batch;
        for (;;) {
            const pd::Status step = children->Next(kNameLookupBatch, &batch);
            CheckWpd(step);
            ids.insert(ids.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
            if (step != pd::Status::Ok || batch.empty())
                break;
        }
        size_t at = 0;
        ChildName found;
        if (!FindNamedChild(*properties, parentId, ids, name, &at, &found))
            return KX_OK;
        if ((outId || outPersistentId) && !found.persistent.empty()) {
            if (outPersistentId)
                CheckResult(outPersistentId->Assign(found.persistent.c_str()));
            if (outId)
                CheckResult(MakeNameId(found.persistent.c_str(), outId));
            Cache(found.persistent, ids[at]);
        }
        if (outWpdId)
            CheckResult(outWpdId->Assign(ids[at].c_str()));
        return EKX_ALREADY_EXIST;
    });
}

bool WpdDevice::FindNamedChild(pd::Properties& properties, const std::u16string& parent,
                               const std::vector<std::u16string>& ids, const std::u16string& wanted, size_t* at,
                               ChildName* found)
{
    const pd::KeyCollection keys{pd::kObjectOriginalFileName, pd::kObjectPersistentUniqueId};
    const QString text = QString::fromStdU16String(wanted);
    auto matches = [&](const ChildName& c) {
        return c.hasName && QStringView(c.name).compare(text, Qt::CaseInsensitive) == 0;
    };
    auto read = [&](const std::u16string& id) {
        pd::Values values;
        CheckWpd(properties.GetValues(id, &keys, &values));
        ChildName c;
        c.hasName = values.GetString(pd::kObjectOriginalFileName, &c.name) == pd::Status::Ok;
        if (values.GetString(pd::kObjectPersistentUniqueId, &c.persistent) != pd::Status::Ok)
            c.persistent.clear();
        return c;
    };

    std::vector<std::pair<size_t, ChildName>> fresh; // names read from the phone now
    bool matched = false;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> g(m_namesLock);
        generation = m_namesGeneration;
    }
    for (size_t from = 0; from < ids.size() && !matched;) {
        // The kept names up to the first that matches; the children before
        // it whose names are not kept are read.
        std::vector<size_t> unknown;
        size_t kept = ids.size();
        {
            std::lock_guard<std::mutex> g(m_namesLock);
            const auto folder = m_names.find(parent);
            const std::unordered_map<std::u16string, ChildName> none;
            const auto& known = folder == m_names.end() ? none : folder->second;
            for (size_t i = from; i < ids.size(); ++i) {
                const auto it = known.find(ids[i]);
                if (it == known.end()) {
                    unknown.push_back(i);
                } else if (matches(it->second)) {
                    kept = i;
                    break;
                }
            }
        }
        for (size_t i : unknown) {
            fresh.emplace_back(i, read(ids[i]));
            if (!matched && matches(fresh.back().second)) {
                matched = true;
                *at = i;
                *found = fresh.back().second;
            }
        }
        if (matched || kept == ids.size())
            break;
        // A kept name counts only once the phone confirms it.
        fresh.emplace_back(kept, read(ids[kept]));
        if (matches(fresh.back().second)) {
            matched = true;
            *at = kept;
            *found = fresh.back().second;
        }
        from = kept + 1;
    }

    std::lock_guard<std::mutex> g(m_namesLock);
    if (generation != m_namesGeneration)
        return matched; // something was forgotten meanwhile: what was read may be old already
    auto& folder = m_names[parent];
    for (auto& [i, c] : fresh) {
        auto [parentAt, added] = m_nameParent.try_emplace(ids[i], parent);
        if (!added && parentAt->second != parent) {
            // Moved on the phone since it was read: its old folder lets go.
            const auto old = m_names.find(parentAt->second);
            if (old != m_names.end())
                old->second.erase(ids[i]);
            parentAt->second = parent;
        }
        folder[ids[i]] = std::move(c);
    }
    // Children that are gone from the phone are let go.
    if (folder.size() > ids.size()) {
        const std::unordered_set<std::u16string> listed(ids.begin(), ids.end());
        for (auto it = folder.begin(); it != folder.end();) {
            if (listed.count(it->first)) {
                ++it;
                continue;
            }
            m_nameParent.erase(it->first);
            it = folder.erase(it);
        }
    }
    return matched;
}

void WpdDevice::ForgetName(const std::u16string& wpdId)
{
    std::lock_guard<std::mutex> g(m_namesLock);
    ++m_namesGeneration;
    const auto parent = m_nameParent.find(wpdId);
    if (parent == m_nameParent.end())
        return;
    const auto folder = m_names.find(parent->second);
    if (folder != m_names.end()) {
        folder->second.erase(wpdId);
        if (folder->second.empty())
            m_names.erase(folder);
    }
    m_nameParent.erase(parent);
}

// ---- the id cache ----

std::u16string WpdDevice::CachedId(const std::u16string& persistentId)
{
    std::lock_guard<std::mutex> g(m_cacheLock);
    const auto found = m_ids.find(persistentId);
    return found == m_ids.end() ? std::u16string() : found->second;
}

void WpdDevice::Cache(const std::u16string& persistentId, const std::u16string& wpdId)
{
    std::lock_guard<std::mutex> g(m_cacheLock);
    auto [at, added] = m_ids.try_emplace(persistentId, wpdId);
    if (!added) {
        auto old = m_byWpdId.find(at->second);
        if (old != m_byWpdId.end()) {
            old->second.erase(persistentId);
            if (old->second.empty())
                m_byWpdId.erase(old);
        }
        at->second = wpdId;
    }
    m_byWpdId[wpdId].insert(persistentId);
}

void WpdDevice::ForgetWpdId(const std::u16string& wpdId)
{
    ForgetName(wpdId);
    std::lock_guard<std::mutex> g(m_cacheLock);
    const auto found = m_byWpdId.find(wpdId);
    if (found == m_byWpdId.end())
        return;
    // The first entry in key order, as a walk of the cache would find it.
    auto first = found->second.begin();
    m_ids.erase(*first);
    found->second.erase(first);
    if (found->second.empty())
        m_byWpdId.erase(found);
}

void WpdDevice::ClearCache()
{
    {
        std::lock_guard<std::mutex> g(m_namesLock);
        ++m_namesGeneration;
        m_names.clear();
        m_nameParent.clear();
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
        ForgetName(found->second);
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
    return Guard([&]() -> Result {
        CKxString id;
        const Result found = GetObjectId(object, &id);
        if (Failed(found))
            return found;
        std::shared_ptr<pd::Content> content = OpenContent();
        const std::u16string wpdId = id.GetBuffer();
        std::vector<pd::PropValue> results;
        Result r = MapWpdError(content->Delete(recursive, {wpdId}, &results));
        if (Failed(r)) {
            std::this_thread::sleep_for(kDeleteRetryDelay);
            results.clear();
            r = MapWpdError(content->Delete(recursive, {wpdId}, &results));
        }
        if (Succeeded(r))
            r = Guard([&] { ThrowOnCollectionErrors(&results); });
        ForgetWpdId(wpdId);
        return r;
    });
}

Kx::Result WpdDevice::CopyOrMoveObject(IKxObject* object, IKxObject* targetFolder, bool move, Kx::Guid* outId)
{
    if (!object || !targetFolder)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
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
            ForgetWpdId(wpdId);
        std::u16string name;
        if (Failed(ReadText(object, kKxFileNameKey, &name)))
            CheckResult(NameOf(object, &name));
        const Result r = FindChildByName(folder.GetBuffer(), name.c_str(), nullptr, outId, nullptr);
        return r == EKX_ALREADY_EXIST ? KX_OK : r;
    });
}

Kx::Result WpdDevice::UpdateObjectProperties(IKxObject* object, Kx::Guid* outId, IKxObject* parent)
{
    if (!object)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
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
        if (values.Empty())
            return KX_OK;
        std::u16string parentId;
        if (parent) {
            Guid type;
            CheckResult(parent->GetType(&type));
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
        if (!parent)
            return KX_OK;
        CKxString newId;
        const Result r = FindChildByName(parentId.c_str(), name.c_str(), &newId, outId, nullptr);
        return r == EKX_ALREADY_EXIST ? KX_OK : r;
    });
}

// ---- credentials and family ----

void WpdDevice::WipeCredentials()
{
    std::lock_guard<std::mutex> g(m_lock);
    Wipe(&m_drmCertificate);
    Wipe(&m_drmPrivateKey);
}

Kx::Result WpdDevice::SetDrmCredentials(IKxData* certificate, IKxData* privateKey)
{
    if (!certificate || !privateKey)
        return EKX_INVALID_PARAMETER;
    return Guard([&]() -> Result {
        std::shared_ptr<pd::Device> device = OpenDevice();
        if (!device)
            return EKX_NOT_INITIALIZED;
        // Reopening under a transfer would cut it off half way.
        if (m_transfers.load() > 0)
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
        client.drmCertificate = BytesOf(certificate);
        client.drmPrivateKey = BytesOf(privateKey);
        CheckWpd(device->Cancel());
        CheckWpd(device->Close());
        ClearCache();
        {
            std::lock_guard<std::mutex> g(m_lock);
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
    return GetFormat(out);
}

} // namespace Kx::Wpd
