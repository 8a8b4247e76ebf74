/*
 * Builds a restore point and its backup contents as database objects, keeps the restore point's
 * total size in step with them, and takes both out of the database again. A backup run calls
 * CreateContent first, stores the data under the content's id, reports the size through
 * AddObjectSize, and calls Publish last to put the restore point under its final parent. The
 * running total lives in m_size and reaches the database in a separate step. Deleting a content
 * later goes through ApplyOperation, which lowers the stored total. Most methods work inside
 * Guard, so a failed CheckResult ends the work and becomes the returned result.
 */
#include "WpdMyRestorePoint.h"

#include "KxDatabaseIf.h"
#include "KxDatabaseLookup.h"
#include "KxGenObject.h"
#include "KxGuidList.h"
#include "KxHeaderIds.h"
#include "KxStorageSession.h"
#include "KxVariant.h"
#include "KxWpdManagerItf.h"
#include "WpdBackupStorage.h"

namespace Kx::Wpd {

namespace {

constexpr uint32_t kKindDelete = 4;
constexpr uint32_t kAttributesRemovable = 0xD;
constexpr uint32_t kAttributesKept = 0x5;

// Failure leaves by exception, since the return value has no room for a result: call it only
// inside Guard, as the methods below do.
CKxPtr<IKxDatabase> DatabaseOf(IKxObject* object)
{
    CKxPtr<IKxDatabase> database;
    CheckResult(object->GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(database.ResetForOutput())));
    if (!database)
        throw EKX_INVALID_POINTER;
    return database;
}

// The stored "Object size" of an object; 0 when it has none.
uint64_t StoredSize(IKxDatabase* database, const Guid& id)
{
    CKxPtr<IKxVariant> value;
    uint64_t size = 0;
    // A failed read also ends as 0, so callers cannot tell it from an object without a size.
    if (Succeeded(database->GetProperty(id, kKeyObjectSize, value.ResetForOutput())) && value)
        IgnoreResult(value->GetUInt64(&size)); // of another type: no size
    return size;
}

} // namespace

Kx::Result RemoveRestorePointRecords(IKxDatabase* database, const Guid& id)
{
    if (!database)
        return EKX_INVALID_POINTER;
    return Guard([&] {
        Result first = KX_OK;
        // Keeps the first failure while the removal goes on: if one child fails with A and the
        // restore point then fails with B, the answer is A and the other children have still been
        // tried.
        const auto keep = [&](Result r) {
            if (Succeeded(first) && Failed(r))
                first = r;
        };
        CKxPtr<IKxGuidList> children(new CKxGuidList());
        const Result found = database->FindObjects(0, id, children, nullptr);
        keep(found);
        // A failed search gives a count of 0, so the loop is skipped but the restore point itself
        // is still tried below.
        for (uint32_t i = 0, n = Succeeded(found) ? children->GetCount() : 0; i < n; ++i) {
            Guid child;
            if (Failed(children->GetAt(i, &child)))
                continue;
            const Result resource = database->DeleteResource(child, kKxResourceContent);
            if (resource != EKX_NOT_FOUND)
                keep(resource); // a content that never got its resource has none to lose
            keep(database->DeleteObject(0, child));
        }
        // A look-up that failed is the answer: the restore point may still
        // be there, and its removal is not reported done.
        const Result known = Kx::Db::LookUpObject(database, id);
        // A restore point that is already gone counts as removed, so this can follow a delete
        // through the object manager, as it does in RemoveTraces.
        if (Succeeded(known))
            keep(database->DeleteObject(0, id));
        else if (known != EKX_NOT_FOUND)
            keep(known);
        return first;
    });
}

// ---- content ----

Kx::Result WpdMyBackupContent::Prepare(const Guid& category, bool removable)
{
    // The name look-up doubles as the check of the category: an unknown one is refused before any
    // property is set.
    const char16_t* name = BackupCategoryName(category);
    if (!name)
        return EKX_INVALID_PARAMETER;
    return Guard([&] {
        CheckResult(SetType(kTypeBackupContent));
        CheckResult(SetFormat(category));
        CheckResult(SetName(name));
        CKxVariant version(u"1.0");
        CheckResult(SetProperty(kKeyObjectVersion, &version));
        CheckResult(SetAttributes(removable ? kAttributesRemovable : kAttributesKept));
        // Each content gets a fresh id; DoBackup reads it back to file the data resource and, on
        // failure, to delete both.
        return SetOid(NewGuid());
    });
}

