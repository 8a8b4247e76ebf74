/*
 * Sets up a phone storage as a container, fills its name, sizes, format and access from the phone,
 * and rebuilds the objects below it from stored records. Initialize comes first: it sets the type,
 * a starting format and the description lists for the children. Refresh then reads one set of
 * phone values and copies them into properties, the name and the attributes; it can run again on
 * the same object. For stored children, AllocateObject makes an empty object by class and
 * InitializeObject attaches it, while ApplyStoredForm brings a bare record to its saved form.
 */
#include "WpdStorage.h"

#include "KxEngineAccess.h"
#include "KxGuidList.h"
#include "KxPropInfo.h"
#include "KxString.h"
#include "KxVariant.h"
#include "KxWpdManagerItf.h"
#include "KxWpdResult.h"
#include "WpdContainer.h"
#include "WpdFile.h"
#include "WpdFileKeys.h"
#include "WpdFolder.h"

#include <limits>

namespace Kx::Wpd {

namespace {

constexpr uint32_t kAttrReadable = 0x1;
constexpr uint32_t kAttrWritable = 0x2;
constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

// The list that GetPropInfoList hands out. Refresh fills the label and the two sizes; the
// read-only flag is put on by AddStorage when the storage is first listed.
class StoragePropInfoList : public CKxPropInfoList {
public:
    StoragePropInfoList()
    {
        Add(kKxStorageLabelKey, 1, 30, 0x1, u"Storage label", kNoLimit, kNoLimit, 0);
        Add(kKxTotalSizeKey, 1, 20, 0x1, u"Total size", kNoLimit, kNoLimit, 0);
        Add(kKxTotalFreeKey, 1, 20, 0x1, u"Total free", kNoLimit, kNoLimit, 0);
        Add(kKxReadOnlyKey, 1, 6, 0x1, u"Read only", kNoLimit, kNoLimit, 0);
    }
};

void Put(IKxObject* object, const PropKey& key, CKxVariant* value)
{
    Kx::IgnoreResult(object->SetProperty(key, value)); // a refused value leaves the old one
}

// Whether the phone's access capability makes a storage read-only (only
// "read-only without deletion" does).
bool ReadOnlyAccess(const pd::Values& values, pd::Status* status)
{
    // A failed read answers false, so the storage then counts as writable. The status goes back
    // separately because Refresh still has to report it.
    uint32_t access = 0;
    *status = values.GetUInt32(pd::kStorageAccessCapability, &access);
    return *status == pd::Status::Ok && access == static_cast<uint32_t>(pd::StorageAccess::ReadOnlyWithoutDelete);
}

void RegisterParserDescriptions(WpdStorage* storage, IKxObject* object)
{
    CKxPtr<IKxEngineAccess> access;
    if (Failed(object->GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(access.ResetForOutput()))) ||
        !access)
        return;
    // An engine without parsers leaves the storage with its own lists.
    CKxPtr<IParserEngine> parsers;
    if (Failed(access->GetParserEngine(parsers.ResetForOutput())) || !parsers)
        return;
    CKxPtr<IKxGuidList> formats;
    if (Failed(parsers->GetSupportedFormats(nullptr, formats.ResetForOutput())) || !formats)
        return;
    // Initialize files its own lists by type with a null format; these go by format with a null
    // type, so the two sets use different key pairs. A format that cannot be read, or that has no
    // list, is skipped and the loop goes on.
    for (uint32_t i = 0; i < formats->GetCount(); ++i) {
        Guid format;
        if (Failed(formats->GetAt(i, &format)))
            continue;
        CKxPtr<IKxPropInfoList> list;
        if (Succeeded(parsers->GetPropInfoList(format, list.ResetForOutput())) && list)
            Kx::IgnoreResult(storage->RegisterDescriptions(Guid(), format, list)); // optional descriptions
    }
}

} // namespace

Kx::Result WpdStorage::RegisterDescriptions(const Guid& type, const Guid& format, IKxPropInfoList* list)
{
    return SetPropInfoList(type, format, list);
}

Kx::Result WpdStorage::Initialize()
{
    return Guard([&]() -> Result {
        CheckResult(SetType(kKxTypePhysicalStorage));
        // A starting value: Refresh replaces it once the phone reports the kind of storage.
        CheckResult(SetFormat(kKxFormatFixedStorage));
        CheckResult(CKxStorageObjectImpl::Initialize());
        CopyChildrenOnAdd = true;
        CheckResult(CreateGenObject(kClassContainer, kKxTypeFolder, Guid()));
        CheckResult(CreateGenObject(kClassItem, kKxTypeFile, Guid()));
        CheckResult(SetPropInfoList(kKxTypeFolder, Guid(), GetFolderPropInfoList()));
        for (const Guid& type : {kKxTypeFile, kKxTypeAudio, kKxTypeVideo, kKxTypeImage})
            CheckResult(SetPropInfoList(type, Guid(), GetFilePropInfoList(type)));
        // The same object goes in twice: as the storage that files the lists, and as the interface
        // through which the engine is reached.
        RegisterParserDescriptions(this, this);
        return KX_OK;
    });
}

