#pragma once
// A restore point (one per backup) and its contents (one per backed-up
// category). Both are objects of the backup storage's database: the storage
// makes them again from there (AllocateObject).
//
// A restore point is written before its backup runs, below the storage's
// parent of unfinished restore points (kUnfinishedRestorePoints), where no
// listing sees it. Only when its content and its size are stored does it
// move below the storage (Publish). The storage removes what is left below
// the unfinished parent when it starts: a run that never ended.

#include "KxContainer.h"
#include "KxContentObject.h"
#include "KxEngineObject.h"

#include <atomic>

class IKxDatabase;

namespace Kx::Wpd {

// The parent id of restore points whose backup has not ended.
inline constexpr Guid kUnfinishedRestorePoints = Guid::FromString("{e035c386-761e-401c-ac1b-0796d3f5b05a}");

// Removes the restore point `id` from the database: its contents with their
// resources, then itself. Each step goes on after a failure of another; the
// answer is the first failure.
Kx::Result RemoveRestorePointRecords(IKxDatabase* database, const Guid& id);

// One backed-up category below a restore point; its content resource holds
// the phone's bytes (or, for a backup into a file, names the file).
class WpdMyBackupContent : public CKxContentObjectImplT<CKxEngineObject<IKxObject>> {
public:
    WpdMyBackupContent() = default;
    // Sets type, the format (the category), name, version, attributes
    // (0xD when `removable`, else 0x5) and a fresh id.
    Kx::Result Prepare(const Guid& category, bool removable);
    Kx::Result Initialize() override;
};

class WpdMyRestorePoint : public CKxContainerObjectImpl {
public:
    WpdMyRestorePoint() = default;

    Kx::Result Initialize() override;
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;

    // Makes the content object of `category` below this restore point and
    // writes it to the database (EKX_INVALID_PARAMETER for an id that names
    // no category).
    Kx::Result CreateContent(const Guid& category, CKxPtr<WpdMyBackupContent>* out);
    // n > 0 adds n to the running size; 0 writes the running size into the
    // database as "Object size".
    Kx::Result AddObjectSize(uint64_t n);
    // Moves the restore point below `parent` in the database: from now on
    // it lists as a finished backup.
    Kx::Result Publish(const Guid& parent);

private:
    std::atomic<uint64_t> m_size{0};
};

} // namespace Kx::Wpd
