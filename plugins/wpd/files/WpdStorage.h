#pragma once
// WpdStorage: one storage of a phone (phone memory, mass memory, memory
// card) below "MyFiles". Its children come from the phone (WpdContainerT);
// its refresh reads its label, sizes, kind and access from the phone. It is
// named by its label, with the phone's file name of it in brackets
// ("Memory card (E)"), or "Unknown" without a label. A storage the phone
// reports read-only keeps its writable bit once it had it.

#include "KxStorageObject.h"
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

// Lists the phone's storages into the session of the file-system service
// `service`: new ones are made, known ones refreshed.
Kx::Result DiscoverStorages(IKxObject* service, uint32_t options, IKxStorageSession* session);

} // namespace Kx::Wpd
