#pragma once
// IKxStorageSession: the change set of one refresh or one commit between an
// object and its store. See KxStorageSession.h for the implementation.

#include "KxObjectItf.h"

class IKxGuidList;
class IKxObjectList;
class IKxObjectEnumeratorNtf;
class IKxObjectManagerNtf;
class IKxPropIdList;
class IKxPropertyList;
class IKxResStream;
class IKxString;

namespace Kx {

// Child-operation kinds carried by a session's operation items.
enum OperationKind : uint32_t {
    kOperNone = 0,      // an add taken back, or an item taken over or abandoned
    kOperAdd = 1,
    kOperReference = 2, // an add a virtual container turned into a reference
    kOperUpdate = 3,
    kOperDelete = 4,
    kOperCopy = 5,
    kOperMove = 6,
    kOperRecover = 7,
};

// Kinds of IKxStorageSession::GetIds.
enum SessionIdKind : uint32_t {
    kSessionKnownIds = 0,
    kSessionAddedIds = 1,
    kSessionUpdatedIds = 2,
    kSessionDeletedIds = 3,
    kSessionTouchedIds = 4,
};

} // namespace Kx

class IKxStorageSession : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxStorageSession)
    // Marks the id seen and ticks the walk progress; true when the store
    // knows the id (live or deleted).
    virtual bool IsKnownObject(Kx::Guid id) = 0;
    virtual Kx::Result ClearExpectedIds() = 0;
    virtual Kx::Result SetExpectedIds(IKxGuidList* ids) = 0;
    virtual uint32_t GetKnownCount() = 0;
    virtual Kx::Result GetKnownId(uint32_t index, Kx::Guid* out) = 0;
    virtual Kx::Result GetIds(IKxGuidList** out, uint32_t kind) = 0;
    virtual Kx::Result GetObject(Kx::Guid id, IKxObject** out, IKxPropIdList* properties) = 0;
    virtual Kx::Result LoadObject(Kx::Guid id, IKxObject** out) = 0;
    virtual bool IsDeletedObject(Kx::Guid id) = 0;
    virtual bool IsTouchedObject(Kx::Guid id) = 0;
    // Whether GetObject would hand out, for `id`, an object the session
    // already holds (one it was given or fetched before, or the object of
    // an add whose new id is `id`) without asking its store: a reader need
    // not fetch from the store what such a child would be built from.
    virtual bool HoldsObject(Kx::Guid id) = 0;
    virtual Kx::Result AddObject(IKxObject* object, uint32_t flags) = 0;
    virtual Kx::Result KeepObject(IKxObject* object) = 0;
    virtual Kx::Result UpdateObject(IKxObject* object, uint32_t flags) = 0;
    virtual Kx::Result DeleteObject(Kx::Guid id, uint32_t flags) = 0;
    virtual Kx::Result RecoverObject(Kx::Guid id) = 0;
    virtual Kx::Result CopyObject(Kx::Guid sourceId, IKxObject* object, uint32_t flags, Kx::Guid copyId) = 0;
    virtual Kx::Result MoveObject(Kx::Guid id, IKxObject* object, uint32_t flags, Kx::Guid newId) = 0;
    virtual Kx::Result ChangeObjectId(Kx::Guid oldId, Kx::Guid newId) = 0;
    virtual Kx::Result SetOperationResult(Kx::Guid id, int32_t result) = 0;
    virtual Kx::Result AddPath(const char16_t* path, Kx::Guid* id, bool makeId) = 0;
    virtual Kx::Result AddPathWithId(Kx::Guid id, const char16_t* path) = 0;
    virtual Kx::Result FindIdByPath(const char16_t* path, Kx::Guid* out) = 0;
    virtual Kx::Result FindPathById(Kx::Guid id, IKxString** out) = 0;
    virtual Kx::Result AddResource(Kx::Guid objectId, Kx::Guid resourceId, uint64_t size, const void* bytes,
                                   Kx::Guid format) = 0;
    virtual Kx::Result AddResourceWithProperties(Kx::Guid objectId, Kx::Guid resourceId, uint64_t size,
                                                 const void* bytes, IKxPropertyList* properties) = 0;
    virtual Kx::Result AddResourceFile(Kx::Guid objectId, Kx::Guid resourceId, const char16_t* path,
                                       Kx::Guid format) = 0;
    virtual Kx::Result CopyResource(Kx::Guid objectId, Kx::Guid resourceId, IKxUnknown* source) = 0;
    virtual Kx::Result GetResourceStream(Kx::Guid objectId, Kx::Guid resourceId, uint32_t mode,
                                         IKxResStream** out) = 0;
    virtual Kx::Result ReportProgress(uint32_t percent) = 0;
    virtual Kx::Result ReportItemProgress(uint32_t kind, uint32_t value, IKxString* name) = 0;
    // kind 1 added, 3 updated, 4 deleted: passed to the commit receiver's
    // result operation with the operation's result and object.
    virtual Kx::Result ReportResult(uint32_t kind, int32_t result, IKxObject* object) = 0;
    virtual Kx::Result ResetProgress() = 0;
    virtual Kx::Result GetEnumeratorNtf(IKxObjectEnumeratorNtf** out) = 0;
    virtual Kx::Result GetManagerNtf(IKxObjectManagerNtf** out) = 0;
    virtual Kx::Result Clear() = 0;
    virtual uint32_t GetPendingCount(bool resourcesOnly) = 0;
    virtual Kx::Result GetOutsideObjects(IKxObjectList** out) = 0;
    virtual Kx::Result GetUnseenIds(IKxGuidList** out) = 0;
    // Whether the session is cancelled (its walk progress was answered with
    // a cancel, or its store closed it): a walk whose items call nothing
    // else of the session looks here between them.
    virtual bool IsCancelled() const = 0;
    // Replaces the known ids by a copy of `ids` (a listing whose store
    // filtered the children itself).
    virtual Kx::Result SetKnownIds(IKxGuidList* ids) = 0;
    // Hints that a read of the child `id` follows: the session starts
    // fetching its record, or the object it holds for it. Answers nothing
    // and changes no answer; a walk that knows its list in advance calls
    // them some children ahead.
    virtual void PrefetchChild(const Kx::Guid& id) const = 0;
    virtual void PrefetchChildObject(const Kx::Guid& id) const = 0;
};
