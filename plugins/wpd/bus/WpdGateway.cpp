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

namespace Kx::Wpd {

namespace {

// How long a refused delete waits before its one retry.
constexpr auto kDeleteRetryDelay = std::chrono::milliseconds(100);
// Children asked for per step while looking for a name.
constexpr uint32_t kNameLookupBatch = 64;

// The framework's media-library type: its items' phone parent is read from
// the phone.
constexpr Guid kKxTypeMediaLibrary = Guid::FromString("{e7067cdd-4e26-de4b-954c-b368f2be437b}");

// The property-id list of a kind; a list the object never had is empty.
CKxPtr<IKxPropIdList> ChangedKeys(IKxObject* object, uint32_t kind)
{
    CKxPtr<IKxPropIdList> keys;
    const Result r = object->GetPropertyIds(kind, keys.ResetForOutput(), nullptr);
    if (r == EKX_NOT_AVAILABLE || (Succeeded(r) && !keys))
        return CKxPtr<IKxPropIdList>(new CKxPropIdList());
    CheckResult(r);
    return keys;
}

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

Kx::Result WpdDevice::InnerQueryInterface(Kx::Guid iid, void** out)
{
    if (iid == IID_IWpdManager) {
        if (!out)
            return EKX_INVALID_POINTER;
        *out = static_cast<IWpdManager*>(this);
        AddRefCount();
        return KX_OK;
    }
    return CKxObjectImplT<CKxDeviceObject>::InnerQueryInterface(iid, out);
}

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
        const bool wantPersistent = outId || outPersistentId;
        pd::KeyCollection keys{pd::kObjectOriginalFileName};
        if (wantPersistent)
            keys.push_back(pd::kObjectPersistentUniqueId);
        const QString wanted = QString::fromUtf16(name);
        std::unique_ptr<pd::ObjectEnumerator> children;
        CheckWpd(content->EnumObjects(parentId, &children));
        std::vector<std::u16string> ids;
        for (;;) {
            const pd::Status step = children->Next(kNameLookupBatch, &ids);
            CheckWpd(step);
            for (const std::u16string& id : ids) {
                pd::Values values;
                CheckWpd(properties->GetValues(id, &keys, &values));
                std::u16string childName;
                if (values.GetString(pd::kObjectOriginalFileName, &childName) != pd::Status::Ok)
                    continue;
                if (QStringView(childName).compare(wanted, Qt::CaseInsensitive) != 0)
                    continue;
                if (wantPersistent) {
                    std::u16string persistent;
                    if (values.GetString(pd::kObjectPersistentUniqueId, &persistent) == pd::Status::Ok &&
                        !persistent.empty()) {
                        if (outPersistentId)
                            CheckResult(outPersistentId->Assign(persistent.c_str()));
                        if (outId)
                            CheckResult(MakeNameId(persistent.c_str(), outId));
                        Cache(persistent, id);
                    }
                }
                if (outWpdId)
                    CheckResult(outWpdId->Assign(id.c_str()));
                return EKX_ALREADY_EXIST;
            }
            if (step != pd::Status::Ok || ids.empty())
                return KX_OK;
        }
    });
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
        const pd::Status opened = device->Open(m_path, client);
        Wipe(&client.drmCertificate);
        Wipe(&client.drmPrivateKey);
        CheckWpd(opened);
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
