#pragma once
// IKxDatabase: the engine's object database as objects, storages and the
// plug-in manager see it. Objects reach it through their interface map with
// IID_IKxDatabase; the engine (engine/database) implements it.
//
// Ids are 16-byte GUIDs by value, keys PropKey by value; texts are
// NUL-terminated UTF-16. Every operation answers Kx::Result (ObjectExists a
// bool) and never throws.

#include "KxUnknown.h"

#include <cstdint>

class IKxObject;
class IKxVariant;
class IKxString;
class IKxGuidList;
class IKxParamList;
class IKxPropIdList;
class IKxPropertyList;
class IKxRuleList;
class IKxVariantList;
class IKxResStream;
template <class T>
class IKxList;

// Interface a database's owner may hand to Open as its sink; the database
// keeps it and never calls it.
inline constexpr Kx::Guid IID_IKxDatabaseNtf = Kx::Guid::FromString("{5d7b43b6-cb38-8a40-6894-b45d54b39a88}");

namespace Kx::Db {

// Open flags.
inline constexpr uint32_t kOpenChangeLog = 0x1; // the "_cl" file, change-log entries appended
inline constexpr uint32_t kOpenResources = 0x2; // the "_res" file
inline constexpr uint32_t kOpenStampTimes = 0x4; // WriteObject stamps creation and modification times

// WriteObject flags.
inline constexpr uint32_t kWriteNoChangeLog = 0x10;
inline constexpr uint32_t kWriteValueOne = 0x100;
inline constexpr uint32_t kWriteReplaceAll = 0x1000000;
inline constexpr uint32_t kWriteMerge = 0x2000000;
inline constexpr uint32_t kWriteFolderPaths = 0x4000000;
inline constexpr uint32_t kWriteDeclaredOnly = 0x8000000;
inline constexpr uint32_t kWriteUpdateOnly = 0x10000000;

// DeleteObject flags.
inline constexpr uint32_t kDeleteSoft = 0x1;

// SetProperty / DeleteProperty flags.
inline constexpr uint32_t kPropertyNoChangeLog = 0x4;

// FindObjects flags.
inline constexpr uint32_t kFindDeleted = 0x20;
inline constexpr uint32_t kFindValueOne = 0x1000000;

// FindObjects option entries (parameter ids).
inline constexpr uint32_t kFindSortOrder = 1; // uint8: 1 ascending, 2 descending
inline constexpr uint32_t kFindSortKey = 2; // PropKey
inline constexpr uint32_t kFindTypes = 3; // GUID list
inline constexpr uint32_t kFindFormats = 4; // GUID list
inline constexpr uint32_t kFindSortKeys = 5; // property-id list

// Change-log kinds.
inline constexpr uint32_t kChangeAdded = 1;
inline constexpr uint32_t kChangeUpdated = 2;
inline constexpr uint32_t kChangeDeleted = 3;
inline constexpr uint32_t kChangeMoved = 4;
inline constexpr uint32_t kChangeRecovered = 5;

} // namespace Kx::Db

