#pragma once
// WpdStorage: one storage of a phone (phone memory, mass memory, memory
// card) below "MyFiles". Its children come from the phone (WpdContainerT);
// its refresh reads its label, sizes, kind and access from the phone. It is
// named by its label, with the phone's file name of it in brackets
// ("Memory card (E)"), or "Unknown" without a label. A storage the phone
// reports read-only keeps its writable bit once it had it.

#include "KxStorageObject.h"
#include "KxVariant.h"
#include "KxWpdManagerItf.h"
#include "WpdContainer.h"
#include "WpdFileKeys.h"

namespace Kx::Wpd {

class WpdStorage : public WpdContainerT<CKxStorageObjectImpl> {
public:
    WpdStorage() = default;

    Kx::Result Initialize() override;
    Kx::Result Refresh(uint32_t flags) override;
    // A stored child of class 6 is a folder, of class 7 a file.
    Kx::Result AllocateObject(Kx::Guid oid, uint32_t cls, Kx::Guid type, Kx::Guid format, IKxObject** out) override;
    // Attaches an object rebuilt from the store below this storage, with
    // its persistent id again.
    Kx::Result InitializeObject(IKxObject* object) override;
    Kx::Result ApplyStoredForm(IKxObject* record) override;
    // The descriptions of the storage's own properties, a new list each call.
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;
    // Registers descriptions for the objects below the storage.
    Kx::Result RegisterDescriptions(const Guid& type, const Guid& format, IKxPropInfoList* list);

protected:
    ~WpdStorage() override = default;
};

// Puts back among an object rebuilt from a phone storage's store the
// persistent id the listing filed under the object's id (the store does not
// keep it among the object's properties), unless its record kept it.
// `mapValue` is the storage's look-up of what its store filed under an id.
template <class MapValue>
Kx::Result RestorePersistentId(IKxObject* object, MapValue mapValue)
{
    return Kx::Guard([&]() -> Kx::Result {
        // A record that kept the persistent id among its properties needs no
        // look-up: the id is made from it, so the two never differ.
        CKxPtr<IKxVariant> kept;
        if (Kx::Succeeded(object->GetPropertyImpl(kKxPersistentIdKey, kept.ResetForOutput(), Kx::kPropFlagsPublic))
            && kept)
            return Kx::KX_OK;
        Kx::Guid oid;
        Kx::CheckResult(object->GetOid(&oid));
        QString persistentId;
        if (Kx::Succeeded(mapValue(oid, &persistentId)) && !persistentId.isEmpty()) {
            CKxPtr<CKxVariant> v(new CKxVariant(reinterpret_cast<const char16_t*>(persistentId.utf16())));
            Kx::CheckResult(object->SetPropertyImpl(kKxPersistentIdKey, v, Kx::kPropFlagsPublic));
        }
        return Kx::KX_OK;
    });
}

// Attaches an object rebuilt from a phone storage's store below it, with
// its persistent id again.
template <class Storage, class MapValue>
Kx::Result AttachRebuiltObject(Storage* storage, IKxObject* object, MapValue mapValue)
{
    if (!object)
        return Kx::EKX_INVALID_POINTER;
    Kx::CheckResult(RestorePersistentId(object, mapValue));
    return storage->InitializeChild(object);
}

// The saved form of a phone file or folder that a phone storage makes from
// its stored record (AllocateObject, then AttachRebuiltObject), put on the
// record: a file (class 7, a WpdFile) gets its persistent id back; a folder
// (class 6 of type folder, a WpdFolder) that too, and the attributes every
// container sets on itself. Any other kind of child is left to be made
// (Kx::EKX_NOT_SUPPORTED, the record unchanged).
template <class MapValue>
Kx::Result ApplyChildStoredForm(IKxObject* record, MapValue mapValue)
{
    if (!record)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        uint32_t cls = 0;
        Kx::Guid type;
        if (Kx::Failed(record->GetClass(&cls)) || Kx::Failed(record->GetType(&type)))
            return Kx::EKX_NOT_SUPPORTED;
        const bool folder = cls == Kx::kClassContainer && type == kKxTypeFolder;
        if (cls != Kx::kClassItem && !folder)
            return Kx::EKX_NOT_SUPPORTED;
        uint32_t attributes = 0;
        if (folder && Kx::Failed(record->GetAttributes(&attributes)))
            return Kx::EKX_NOT_SUPPORTED;
        Kx::CheckResult(RestorePersistentId(record, mapValue));
        if (folder)
            Kx::CheckResult(record->SetAttributes(attributes | Kx::kEnumerableAttributes | Kx::kContainerAttributes));
        return Kx::KX_OK;
    });
}

// Lists the phone's storages into the session of the file-system service
// `service`: new ones are made, known ones refreshed.
Kx::Result DiscoverStorages(IKxObject* service, uint32_t options, IKxStorageSession* session);

} // namespace Kx::Wpd