Kx::Result WpdStorage::Refresh(uint32_t)
{
    return Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway;
        std::u16string id;
        pd::Values values;
        // One read serves the whole refresh. It depends on the gateway knowing the phone's id for
        // this storage, which is why the discovery calls CacheObjectId before it calls Refresh.
        CheckResult(ReadOwnPhoneValues(this, &gateway, &id, &values));

        std::u16string label;
        if (PhoneText(values, pd::kObjectName, &label)) {
            CKxPtr<CKxVariant> v(new CKxVariant(label.c_str()));
            Put(this, kKxStorageLabelKey, v);
        } else {
            // The placeholder goes into the name alone; the label property keeps what it had.
            // Without a label and with the file name "E", the name becomes "Unknown (E)".
            label = u"Unknown";
        }
        std::u16string fileName;
        if (PhoneText(values, pd::kObjectOriginalFileName, &fileName))
            label += u" (" + fileName + u")";
        CheckResult(SetName(label.c_str()));

        uint64_t n = 0;
        // A size the phone does not report is no failure: the property keeps its earlier value and
        // the refresh goes on. The free space below follows the same rule.
        if (values.GetUInt64(pd::kStorageCapacity, &n) == pd::Status::Ok) {
            CKxPtr<CKxVariant> v(new CKxVariant(n));
            Put(this, kKxTotalSizeKey, v);
        }
        uint32_t kind = 0;
        if (values.GetUInt32(pd::kStorageType, &kind) == pd::Status::Ok) {
            switch (static_cast<pd::StorageType>(kind)) {
            case pd::StorageType::FixedRom:
                CheckResult(SetFormat(kKxFormatFixedStorage));
                break;
            case pd::StorageType::FixedRam:
                CheckResult(SetFormat(kKxFormatMassMemory));
                break;
            case pd::StorageType::RemovableRom:
            case pd::StorageType::RemovableRam:
                CheckResult(SetFormat(kKxFormatRemovableStorage));
                break;
            default:
                // A reported kind without a case here clears the format. When the kind cannot be
                // read at all, the switch is passed over and the present format stays.
                CheckResult(SetFormat(Guid()));
                break;
            }
        }
        if (values.GetUInt64(pd::kStorageFreeSpaceInBytes, &n) == pd::Status::Ok) {
            CKxPtr<CKxVariant> v(new CKxVariant(n));
            Put(this, kKxTotalFreeKey, v);
        }
        pd::Status accessRead = pd::Status::Ok;
        const bool readOnly = ReadOnlyAccess(values, &accessRead);
        uint32_t attributes = 0;
        CheckResult(GetAttributes(&attributes));
        // Starts from the present attributes and adds bits, so those the container set on itself
        // survive.
        attributes |= kAttrReadable;
        if (!readOnly)
            attributes |= kAttrWritable;
        CheckResult(SetAttributes(attributes));
        // The access status is answered last, after the name, sizes, format and attributes are in
        // place. A failure here still fails the refresh, and AddStorage then does not list the
        // storage.
        return MapWpdError(accessRead);
    });
}

Kx::Result WpdStorage::GetPropInfoList(IKxPropInfoList** out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    return Guard([&] {
        CKxPtr<CKxPropInfoList> list(new StoragePropInfoList());
        // The caller gets its own reference from QueryInterface, so the list outlives the local
        // pointer.
        return list->QueryInterface(IID_IKxPropInfoList, reinterpret_cast<void**>(out));
    });
}

Kx::Result WpdStorage::AllocateObject(Kx::Guid, uint32_t cls, Kx::Guid, Kx::Guid, IKxObject** out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    *out = nullptr;
    return Guard([&]() -> Result {
        CKxPtr<IKxObject> object;
        // The class alone decides what is made; the id, type and format passed in are not used.
        // The object comes back empty and has to be given its id before InitializeObject, which
        // may look up the persistent id by it.
        if (cls == kClassContainer)
            object.Assign(static_cast<IKxObject*>(new WpdFolder()));
        else if (cls == kClassItem)
            object.Assign(static_cast<IKxObject*>(new WpdFile()));
        else
            return EKX_NOT_SUPPORTED;
        return object->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
    });
}

Kx::Result WpdStorage::InitializeObject(IKxObject* object)
{
    // The look-up is passed as a function so that the shared template can search this storage's
    // own map without knowing its class.
    return AttachRebuiltObject(this, object,
                               [this](const Guid& id, QString* out) { return GetObjectMapValue(id, out); });
}

Kx::Result WpdStorage::ApplyStoredForm(IKxObject* record)
{
    // Uses the same look-up as InitializeObject, so a record and an attached object end up with
    // the same persistent id.
    return ApplyChildStoredForm(record, [this](const Guid& id, QString* out) { return GetObjectMapValue(id, out); });
}

} // namespace Kx::Wpd