Kx::Result WpdMyBackupContent::Initialize()
{
    return Guard([&] {
        CheckResult(CKxContentObjectImplT<CKxEngineObject<IKxObject>>::Initialize());
        return AddResourceItem(kKxResourceContent, nullptr, true);
    });
}

// ---- restore point ----

Kx::Result WpdMyRestorePoint::Initialize()
{
    return Guard([&] {
        CheckResult(SetType(kTypeRestorePoint));
        CheckResult(SetFormat(kFormatAbstract));
        CheckResult(CreateGenObject(kClassItem, kTypeBackupContent, Guid()));
        CheckResult(CKxContainerObjectImpl::Initialize());
        return SetClass(kClassContainer);
    });
}

Kx::Result WpdMyRestorePoint::LoadChildren(uint32_t, IKxStorageSession*)
{
    return KX_OK; // the contents come from the database
}

// Adjusts only the restore point's size for a content being deleted; the content itself is not
// removed here. Anything but a delete with a real id is refused.
Kx::Result WpdMyRestorePoint::ApplyOperation(void*, CKxOperItem* item, IKxStorageSession*)
{
    if (!item)
        return EKX_INVALID_POINTER;
    if (item->Kind() != kKindDelete || item->ObjectId().IsNull())
        return EKX_NOT_ALLOWED;
    return Guard([&]() -> Result {
        CKxPtr<IKxDatabase> database = DatabaseOf(this);
        CKxPtr<IKxObject> header(static_cast<IKxObject*>(new CKxGenObject()));
        CheckResult(database->ReadObjectHeader(item->ObjectId(), header));
        Guid format;
        CheckResult(header->GetFormat(&format));
        if (format == kBackupUserFiles)
            return EKX_NOT_ALLOWED;
        const Guid own = OidOf(static_cast<IKxObject*>(this));
        const uint64_t content = StoredSize(database, item->ObjectId());
        const uint64_t total = StoredSize(database, own);
        // With a total of 500 and a content of 200, 300 is stored. With a total of 100 and a
        // content of 200 nothing changes, because the unsigned subtraction would wrap to a huge
        // size.
        if ((content != 0 || total != 0) && total >= content) {
            CKxVariant size(total - content);
            IgnoreResult(database->DeleteProperty(own, kKeyObjectSize, 0)); // absent before: nothing to drop
            CheckResult(database->SetProperty(own, kKeyObjectSize, &size, 0));
            m_size = total - content;
        }
        return KX_OK;
    });
}

Kx::Result WpdMyRestorePoint::CreateContent(const Guid& category, CKxPtr<WpdMyBackupContent>* out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    return Guard([&] {
        CKxPtr<WpdMyBackupContent> content(new WpdMyBackupContent());
        CheckResult(content->Prepare(category, false));
        CheckResult(InitializeChild(static_cast<IKxObject*>(content.Get())));
        *out = content;
        return KX_OK;
    });
}

// A positive n only adds to the total in memory; 0 writes that total out. After a backup of 4096
// bytes, DoBackup calls this with 4096 and then with 0, and the second call stores 4096.
Kx::Result WpdMyRestorePoint::AddObjectSize(uint64_t n)
{
    if (n > 0) {
        m_size += n;
        return KX_OK;
    }
    return Guard([&] {
        CKxPtr<IKxDatabase> database = DatabaseOf(this);
        CKxVariant size(m_size.load());
        const Guid own = OidOf(static_cast<IKxObject*>(this));
        // The object carries its size too: Publish writes it whole.
        CheckResult(SetProperty(kKeyObjectSize, &size));
        IgnoreResult(database->DeleteProperty(own, kKeyObjectSize, 0)); // absent before: nothing to drop
        return database->SetProperty(own, kKeyObjectSize, &size, 0);
    });
}

// Call it after AddObjectSize(0): a total still held only in m_size is not among the properties
// written here.
Kx::Result WpdMyRestorePoint::Publish(const Guid& parent)
{
    return Guard([&] {
        CKxPtr<IKxDatabase> database = DatabaseOf(this);
        CheckResult(SetPid(parent));
        // One write: the header with its new parent and the properties land
        // together or not at all.
        return database->WriteObject(static_cast<IKxObject*>(this), Db::kWriteReplaceAll);
    });
}

} // namespace Kx::Wpd
