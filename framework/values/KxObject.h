#pragma once
// The object base every object of the object model derives from: the
// identity header, the object's own property values, the interface map
// through which the engine's services reach the object, the descriptions and
// the resource manager; with the object's lock and reference count.
//
// Saved form (also the form objects take inside variants and lists):
//   0 uint8 version (1) | 1 storage id | 17 object id | 33 parent id |
//   49 uint32 class | 53 type | 69 format | 85 uint32 attributes |
//   89 the property list's saved form.
// The interface map, descriptions, resource manager, count and lock are not
// saved.
//
// Derived classes supply the identity (Inner... slots), the life cycle, the
// property storage (...Impl slots) and the resources; the public property
// operations call the ...Impl slots with flags 1.

#include "KxObjectItf.h"
#include "KxPropertyList.h"
#include "KxStream.h"

#include <atomic>
#include <mutex>

namespace Kx {

// Size of the saved header in front of the property list.
inline constexpr uint32_t kObjectHeaderSize = 89;
inline constexpr uint8_t kObjectVersion = 1;

// Makes the default resource manager that objects create on demand. The
// program that links the buffered resource manager registers its maker at
// start-up; without one, creating a manager answers Kx::EKX_NOT_IMPLEMENTED.
using ResourceManagerFactory = Result (*)(IKxResourceManager** out);
void SetResourceManagerFactory(ResourceManagerFactory factory);
ResourceManagerFactory GetResourceManagerFactory();

} // namespace Kx

