#pragma once
// IKxObjectStorage: the index of a storage's objects. It finds objects by id,
// lists the children of a parent, opens, applies and closes storage sessions,
// tells its sinks about changed objects, keeps the property descriptions of
// each (type, format) pair and refreshes the tree in the background.

#include "KxObjectItf.h"

class IKxGuidList;
class IKxObjectEnumeratorNtf;
class IKxObjectNotify;
class IKxParamList;
class IKxPropIdList;
class IKxPropInfoList;
class IKxStorageSession;

class IKxObjectStorage : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxObjectStorage)
    virtual Kx::Result Initialize(IKxUnknown* owner, Kx::Guid storageId, bool allChildren, bool keepObjectStorageIds,
                                  bool weakOwner) = 0;
    virtual Kx::Result GetIds(Kx::Guid* storageId, Kx::Guid* ownerId, Kx::Guid* ownerType) = 0;
    virtual void GetSid(Kx::Guid* storageId) = 0;
    virtual Kx::Result GetStorageObject(IKxObject** out) = 0;
    virtual bool IsDatabaseBacked() = 0;
    virtual bool IsWeakOwner() = 0;
    // parentId null: the sink hears about every object.
    virtual Kx::Result AddNotify(Kx::Guid parentId, IKxObjectNotify* sink) = 0;
    virtual Kx::Result RemoveNotify(Kx::Guid parentId, IKxObjectNotify* sink) = 0;
    virtual Kx::Result StartAsyncUpdate(IKxGuidList* formats) = 0;
    virtual uint32_t GetChildCount(Kx::Guid parentId) = 0;
    virtual Kx::Result GetChildIds(Kx::Guid parentId, IKxGuidList** out, IKxParamList* options) = 0;
    virtual Kx::Result LoadObject(Kx::Guid id, IKxObject** out) = 0;
    virtual Kx::Result GetObject(Kx::Guid id, IKxObject** out, IKxPropIdList* properties) = 0;
    virtual Kx::Result Close() = 0;
    virtual Kx::Result OpenSession(uint32_t flags, Kx::Guid parentId, IKxObjectEnumeratorNtf* sink,
                                   IKxParamList* options, IKxStorageSession** out) = 0;
    virtual Kx::Result OpenManageSession(Kx::Guid unused, IKxStorageSession** out) = 0;
    virtual Kx::Result CommitSession(IKxStorageSession* session, bool clear) = 0;
    virtual Kx::Result CommitResources(IKxStorageSession* session, bool skipObjectResources) = 0;
    virtual Kx::Result ReleaseSessionObjects(IKxStorageSession* session) = 0;
    virtual Kx::Result CloseSession(IKxStorageSession* session) = 0;
    virtual Kx::Result SetAllocator(IKxObjectAllocator* allocator) = 0;
    virtual Kx::Result GetAllocator(IKxObjectAllocator** out) = 0;
    virtual Kx::Result RegisterAllocator(uint32_t cls, Kx::Guid type, Kx::Guid format, IKxObjectAllocator* allocator) = 0;
    virtual Kx::Result FindAllocator(uint32_t cls, Kx::Guid type, Kx::Guid format, IKxObjectAllocator** out) = 0;
    virtual Kx::Result AddObject(IKxObject* object) = 0;
    virtual Kx::Result SetPropInfoList(Kx::Guid type, Kx::Guid format, IKxPropInfoList* list) = 0;
    virtual Kx::Result GetPropInfoList(Kx::Guid type, Kx::Guid format, IKxPropInfoList** out) = 0;
};
