#pragma once
// The object model's interfaces: an object with its header, properties and
// interface map; its resources; its engine-side operations; and the maker of
// objects that an object list may use when it loads.

#include "KxPropertyItf.h"
#include "KxUnknown.h"

class IKxString;
class IKxVariant;
class IKxGuidList;
class IKxPropertyList;
class IKxPropIdList;
class IKxPropInfo;
class IKxPropInfoList;
class IKxParamList;
class IKxResStream;
class IKxObject;
class IKxResourceManager;

namespace Kx {

// Class codes of the object header.
enum ObjectClass : uint32_t {
    kClassNone = 0,
    kClassRoot = 1,
    kClassBus = 2,
    kClassDevice = 3,
    kClassService = 4,
    kClassStorage = 5,
    kClassContainer = 6,
    kClassItem = 7,
};

// The common object category and the keys the object base uses.
inline constexpr Guid kObjectCategory = Guid::FromString("{b4277acf-043b-184e-b97c-a277881a7a05}");
inline constexpr PropKey kKeyName{kObjectCategory, 96};
inline constexpr PropKey kKeyModifiedTime{kObjectCategory, 1632};
inline constexpr PropKey kKeyCreatedTime{kObjectCategory, 1648};
inline constexpr PropKey kKeyAccessedTime{kObjectCategory, 1664};
// Bookkeeping under the hidden category: the reference list (GUID list) and
// the three stored key lists (property-id lists) of GetPropertyIds.
inline constexpr PropKey kKeyReferences{kHiddenCategory, 0x640};
inline constexpr PropKey kKeyStoredIds1{kHiddenCategory, 1648};
inline constexpr PropKey kKeyStoredIds2{kHiddenCategory, 1664};
inline constexpr PropKey kKeyStoredIds3{kHiddenCategory, 1680};

// Kinds of GetPropertyIds.
enum PropIdKind : uint32_t {
    kIdsWithValues = 1,       // keys that have values
    kIdsDescribed = 2,        // keys that have descriptions
    kIdsDescribedKind2 = 4,   // described keys whose description is of kind 2
    kIdsStoredList1 = 0x100,  // the key lists stored under the hidden category
    kIdsStoredList2 = 0x200,
    kIdsStoredList3 = 0x400,
};

// Flags word of the property slots: the public operations pass 1.
inline constexpr uint32_t kPropFlagsPublic = 1;
// Scope the in-memory object passes to its resource manager.
inline constexpr uint8_t kResourceScopeOwn = 2;

} // namespace Kx

