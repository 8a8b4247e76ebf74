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
    // The descriptions of the storage's own properties, a new list each call.
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;
    // Registers descriptions for the objects below the storage.
    Kx::Result RegisterDescriptions(const Guid& type, const Guid& format, IKxPropInfoList* list);

protected:
    ~WpdStorage() override = default;
};

// Attaches an object rebuilt from a phone storage's store below it, with
// the persistent id the listing filed under the object's id (the store does
// not keep it among the object's properties).
// `mapValue` is the storage's look-up of what its store filed under an id.
template <class Storage, class MapValue>
Kx::Result AttachRebuiltObject(Storage* storage, IKxObject* object, MapValue mapValue)
{
    if (!object)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        // A record that kept the persistent id among its properties needs no
        // look-up: the id is made from it, so the two never differ.
        CKxPtr<IKxVariant> kept;
        if (Kx::Succeeded(object->GetPropertyImpl(kKxPersistentIdKey, kept.ResetForOutput(), Kx::kPropFlagsPublic))
            && kept)
            return storage->InitializeChild(object);
        Kx::Guid oid;
        Kx::CheckResult(object->GetOid(&oid));
        QString persistentId;
        if (Kx::Succeeded(mapValue(oid, &persistentId)) && !persistentId.isEmpty()) {
            CKxPtr<CKxVariant> v(new CKxVariant(reinterpret_cast<const char16_t*>(persistentId.utf16())));
            Kx::CheckResult(object->SetPropertyImpl(kKxPersistentIdKey, v, Kx::kPropFlagsPublic));
        }
        return storage->InitializeChild(object);
    });
}

// Lists the phone's storages into the session of the file-system service
// `service`: new ones are made, known ones refreshed.
Kx::Result DiscoverStorages(IKxObject* service, uint32_t options, IKxStorageSession* session);

} // namespace Kx::Wpd