class IKxDatabase : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxDatabase)

    virtual Kx::Result Open(Kx::Guid id, const char16_t* name, uint32_t flags, IKxUnknown* sink) = 0;
    virtual Kx::Result Close(uint32_t reserved) = 0;
    virtual Kx::Result FindObjects(uint32_t flags, Kx::Guid parent, IKxGuidList* out, IKxParamList* options) = 0;
    virtual Kx::Result GetDeletedObjects(IKxGuidList** out) = 0;
    // False also when the look-up failed: a caller that acts on absence asks
    // Kx::Db::LookUpObject (KxDatabaseLookup.h) instead.
    virtual bool ObjectExists(Kx::Guid id) = 0;
    virtual Kx::Result ReadObjectHeader(Kx::Guid id, IKxObject* target) = 0;
    virtual Kx::Result ReadObject(Kx::Guid id, IKxObject* target, IKxPropIdList* keys) = 0;
    virtual Kx::Result ReadProperties(Kx::Guid id, IKxObject* target, IKxPropIdList* filter) = 0;
    virtual Kx::Result WriteObject(IKxObject* object, uint32_t flags) = 0;
    virtual Kx::Result Reserved() = 0;
    virtual Kx::Result DeleteObject(uint32_t flags, Kx::Guid id) = 0;
    virtual Kx::Result ChangeObjectId(Kx::Guid oldId, Kx::Guid newId) = 0;
    virtual Kx::Result CopyObject(Kx::Guid source, Kx::Guid newId, Kx::Guid newParent) = 0;
    virtual Kx::Result MoveObject(Kx::Guid id, Kx::Guid newParent) = 0;
    virtual Kx::Result RecoverObject(Kx::Guid id) = 0;
    virtual Kx::Result GetProperty(Kx::Guid id, Kx::PropKey key, IKxVariant** out) = 0;
    virtual Kx::Result SetProperty(Kx::Guid id, Kx::PropKey key, IKxVariant* value, uint32_t flags) = 0;
    virtual Kx::Result DeleteProperty(Kx::Guid id, Kx::PropKey key, uint32_t flags) = 0;
    virtual Kx::Result BeginTransaction() = 0;
    virtual Kx::Result CommitTransaction() = 0;
    virtual Kx::Result RollbackTransaction() = 0;
    virtual Kx::Result SetObjectKey(const char16_t* key, Kx::Guid id) = 0;
    virtual Kx::Result FindObjectByKey(const char16_t* key, Kx::Guid* out) = 0;
    virtual Kx::Result GetObjectKey(Kx::Guid id, IKxString** out) = 0;
    virtual Kx::Result SelectObjects(IKxRuleList* rules, uint32_t classCode, IKxGuidList** out) = 0;
    virtual Kx::Result SelectObjectsSorted(Kx::PropKey key, IKxVariant* start, uint8_t ascending, uint32_t classCode,
                                           IKxGuidList** out) = 0;
    virtual Kx::Result GetDistinctValues(Kx::PropKey key, IKxPropertyList* filter, IKxGuidList* ids, uint8_t distinct,
                                         IKxVariantList** out) = 0;
    virtual Kx::Result GetPropertyValues(Kx::PropKey key, IKxPropertyList* filter, uint32_t classCode,
                                         uint8_t distinct, const uint64_t* addedSince, IKxVariantList** out) = 0;
    virtual Kx::Result GetChangeLogIds(uint64_t anchor, Kx::Guid parent, IKxList<uint64_t>** out) = 0;
    virtual Kx::Result ReadChangeLogEntry(uint64_t entry, uint32_t* kind, uint64_t* timestamp, IKxObject** out) = 0;
    virtual Kx::Result GetResourceIds(Kx::Guid id, IKxGuidList** out) = 0;
    virtual Kx::Result GetResourceProperties(Kx::Guid id, Kx::Guid resource, IKxPropertyList** out) = 0;
    virtual Kx::Result SetResourceProperties(Kx::Guid id, Kx::Guid resource, IKxPropertyList* properties) = 0;
    virtual Kx::Result CreateResource(Kx::Guid id, Kx::Guid resource, uint64_t size, IKxPropertyList* properties,
                                      IKxResStream** out) = 0;
    virtual Kx::Result OpenResourceStream(Kx::Guid id, Kx::Guid resource, uint32_t mode, IKxResStream** out) = 0;
    virtual Kx::Result DeleteResource(Kx::Guid id, Kx::Guid resource) = 0;
    virtual Kx::Result WriteResources(IKxObject* object) = 0;
    virtual Kx::Result GetRecentPhoneNumbers(IKxVariantList** out) = 0;
    virtual Kx::Result FindByPhoneNumber(IKxVariant* number, IKxGuidList** out) = 0;
};