class IKxObject : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxObject)
    virtual Kx::Result Initialize() = 0;
    virtual Kx::Result Uninitialize() = 0;
    virtual Kx::Result GetSid(Kx::Guid* out) = 0;
    virtual Kx::Result SetSid(Kx::Guid id) = 0;
    virtual Kx::Result GetOid(Kx::Guid* out) = 0;
    virtual Kx::Result SetOid(Kx::Guid id) = 0;
    virtual Kx::Result GetPid(Kx::Guid* out) = 0;
    virtual Kx::Result SetPid(Kx::Guid id) = 0;
    virtual Kx::Result GetClass(uint32_t* out) = 0;
    virtual Kx::Result SetClass(uint32_t cls) = 0;
    virtual Kx::Result GetType(Kx::Guid* out) = 0;
    virtual Kx::Result SetType(Kx::Guid type) = 0;
    virtual Kx::Result GetFormat(Kx::Guid* out) = 0;
    virtual Kx::Result SetFormat(Kx::Guid format) = 0;
    virtual Kx::Result GetName(IKxString** out) = 0;
    virtual Kx::Result SetName(const char16_t* text) = 0;
    virtual Kx::Result GetAttributes(uint32_t* out) = 0;
    virtual Kx::Result SetAttributes(uint32_t attributes) = 0;
    virtual Kx::Result GetParentObjectImpl(IKxObject** out) = 0;
    virtual Kx::Result Refresh(uint32_t flags) = 0;
    virtual Kx::Result CopyFrom(IKxUnknown* source) = 0;
    virtual Kx::Result GetPropertyIdsImpl(uint32_t kind, IKxPropIdList** out, const Kx::Guid* category) = 0;
    virtual Kx::Result GetPropertyInfoImpl(Kx::PropKey key, IKxPropInfo** out) = 0;
    virtual Kx::Result GetPropertyImpl(Kx::PropKey key, IKxVariant** out, uint32_t flags) = 0;
    virtual Kx::Result GetPropertiesImpl(IKxPropIdList* keys, IKxPropertyList** out, uint32_t flags) = 0;
    virtual Kx::Result SetPropertyImpl(Kx::PropKey key, IKxVariant* value, uint32_t flags) = 0;
    virtual Kx::Result SetPropertiesImpl(IKxPropertyList* values, uint32_t flags) = 0;
    virtual Kx::Result DeletePropertyImpl(Kx::PropKey key, uint32_t flags) = 0;
    virtual Kx::Result DeletePropertiesImpl(IKxPropIdList* keys, uint32_t flags) = 0;
    virtual Kx::Result ClearPropertiesImpl(const Kx::Guid* category) = 0;
    virtual Kx::Result GetReferences(IKxGuidList** out, uint32_t flags) = 0;
    virtual Kx::Result SetReferences(IKxGuidList* list, uint32_t flags) = 0;
    virtual Kx::Result ExecuteCommandImpl(Kx::PropKey command, IKxParamList* params) = 0;
    virtual Kx::Result EnableNotificationsImpl(Kx::Guid iid, IKxUnknown* sink) = 0;
    virtual Kx::Result DisableNotificationsImpl(Kx::Guid iid, IKxUnknown* sink) = 0;
    virtual Kx::Result SetInterface(Kx::Guid iid, IKxUnknown* p) = 0;
    virtual Kx::Result GetInterface(Kx::Guid iid, void** out) = 0;
    // What callers use; derived classes override the ...Impl slots.
    virtual Kx::Result GetParentObject(IKxObject** out) = 0;
    virtual Kx::Result GetPropertyIds(uint32_t kind, IKxPropIdList** out, const Kx::Guid* category) = 0;
    virtual Kx::Result GetProperty(Kx::PropKey key, IKxVariant** out) = 0;
    virtual Kx::Result SetProperty(Kx::PropKey key, IKxVariant* value) = 0;
    virtual Kx::Result DeleteProperty(Kx::PropKey key) = 0;
    virtual Kx::Result GetPropertyInfo(Kx::PropKey key, IKxPropInfo** out) = 0;
    virtual Kx::Result ClearProperties(const Kx::Guid* category) = 0;
    virtual Kx::Result ExecuteCommand(Kx::PropKey command, IKxParamList* params) = 0;
    virtual Kx::Result EnableNotifications(Kx::Guid iid, IKxUnknown* sink) = 0;
    virtual Kx::Result DisableNotifications(Kx::Guid iid, IKxUnknown* sink) = 0;
};

class IKxResourceManager : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxResourceManager)
    virtual Kx::Result GetResourceIds(IKxGuidList** out, uint32_t kind) = 0;
    virtual Kx::Result GetSupportedResources(IKxGuidList** out) = 0;
    virtual Kx::Result GetResourceInfo(Kx::Guid id, IKxPropertyList** out, uint8_t scope) = 0;
    virtual Kx::Result SetResourceInfo(Kx::Guid id, IKxPropertyList* properties, uint8_t scope) = 0;
    virtual Kx::Result CreateResource(Kx::Guid id, uint64_t size, IKxResStream** out, IKxPropertyList* properties,
                                      uint8_t scope) = 0;
    virtual Kx::Result GetResourceStream(Kx::Guid id, uint32_t mode, IKxResStream** out, uint8_t scope) = 0;
    virtual Kx::Result DeleteResource(Kx::Guid id, uint8_t scope) = 0;
};

class IKxObjectInternal : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxObjectInternal)
    // Hands this object's interface map, parent id and storage id to a new
    // child, then initialises it.
    virtual Kx::Result InitializeChild(IKxObject* child) = 0;
    virtual Kx::Result GetPropInfoList(IKxPropInfoList** out) = 0;
    virtual Kx::Result GetPropertyDirect(Kx::PropKey key, IKxVariant** out) = 0;
    virtual Kx::Result SetPropertyDirect(Kx::PropKey key, IKxVariant* value) = 0;
    virtual Kx::Result GetResourceManager(IKxResourceManager** out, bool create) = 0;
    virtual Kx::Result SetResourceManager(IKxUnknown* manager) = 0;
    virtual Kx::Result ReleaseResources() = 0;
};

// Makes the objects of a storage; an object list with an allocator loads
// into the objects it makes.
class IKxObjectAllocator : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxObjectAllocator)
    virtual Kx::Result AllocateObject(Kx::Guid oid, uint32_t cls, Kx::Guid type, Kx::Guid format, IKxObject** out) = 0;
    virtual Kx::Result InitializeObject(IKxObject* object) = 0;
};