template <class I>
class CKxObject : public CKxInterface<I>,
                  public CKxInterface<IKxResourceManager>,
                  public CKxInterface<IKxObjectInternal>,
                  public CKxInterface<IKxSerialization>,
                  public Kx::IdentityHooks {
public:
    KX_FORWARD_IDENTITY()

    // Identity of the concrete class.
    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override = 0;
    uint32_t InnerAddRef() override = 0;
    uint32_t InnerRelease() override = 0;

    // IKxObject: header
    Kx::Result GetSid(Kx::Guid* out) override;
    Kx::Result SetSid(Kx::Guid id) override;
    Kx::Result GetOid(Kx::Guid* out) override;
    Kx::Result SetOid(Kx::Guid id) override;
    Kx::Result GetPid(Kx::Guid* out) override;
    Kx::Result SetPid(Kx::Guid id) override;
    Kx::Result GetClass(uint32_t* out) override;
    Kx::Result SetClass(uint32_t cls) override;
    Kx::Result GetType(Kx::Guid* out) override;
    Kx::Result SetType(Kx::Guid type) override;
    Kx::Result GetFormat(Kx::Guid* out) override;
    Kx::Result SetFormat(Kx::Guid format) override;
    Kx::Result GetName(IKxString** out) override;
    Kx::Result SetName(const char16_t* text) override;
    Kx::Result GetAttributes(uint32_t* out) override;
    Kx::Result SetAttributes(uint32_t attributes) override;
    // Replaces the header and every value by the source's; the interface
    // map, descriptions and resource manager stay.
    Kx::Result CopyFrom(IKxUnknown* source) override;
    // CopyFrom for a source that is dropped right after: its values move
    // here (it keeps only its header and transient values).
    Kx::Result TakeContentOf(CKxObject& source);
    Kx::Result GetPropertyIdsImpl(uint32_t kind, IKxPropIdList** out, const Kx::Guid* category) override;
    Kx::Result GetPropertyInfoImpl(Kx::PropKey key, IKxPropInfo** out) override;
    Kx::Result ClearPropertiesImpl(const Kx::Guid* category) override;
    Kx::Result ExecuteCommandImpl(Kx::PropKey command, IKxParamList* params) override;
    Kx::Result EnableNotificationsImpl(Kx::Guid iid, IKxUnknown* sink) override;
    Kx::Result DisableNotificationsImpl(Kx::Guid iid, IKxUnknown* sink) override;
    Kx::Result SetInterface(Kx::Guid iid, IKxUnknown* p) override;
    Kx::Result GetInterface(Kx::Guid iid, void** out) override;
    Kx::Result GetParentObject(IKxObject** out) override;
    Kx::Result GetPropertyIds(uint32_t kind, IKxPropIdList** out, const Kx::Guid* category) override;
    Kx::Result GetProperty(Kx::PropKey key, IKxVariant** out) override;
    Kx::Result SetProperty(Kx::PropKey key, IKxVariant* value) override;
    Kx::Result DeleteProperty(Kx::PropKey key) override;
    Kx::Result GetPropertyInfo(Kx::PropKey key, IKxPropInfo** out) override;
    Kx::Result ClearProperties(const Kx::Guid* category) override;
    Kx::Result ExecuteCommand(Kx::PropKey command, IKxParamList* params) override;
    Kx::Result EnableNotifications(Kx::Guid iid, IKxUnknown* sink) override;
    Kx::Result DisableNotifications(Kx::Guid iid, IKxUnknown* sink) override;

    // IKxObjectInternal
    Kx::Result InitializeChild(IKxObject* child) override;
    Kx::Result GetResourceManager(IKxResourceManager** out, bool create) override;
    Kx::Result SetResourceManager(IKxUnknown* manager) override;
    Kx::Result ReleaseResources() override;

    // IKxSerialization
    Kx::Result Save(IKxStream* stream) override;
    Kx::Result Load(IKxStream* stream) override;

    // The object's own values and interface map, for derived classes and
    // the framework.
    CKxPropertyList& Properties() { return m_properties; }
    CKxInterfaceMap& Interfaces() { return m_interfaces; }
    // The header fields as they stand, for the object's own code (what the
    // Get... operations of IKxObject answer; reading them cannot fail).
    const Kx::Guid& HeaderOid() const { return m_oid; }
    const Kx::Guid& HeaderPid() const { return m_pid; }
    const Kx::Guid& HeaderType() const { return m_type; }
    const Kx::Guid& HeaderFormat() const { return m_format; }
    uint32_t HeaderAttributes() const { return m_attributes; }
    uint32_t RefCountForTest() const { return m_count.load(); }

    // What the saved form depends on: the header and the values' change count.
    struct SavedState {
        uint8_t version = 0;
        Kx::Guid sid, oid, pid;
        uint32_t cls = 0;
        Kx::Guid type, format;
        uint32_t attributes = 0;
        uint64_t generation = 0;
        bool operator==(const SavedState&) const = default;
    };
    SavedState CurrentState() const;
    // The digest of the saved form the object was last written with, kept
    // while neither its header nor a value changes: a store whose record
    // still carries it has nothing to write. KeepWrittenDigest records it
    // only when the object is still in the state `at` the digest was taken
    // in; WrittenDigest answers false once anything has changed.
    void KeepWrittenDigest(const SavedState& at, uint64_t digest);
    bool WrittenDigest(uint64_t* digest) const;
    // Where the digest was written: a token the store hands out (never 0,
    // renewed whenever its row numbers may change) and the record's row, so
    // that the store can check an unchanged object without looking its id
    // up. Dropped with the digest; WrittenRow answers false for any other
    // token.
    void KeepWrittenRow(uint64_t token, int64_t row);
    bool WrittenRow(uint64_t token, int64_t* row) const;

protected:
    CKxObject();
    ~CKxObject() override;
    CKxObject(const CKxObject&) = delete;
    CKxObject& operator=(const CKxObject&) = delete;

    // The count, changed atomically: no thread ever waits for it, and no
    // change is made without the guard that makes it safe (a lock wait that
    // could time out and go on unlocked is not needed here). ReleaseCount
    // answers the new count and whether this call took it to zero; a count
    // already at zero stays there.
    uint32_t AddRefCount();
    uint32_t ReleaseCount(bool* reachedZero);
    // The object's own sub-objects (IKxUnknown and I give the object itself,
    // then its resource manager, internal and serialization sub-objects),
    // each answer counted: what CKxObjectImplT answers for a kind that adds
    // no interface of its own.
    Kx::Result AnswerInterface(Kx::Guid iid, void** out);
    // Runs once, before the last release deletes the object: the object's
    // tear-down, whatever it answers.
    void Retire() override { Kx::IgnoreResult(this->Uninitialize()); }

    // Reads the storage id of the object store found in the interface map;
    // used by InitializeChild. The base knows no store interface and answers
    // Kx::EKX_NOT_SUPPORTED (the child then keeps its storage id); the objects
    // that live in a store override it.
    virtual Kx::Result StorageIdOf(IKxUnknown* storage, Kx::Guid* sid);

private:
    void CopyHeaderOf(const CKxObject& source);
    Kx::Result FetchDescriptions(CKxPtr<IKxPropInfoList>& out);
    Kx::Result StoredPropIds(const Kx::PropKey& key, IKxPropIdList** out, const Kx::Guid* category);
    Kx::Result DescribedKind2(IKxPropIdList** out, const Kx::Guid* category);

    // The count and the ids first, beside the object's interface pointers:
    // a walk over many objects that counts a reference and reads an id
    // touches one or two cache lines of each, not one more far down.
    std::atomic<uint32_t> m_count{0};
    uint8_t m_version = Kx::kObjectVersion;
    Kx::Guid m_sid;
    Kx::Guid m_oid;
    Kx::Guid m_pid;
    uint32_t m_class = 0;
    Kx::Guid m_type;
    Kx::Guid m_format;
    uint32_t m_attributes = 0;
    CKxPropertyList m_properties;
    CKxInterfaceMap m_interfaces;
    // The two pointers made on first use are swapped under this lock, so
    // that threads sharing the object never release one twice.
    std::mutex m_slotLock;
    CKxPtr<IKxPropInfoList> m_descriptions;
    CKxPtr<IKxResourceManager> m_resourceManager;
    SavedState m_writtenState;
    uint64_t m_writtenDigest = 0;
    uint64_t m_writtenRowToken = 0;
    int64_t m_writtenRow = 0;
    bool m_hasWrittenDigest = false;
};

extern template class CKxObject<IKxObject>;
