#pragma once
// IKxObjectManager: the children of a container are added, updated,
// deleted, recovered, copied and moved through it, either at once (no manage
// context) or queued in a change set (a CKxManageContext from
// ManageObjectsBegin) that CommitChanges runs.

#include "KxObjectItf.h"
#include "KxStorageSessionItf.h"

class IKxObjectList;
class IKxObjectManagerNtf;

namespace Kx {

// Operation flags of the child operations (32 bits; the caller's flags pass
// through unchanged unless said otherwise).
enum OperationFlag : uint32_t {
    kOperFlagRecoverable = 0x00000001,  // delete: keep the child recoverable
    kOperFlagSubtree = 0x00000002,      // delete: the whole subtree, children first
    kOperFlagItemsOnly = 0x00000004,    // delete with kOperFlagSubtree: keep every container
    kOperFlagSkipCommit = 0x00002000,   // the store leaves the item out when it commits
    kOperFlagRestoreIds = 0x00004000,   // add: the template gets its own ids back
    kOperFlagUpdate = 0x01000000,       // update queued by UpdateObject
    kOperFlagUpdateNow = 0x02000000,    // update queued by the immediate path
    kOperFlagImmediateAdd = 0x08000000, // add: set by the container's ImmediateAddFlag
    kOperFlagInternal = 0x80000000,     // made by the system: no progress, no delete report
};

// The internal delete of a source that a move into another storage queues.
inline constexpr uint32_t kOperFlagsMovedSource = kOperFlagInternal | kOperFlagSubtree;

// How long change sets and immediate operations wait for the container's
// enumeration lock.
inline constexpr uint32_t kManageLockTimeoutMs = 120000;

// "Object original oid": set on an added object while its result is
// reported, holding the id of the object it was made from.
inline constexpr PropKey kKeyOriginalOid{kObjectCategory, 1696};

// Information commands of a container.
inline constexpr Guid kContainerCommandGroup = Guid::FromString("{3a9a82e5-9d5b-b541-a321-28e7ae07a945}");
inline constexpr uint32_t kCommandFolderContent = 0x20;
inline constexpr uint32_t kCommandLibrarySize = 0x30;

// File size of an item (uint64).
inline constexpr PropKey kKeyFileSize{Guid::FromString("{8444454e-3b9e-e047-bfee-30eddf9fd214}"), 48};

// Types of the containers whose children are references to objects kept
// elsewhere: copies into them always go through the engine, and a subtree
// delete never descends into them.
inline constexpr Guid kTypeAlbum = Guid::FromString("{de70c01a-fa33-2d4c-bf44-8a1210204a8e}");
inline constexpr Guid kTypePlaylist = Guid::FromString("{1ac099cb-3ba1-4f45-9eda-db5910d56330}");
inline constexpr Guid kTypeContactGroup = Guid::FromString("{8f6ce525-3538-1449-ae11-15e24327b4d3}");
inline constexpr Guid kTypeSmartContainer = Guid::FromString("{2fc7153b-8c5e-6f4d-a2cb-2b0d20a4f4b7}");

inline bool IsReferenceContainerType(const Guid& type)
{
    return type == kTypeAlbum || type == kTypePlaylist || type == kTypeContactGroup || type == kTypeSmartContainer;
}

} // namespace Kx

// One change set: the storage session that holds the queued operations.
// Made by ManageObjectsBegin, deleted by ManageObjectsEnd; not counted.
class CKxManageContext {
public:
    CKxManageContext() = default;
    virtual ~CKxManageContext() = default;
    CKxManageContext(const CKxManageContext&) = delete;
    CKxManageContext& operator=(const CKxManageContext&) = delete;

    CKxPtr<IKxStorageSession> Session;
};

class IKxObjectManager : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxObjectManager)
    virtual Kx::Result GetSupportedObjects(IKxObjectList** out) = 0;
    virtual Kx::Result AddObject(CKxManageContext* ctx, IKxObject* object, uint32_t flags) = 0;
    virtual Kx::Result UpdateObject(CKxManageContext* ctx, IKxObject* object) = 0;
    virtual Kx::Result DeleteObject(CKxManageContext* ctx, Kx::Guid id, uint32_t flags) = 0;
    virtual Kx::Result RecoverObject(CKxManageContext* ctx, Kx::Guid id) = 0;
    virtual Kx::Result CopyObject(CKxManageContext* ctx, Kx::Guid id, IKxObject* destination, uint32_t flags,
                                  Kx::Guid* newId) = 0;
    virtual Kx::Result MoveObject(CKxManageContext* ctx, Kx::Guid id, IKxObject* destination, uint32_t flags,
                                  Kx::Guid* newId) = 0;
    virtual Kx::Result ManageObjectsBegin(uint32_t reserved, CKxManageContext** out) = 0;
    virtual Kx::Result CommitChanges(CKxManageContext* ctx, IKxObjectManagerNtf* sink) = 0;
    virtual Kx::Result ResetChanges(CKxManageContext* ctx) = 0;
    virtual Kx::Result ManageObjectsEnd(CKxManageContext* ctx) = 0;
};
